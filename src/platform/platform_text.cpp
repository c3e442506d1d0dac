/*
 * Converts radio text to the program's forms and back, holding no state between calls. HexDigit
 * underlies both parsers: IdentifierAddress calls it directly, ParseUUID through Hex. Those two
 * reject a malformed text as a whole, while Utf8ToText keeps going and marks each bad byte.
 */
#include "platform/platform_text.h"

namespace pelorin::platform {

namespace {

constexpr char16_t Replacement = 0xFFFD;

// Reads `digits` hex digits at `text[at]`.
std::optional<uint32_t> Hex(std::string_view text, size_t at, size_t digits) {
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + i]);
        if (d < 0) return std::nullopt;
        value = (value << 4) | uint32_t(d);
    }
    return value;
}

}  // namespace

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

TText AddressIdentifier(uint64_t address) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    TText text(12, u'0');
    // Fills from the right, one nibble per digit, so 0x1A gives "00000000001A".
    for (int i = 11; i >= 0; --i, address >>= 4) text[size_t(i)] = digits[address & 0xF];
    return text;
}

std::optional<uint64_t> IdentifierAddress(std::u16string_view identifier) {
    if (identifier.size() != 12) return std::nullopt;
    uint64_t address = 0;
    for (const char16_t c : identifier) {
        // The range check comes before the narrowing to char; without it U+0141 would be cut to
        // 0x41 and pass as 'A'.
        const int d = c < 0x80 ? HexDigit(char(c)) : -1;
        if (d < 0) return std::nullopt;
        address = (address << 4) | uint64_t(d);
    }
    return address;
}

TText Utf8ToText(std::string_view utf8) {
    TText out;
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        const auto b0 = uint8_t(utf8[i]);
        if (b0 < 0x80) {
            out.push_back(char16_t(b0));
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        // The smallest value that needs this length; a lower result is an overlong form, as E0 80
        // 80 would be.
        uint32_t min;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2, cp = b0 & 0x1Fu, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3, cp = b0 & 0x0Fu, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4, cp = b0 & 0x07u, min = 0x10000;
        } else {
            out.push_back(Replacement);
            ++i;
            continue;
        }
        bool ok = i + length <= n;
        for (size_t k = 1; ok && k < length; ++k) {
            const auto b = uint8_t(utf8[i + k]);
            if ((b & 0xC0u) != 0x80u) ok = false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(Replacement);
            // Skips one byte, not `length`, so a valid character after a cut sequence survives: E2
            // 82 41 gives U+FFFD, U+FFFD, 'A'.
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600, which splits into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FFu)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += length;
    }
    return out;
}

size_t WholeUnitsWithin(std::u16string_view text, size_t most) {
    if (text.size() <= most) return text.size();
    // `text[most]` exists here because the text is longer than `most`.
    if (most > 0 && IsHighSurrogate(text[most - 1]) && IsLowSurrogate(text[most])) return most - 1;
    return most;
}

std::optional<TBluetoothUUID> ParseUUID(std::string_view text) {
    if (text.size() == 4) {
        const auto v = Hex(text, 0, 4);
        if (!v) return std::nullopt;
        return BluetoothUUID16(uint16_t(*v));
    }
    // The length check also keeps every Hex read below within the text.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    const auto d1 = Hex(text, 0, 8);
    const auto d2 = Hex(text, 9, 4);
    const auto d3 = Hex(text, 14, 4);
    if (!d1 || !d2 || !d3) return std::nullopt;
    TBluetoothUUID u;
    u.D1 = *d1;
    u.D2 = uint16_t(*d2);
    u.D3 = uint16_t(*d3);
    // Where each byte's two digits start; the step from 21 to 24 passes over the last hyphen.
    static constexpr size_t Tail[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t k = 0; k < 8; ++k) {
        const auto b = Hex(text, Tail[k], 2);
        if (!b) return std::nullopt;
        u.D4[k] = uint8_t(*b);
    }
    return u;
}

}  // namespace pelorin::platform
