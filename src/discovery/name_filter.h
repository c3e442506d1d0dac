// The name filter of a discovery run: the host's comma-separated list of
// name fragments, and the test a device name has to pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

// The fragments of one run, in text order; each non-empty and without
// leading or trailing units at or below U+0020. Duplicates stay.
using TFilterList = std::vector<std::u16string>;

// Appends the fragments of `text` (the units before the host buffer's first
// zero) to `list`: the text is split at every comma, each part is trimmed of
// units at or below U+0020 at both ends, and the empty parts are dropped.
// Blanks inside a fragment stay.
void AppendFilterFragments(std::u16string_view text, TFilterList& list);

// An empty list passes every name. Otherwise the name passes when one of the
// fragments occurs in it as a contiguous run of code units, compared exactly
// (case-sensitive); an empty name never passes a non-empty list.
bool PassesNameFilter(const TFilterList& list, std::u16string_view name) noexcept;

}  // namespace pelorin
