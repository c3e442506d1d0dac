// The platform's identifier text as the 64-bit device ID.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace pelorin {

// Raised by IdentifierToID for text that is not a hexadecimal number.
class EConvertError : public std::invalid_argument {
   public:
    using std::invalid_argument::invalid_argument;
};

// One or more hexadecimal digits (0-9, A-F, a-f) and nothing else, with a
// value below 2^64; leading zeros are allowed. Anything else (empty text,
// blanks, separators, signs, a "0x" prefix, more than 64 bits) gives nothing.
std::optional<uint64_t> TryIdentifierToID(std::u16string_view identifier) noexcept;

// As TryIdentifierToID, but raises EConvertError for text that does not convert.
uint64_t IdentifierToID(std::u16string_view identifier);

}  // namespace pelorin
