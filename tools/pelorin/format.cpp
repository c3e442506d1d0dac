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

std::optional<TGUID> ParseUuid(std::string_view text) {
    std::string digits;
    if (text.size() == 36) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-') return std::nullopt;
            } else {
                digits += text[i];
            }
        }
    } else if (text.size() == 4 || text.size() == 8) {
        digits = std::string(8 - text.size(), '0') + std::string(text) + "00001000800000805F9B34FB";
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }
    uint8_t b[16];
    for (size_t i = 0; i < 16; ++i) {
        const int hi = HexDigit(digits[2 * i]), lo = HexDigit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[i] = uint8_t(hi << 4 | lo);
    }
    TGUID u{};
    u.D1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    u.D2 = uint16_t(b[4] << 8 | b[5]);
    u.D3 = uint16_t(b[6] << 8 | b[7]);
    std::copy(b + 8, b + 16, u.D4);
    return u;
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

namespace {

// Code points that a terminal could take as an instruction, or that turn the
// text's direction: C0 and C1 controls, DEL, the bidirectional controls and
// the line and paragraph separators.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Columns a terminal gives a code point: 0 for combining marks and other
// zero-width ones, 2 for the East Asian wide and fullwidth ranges and the
// emoji, 1 for the rest.
size_t CodePointWidth(char32_t c) {
    struct TRange {
        char32_t first, last;
    };
    static constexpr TRange Zero[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
        {0x200B, 0x200D}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    };
    static constexpr TRange Wide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2614, 0x2615},
        {0x2648, 0x2653},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
        {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F5},   {0x26FA, 0x26FD},   {0x2705, 0x2705},
        {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x2753, 0x2755},   {0x2757, 0x2757},
        {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},
        {0x2B55, 0x2B55},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
        {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
        {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    auto in = [c](const auto& ranges) {
        for (const auto& r : ranges)
            if (c >= r.first && c <= r.last) return true;
        return false;
    };
    if (in(Zero)) return 0;
    return in(Wide) ? 2 : 1;
}

// Walks the code points of `utf8`, a malformed byte as U+FFFD.
template <class F>
void ForEachCodePoint(std::string_view utf8, F&& f) {
    for (size_t i = 0; i < utf8.size();) {
        const size_t at = i;
        auto c = NextUtf8(utf8, i);
        if (!c) {
            ++i;
            c = 0xFFFD;
        }
        f(*c, utf8.substr(at, i - at));
    }
}

const std::string_view Replacement = "\xEF\xBF\xBD";

}  // namespace

std::string Printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    ForEachCodePoint(utf8, [&](char32_t c, std::string_view bytes) {
        if (c == 0xFFFD || IsControl(c))
            out += Replacement;
        else
            out += bytes;
    });
    return out;
}

std::string PrintableLines(std::string_view utf8) {
    std::string out;
    for (size_t start = 0; start <= utf8.size();) {
        const size_t end = std::min(utf8.find('\n', start), utf8.size());
        out += Printable(utf8.substr(start, end - start));
        if (end < utf8.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

size_t TextWidth(std::string_view utf8) {
    size_t width = 0;
    ForEachCodePoint(utf8, [&](char32_t c, std::string_view) { width += CodePointWidth(c); });
    return width;
}

std::string Cut(std::string_view utf8, size_t width) {
    if (TextWidth(utf8) <= width) return std::string(utf8);
    if (width == 0) return {};
    std::string out;
    size_t taken = 0;
    bool full = false;
    ForEachCodePoint(utf8, [&](char32_t c, std::string_view bytes) {
        if (full) return;
        const size_t w = CodePointWidth(c);
        if (taken + w > width - 1) {
            full = true;
            return;
        }
        taken += w;
        out += bytes;
    });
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

std::string IndexText(uint64_t index) {
    // Appended piece by piece: GCC 12 at -O3 takes "[" + string for an
    // overlapping copy (-Wrestrict).
    std::string text = "[";
    text += std::to_string(index);
    text += ']';
    return text;
}

std::string CountText(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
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
