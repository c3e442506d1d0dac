// Building and reading TUEstring buffers in tests.
#pragma once

#include <algorithm>
#include <string>

#include "pelorin64.h"

namespace pelorin::test {

// A 128-unit host buffer holding `text` (cut at 128 units), zero-filled.
inline void FillUEstring(TUEstring& dest, std::u16string_view text) {
    std::fill(std::begin(dest), std::end(dest), uint16_t(0));
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 128), dest);
}

// The text of a library-written TUEstring: the units before the first zero.
inline std::u16string UEText(const TUEstring& s) {
    const auto end = std::find(std::begin(s), std::end(s), uint16_t(0));
    return std::u16string(std::begin(s), end);
}

}  // namespace pelorin::test
