/*
 * Parses a device identifier as bare hexadecimal digits, in either letter case, into a 64-bit ID;
 * the throwing form wraps the optional one.
 */
#include "discovery/identifier.h"

#include <limits>

namespace pelorin {

namespace {
int HexDigit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
    return -1;
}
}  // namespace

std::optional<uint64_t> TryIdentifierToID(std::u16string_view identifier) noexcept {
    if (identifier.empty()) return std::nullopt;
    // Above this limit the top four bits are in use and the next shift would lose them. Leading
    // zeros therefore pass at any length, while a seventeenth significant digit is refused.
    constexpr uint64_t Limit = std::numeric_limits<uint64_t>::max() >> 4;
    uint64_t value = 0;
    for (const char16_t unit : identifier) {
        const int digit = HexDigit(unit);
        if (digit < 0 || value > Limit) return std::nullopt;
        value = (value << 4) | uint64_t(digit);
    }
    return value;
}

uint64_t IdentifierToID(std::u16string_view identifier) {
    if (const auto id = TryIdentifierToID(identifier)) return *id;
    throw EConvertError("device identifier is not a hexadecimal number below 2^64");
}

}  // namespace pelorin
