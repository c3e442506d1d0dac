/*
 * Copies text into and out of the host's fixed-size UTF-16 buffers.
 */
#include "abi/records.h"

#include <algorithm>
#include <cstring>

#include "platform/platform_text.h"

namespace pelorin {

void ToUEstring(std::u16string_view text, TUEstring& dest) {
    const size_t k = platform::WholeUnitsWithin(text, UEstringMaxText);
    std::copy_n(text.data(), k, dest);
    // k is at most 63, so the terminator lands inside the 128 units.
    dest[k] = 0;
}

platform::TText ReadHostUEstring(const void* host_buffer) {
    uint16_t units[UEstringUnits];
    std::memcpy(units, host_buffer, sizeof units);
    const auto end = std::find(std::begin(units), std::end(units), uint16_t(0));
    return platform::TText(std::begin(units), end);
}

}  // namespace pelorin
