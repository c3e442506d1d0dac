/*
 * Converts between the library's raw values and the text that users read and type: UTF-16 names,
 * device IDs, UUIDs, property bits, characteristic numbers and bytes. The parsers return nothing
 * for bad input and leave the message to the caller. The layout functions build on one another:
 * Column pads what Cut returns, and both, like Wrap, measure with TextWidth. That counts code
 * points, so a character drawn two columns wide still counts as one. No state is kept between
 * calls.
 */
#include "format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pelorin::tool {

namespace {

// Expects a code point of at most 0x10FFFF. Each byte after the first carries six bits: U+00E9
// becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one code point at `i`, advancing it; nothing for malformed input.
std::optional<char32_t> NextUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length; a stray continuation byte matches no pattern
    // and gets 0.
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    // Indexed by length, to refuse a sequence longer than its code point needs: C0 80 does not
    // pass as U+0000. Surrogates are refused as well, and `i` moves only on success.
    constexpr char32_t MinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < MinForLength[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += len;
    return c;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string UEstringToUtf8(const TUEstring& text) {
    std::string out;
    // When there is no zero unit the search stops at the end of the array, so a completely filled
    // name is used whole.
    const size_t n = std::find(std::begin(text), std::end(text), uint16_t(0)) - std::begin(text);
    for (size_t i = 0; i < n; ++i) {
        const char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200,
            // which is U+1F600.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::optional<std::vector<uint16_t>> Utf8ToUEstring(std::string_view text) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size();) {
        auto c = NextUtf8(text, i);
        if (!c) return std::nullopt;
        // A code point beyond 16 bits takes two of the 128 units, so the limit below counts units
        // and not characters.
        if (*c >= 0x10000) {
            units.push_back(uint16_t(0xD800 + ((*c - 0x10000) >> 10)));
            units.push_back(uint16_t(0xDC00 + ((*c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(uint16_t(*c));
        }
    }
    // Exactly 128 units are accepted, and then no zero follows the text.
    if (units.size() > 128) return std::nullopt;
    units.resize(128, 0);
    return units;
}

std::string AddressText(uint64_t id) {
    char buf[24];
    // An ID with bits above the 48th does not fit six bytes, so it is shown whole in 16 digits.
    if (id >> 48) {
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(id));
    } else {
        std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(id >> 40) & 0xFF,
                      unsigned(id >> 32) & 0xFF, unsigned(id >> 24) & 0xFF, unsigned(id >> 16) & 0xFF,
                      unsigned(id >> 8) & 0xFF, unsigned(id) & 0xFF);
    }
    return buf;
}

std::optional<uint64_t> ParseAddress(std::string_view text) {
    uint64_t id = 0;
    size_t digits = 0;
    for (char c : text) {
        // Separators are skipped wherever they stand; only the number of digits is checked.
        if (c == ':' || c == '-') continue;
        const int d = HexDigit(c);
        // The count is limited before the shift, so no digit is pushed out of the 64 bits.
        if (d < 0 || ++digits > 16) return std::nullopt;
        id = (id << 4) | uint64_t(d);
    }
    // These are the two lengths AddressText writes, so its text parses back to the same ID.
    if (digits != 12 && digits != 16) return std::nullopt;
    return id;
}

std::string UuidText(const TGUID& u) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(u.D1),
                  unsigned(u.D2), unsigned(u.D3), u.D4[0], u.D4[1], u.D4[2], u.D4[3], u.D4[4], u.D4[5],
                  u.D4[6], u.D4[7]);
    return buf;
}

// Gives the number only if all the other bits equal the standard base:
// 0000180D-0000-1000-8000-00805F9B34FB gives 0x180D, while a vendor's own UUID gives nothing.
std::optional<uint16_t> ShortUuid(const TGUID& u) {
    static constexpr uint8_t BaseTail[8] = {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    if ((u.D1 >> 16) != 0 || u.D2 != 0x0000 || u.D3 != 0x1000) return std::nullopt;
    if (!std::equal(std::begin(BaseTail), std::end(BaseTail), u.D4)) return std::nullopt;
    return uint16_t(u.D1);
}

std::vector<std::string> PropertyNames(uint64_t descriptor) {
    static constexpr struct {
        uint64_t bit;
        const char* name;
    } Order[] = {
        {PELORIN_PROP_READ, "read"},
        {PELORIN_PROP_WRITE, "write"},
        {PELORIN_PROP_WRITE_NO_RESPONSE, "write-no-response"},
        {PELORIN_PROP_NOTIFY, "notify"},
        {PELORIN_PROP_INDICATE, "indicate"},
        {PELORIN_PROP_BROADCAST, "broadcast"},
        {PELORIN_PROP_SIGNED_WRITE, "signed-write"},
        {PELORIN_PROP_EXTENDED_PROPS, "extended-properties"},
    };
    std::vector<std::string> names;
    // The order of the table decides the order of the names, and bits that it does not list are
    // passed over.
    for (const auto& p : Order)
        if (descriptor & p.bit) names.emplace_back(p.name);
    return names;
}

std::string PropertiesText(uint64_t descriptor) {
    std::string text;
    for (const auto& name : PropertyNames(descriptor)) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

std::string ServCharText(uint16_t serv_char) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", unsigned(serv_char));
    return buf;
}

std::optional<uint16_t> ParseServChar(std::string_view text) {
    // The prefix is dropped only when something follows it. A bare "0x" stays and is then refused,
    // because 'x' is no hex digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | unsigned(d);
    }
    return uint16_t(value);
}

std::string HexText(std::span<const uint8_t> bytes) {
    std::string text;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", unsigned(b));
        if (!text.empty()) text += ' ';
        text += buf;
    }
    return text;
}

std::optional<std::vector<uint8_t>> ParseHex(const std::vector<std::string>& words) {
    std::vector<uint8_t> bytes;
    for (std::string_view word : words) {
        if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
        // Holds the first digit of a byte until the second comes, and -1 when none is waiting. It
        // starts anew with each word, so a byte cannot be split over two words.
        int high = -1;
        for (char c : word) {
            if (c == ' ' || c == ':' || c == '-') {
                if (high >= 0) return std::nullopt;  // a separator inside a byte
                continue;
            }
            const int d = HexDigit(c);
            if (d < 0) return std::nullopt;
            if (high < 0) {
                high = d;
            } else {
                bytes.push_back(uint8_t(high << 4 | d));
                high = -1;
            }
        }
        if (high >= 0) return std::nullopt;  // an odd number of digits
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

size_t TextWidth(std::string_view utf8) {
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts code points.
    return size_t(std::count_if(utf8.begin(), utf8.end(),
                                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Cut(std::string_view utf8, size_t width) {
    if (TextWidth(utf8) <= width) return std::string(utf8);
    if (width == 0) return {};
    std::string out;
    size_t taken = 0;
    for (char c : utf8) {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        // Keeps width - 1 characters and leaves the last column for "~": "abcdef" cut to 4 is
        // "abc~". The loop stops only at the first byte of a character, so none is split.
        if (starts && ++taken > width - 1) break;
        out += c;
    }
    return out + '~';
}

std::string Column(std::string_view utf8, size_t width) {
    std::string out = Cut(utf8, width);
    // Cut returns at most `width` columns, so this subtraction cannot go below zero.
    out.append(width - TextWidth(out), ' ');
    return out;
}

std::string Wrap(std::string_view text, size_t width, std::string_view indent) {
    std::string out;
    for (size_t start = 0;;) {
        // On the last line the search finds nothing and returns npos, which min turns into the end
        // of the text.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string row;
        // Words are split at single blanks, so runs of blanks survive.
        for (size_t at = start, first = 1; at <= end; first = 0) {
            // Two blanks in a row give an empty word here; the last branch then adds just its
            // blank.
            const size_t stop = std::min(text.find(' ', at), end);
            const std::string_view word = text.substr(at, stop - at);
            // A later word opens a new row only if the present one holds more than the indent, so
            // an overlong word does not leave a blank row behind. With width 10, "alpha beta
            // gamma" keeps "alpha beta" together, as 5 + 1 + 4 just fits, and moves "gamma" down.
            if (first) {
                row = word;
            } else if (!word.empty() && TextWidth(row) > indent.size() &&
                       TextWidth(row) + 1 + TextWidth(word) > width) {
                out += row + '\n';
                row = std::string(indent) + std::string(word);
            } else {
                row += ' ';
                row += word;
            }
            at = stop + 1;
        }
        out += row;
        if (end >= text.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string SecondsText(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", seconds);
    return buf;
}

std::string RateText(double per_second) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f/s", per_second);
    return buf;
}

}  // namespace pelorin::tool
