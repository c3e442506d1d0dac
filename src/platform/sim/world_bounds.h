// The world loader's first pass: bounds on the raw text, before the JSON
// parser allocates anything for it.
#pragma once

#include <string_view>

namespace pelorin::platform::sim::loader {

// Walks the text once: the nesting depth, the length of every string and the
// number of values stay within TWorldLimits. Syntax is left to the parser;
// this pass only needs to find the tokens. Throws EWorldError
// (PELORIN_SIM_WORLD_TOO_LARGE) with the byte where a bound is passed.
void CheckWorldBounds(std::string_view text);

}  // namespace pelorin::platform::sim::loader
