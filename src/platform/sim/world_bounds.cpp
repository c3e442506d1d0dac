/*
 * Scans the raw text byte by byte, tracking only strings, brackets and commas, so oversized input
 * is refused before a parser spends memory on it. Malformed text passes as long as it stays within
 * the bounds.
 */
#include "platform/sim/world_bounds.h"

#include <string>

#include "pelorin64_sim.h"
#include "platform/sim/world_error.h"
#include "platform/sim/world_file.h"

namespace pelorin::platform::sim::loader {

void CheckWorldBounds(std::string_view text) {
    size_t depth = 0, values = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const size_t start = i++;
            while (i < text.size() && text[i] != '"') {
                // An escaped byte is stepped over, so \" does not end the string. An unterminated
                // string simply runs i to the end or just past it.
                if (text[i] == '\\') ++i;
                ++i;
            }
            if (i - start - 1 > TWorldLimits::StringBytes)
                Fail(PELORIN_SIM_WORLD_TOO_LARGE, "",
                     "a string longer than " + std::to_string(TWorldLimits::StringBytes) + " bytes", start);
            ++values;
        } else if (c == '[' || c == '{') {
            if (++depth > TWorldLimits::Depth)
                Fail(PELORIN_SIM_WORLD_TOO_LARGE, "",
                     "nested deeper than " + std::to_string(TWorldLimits::Depth) + " levels", i);
            ++values;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (c == ',') {
            ++values;
        }
        // A rough count: strings (keys too), opening brackets and commas each add one, so
        // ["a","b"] comes to 4.
        if (values > TWorldLimits::JsonValues)
            Fail(PELORIN_SIM_WORLD_TOO_LARGE, "",
                 "more than " + std::to_string(TWorldLimits::JsonValues) + " values", i);
    }
}

}  // namespace pelorin::platform::sim::loader
