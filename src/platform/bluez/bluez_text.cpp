#include "platform/bluez/bluez_text.h"

#include <array>

namespace pelorin::platform::bluez {

namespace {

constexpr char16_t Replacement = 0xFFFD;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the sequence at `s[i]`; returns its length and stores the code
// point, or returns 0 when the bytes there are not a well-formed sequence.
size_t DecodeOne(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!IsContinuation(b)) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

TText Utf8ToText(std::string_view utf8) {
    TText out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const size_t len = DecodeOne(utf8, i, cp);
        if (len == 0) {
            out.push_back(Replacement);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

namespace {

// Six pairs of hex digits separated by `sep`.
std::optional<std::string> SixPairs(std::string_view text, char sep) {
    if (text.size() != 17) return std::nullopt;
    std::string id;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != sep) return std::nullopt;
            continue;
        }
        const int d = HexDigit(text[i]);
        if (d < 0) return std::nullopt;
        id.push_back("0123456789ABCDEF"[d]);
    }
    return id;
}

}  // namespace

std::optional<std::string> AddressToIdentifier(std::string_view address) {
    return SixPairs(address, ':');
}

std::optional<std::string> PathToIdentifier(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.substr(0, 4) != "dev_") return std::nullopt;
    return SixPairs(last.substr(4), '_');
}

std::optional<TBluetoothUUID> ParseUUID(std::string_view text) {
    // 8-4-4-4-12 hexadecimal digits.
    if (text.size() != 36) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = HexDigit(text[i]);
        const int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    TBluetoothUUID u;
    u.D1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    u.D2 = uint16_t(bytes[4] << 8 | bytes[5]);
    u.D3 = uint16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) u.D4[i] = bytes[8 + i];
    return u;
}

std::optional<uint32_t> PathHandle(std::string_view path) {
    const auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (std::string_view prefix : {"service", "char", "desc"}) {
        if (last.substr(0, prefix.size()) != prefix) continue;
        const auto digits = last.substr(prefix.size());
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        uint32_t h = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return std::nullopt;
            h = h * 16 + uint32_t(d);
        }
        return h;
    }
    return std::nullopt;
}

}  // namespace pelorin::platform::bluez
