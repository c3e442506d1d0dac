// Where a JSON pointer is in a world file's text, so that an error found in
// the parsed document can name its line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin::platform::sim {

// The byte where the value at `pointer` starts, as far as it exists, in text
// that the JSON parser has already accepted.
size_t OffsetOfPointer(std::string_view text, const std::string& pointer);

// The line (from 1) of byte `offset` of `text`.
size_t LineOf(std::string_view text, size_t offset);

}  // namespace pelorin::platform::sim
