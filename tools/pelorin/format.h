// Text forms of what the library hands over: names, addresses, UUIDs,
// properties, ServChar names and byte values, and their parsing back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelorin64.h"

namespace pelorin::tool {

// A library-written TUEstring (up to its first zero unit) as UTF-8; an
// unpaired surrogate becomes U+FFFD.
std::string UEstringToUtf8(const TUEstring& text);

// A UTF-8 text as a zero-filled TUEstring buffer; nothing when it is not valid
// UTF-8 or needs more than 128 units.
std::optional<std::vector<uint16_t>> Utf8ToUEstring(std::string_view text);

// The device ID as an address, "A1:B2:C3:D4:E5:F6" (IDs wider than 48 bits as
// 16 hex digits).
std::string AddressText(uint64_t id);
// "A1:B2:C3:D4:E5:F6", "a1b2c3d4e5f6" or "A1-B2-..." as an ID.
std::optional<uint64_t> ParseAddress(std::string_view text);

// "0000180D-0000-1000-8000-00805F9B34FB".
std::string UuidText(const TGUID& uuid);
// "2A19" (16 bits, on the Bluetooth base), "6E400001" (32 bits, the same),
// 32 hex digits, or the 36-character form, in either case.
std::optional<TGUID> ParseUuid(std::string_view text);
// The 16-bit number of a standard Bluetooth UUID.
std::optional<uint16_t> ShortUuid(const TGUID& uuid);

// Property names, in the order a reader expects ("read", "write", ...).
std::vector<std::string> PropertyNames(uint64_t descriptor);
std::string PropertiesText(uint64_t descriptor);  // "read, notify"

std::string ServCharText(uint16_t serv_char);  // "0x0102"
// "0x0102", "0102" or "102".
std::optional<uint16_t> ParseServChar(std::string_view text);

std::string HexText(std::span<const uint8_t> bytes);  // "01 5A FF"
// Hex digits spread over any number of words, with optional "0x" and the
// separators ' ', ':', '-' between bytes: {"01 02", "0x03ff"} gives 01 02 03 FF.
std::optional<std::vector<uint8_t>> ParseHex(const std::vector<std::string>& words);

// Text from a device made safe for a terminal: every control character
// (C0, DEL, C1, the bidirectional controls) and every malformed byte becomes
// U+FFFD, so that a name cannot move the cursor, change colours or turn the
// line around.
std::string Printable(std::string_view utf8);
// Printable, line by line: the line breaks stay.
std::string PrintableLines(std::string_view utf8);

// Display width in terminal columns: East Asian wide characters and emoji
// take two, combining marks none.
size_t TextWidth(std::string_view utf8);
// Cuts to at most `width` columns, ending in "~" when cut.
std::string Cut(std::string_view utf8, size_t width);
// Cut, then padded with blanks to `width` columns.
std::string Column(std::string_view utf8, size_t width);

// Wraps each line of `text` at blanks to at most `width` columns; the lines
// it adds begin with `indent`. A word longer than a line stays whole.
std::string Wrap(std::string_view text, size_t width, std::string_view indent);

// A descriptor's position as explore shows it: "[1]".
std::string IndexText(uint64_t index);

// "1 service", "4 services".
std::string CountText(size_t count, const std::string& noun);

// A duration in seconds with one decimal, "2.0 s".
std::string SecondsText(double seconds);
// A rate with one decimal, "4.0/s".
std::string RateText(double per_second);

}  // namespace pelorin::tool
