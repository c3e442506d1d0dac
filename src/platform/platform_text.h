// Text and UUIDs as radios and their control functions give them: UTF-8 text
// and the text forms of UUIDs.
#pragma once

#include <optional>
#include <string_view>

#include "platform/bluetooth_le.h"

namespace pelorin::platform {

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigit(char c);

// A 48-bit Bluetooth address as the identifier radios report: 12 upper-case
// hex digits, the most significant first (bits above 48 are dropped).
TText AddressIdentifier(uint64_t address);
// The address an identifier of 12 hex digits (either case) spells; nothing
// for any other text.
std::optional<uint64_t> IdentifierAddress(std::u16string_view identifier);

// UTF-8 to UTF-16. Every byte that does not start a well-formed sequence
// (stray continuation bytes, overlong forms, surrogates, values above
// U+10FFFF, cut sequences) becomes U+FFFD.
TText Utf8ToText(std::string_view utf8);

constexpr bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// How many units of `text` a cut to at most `most` units keeps: `most`, or
// one fewer where that would split a surrogate pair. Every cut of a name
// goes through here, so none leaves half a character.
size_t WholeUnitsWithin(std::u16string_view text, size_t most);

// "180D" (a standard 16-bit UUID) or the full 36-character form
// "0000180D-0000-1000-8000-00805F9B34FB"; hex digits in either case. Any
// other text gives nothing.
std::optional<TBluetoothUUID> ParseUUID(std::string_view text);

}  // namespace pelorin::platform
