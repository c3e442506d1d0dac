/*
 * Turns BlueZ's addresses, object paths and error replies into identifiers, handles and failure
 * reasons, and writes UUIDs as text. Addresses and device paths share one strict check of six hex
 * pairs, differing in the separator and in what is cut off first. Malformed text gives an empty
 * result, not an exception. No state is kept between calls, so they need no order and no lock.
 */
#include "platform/bluez/bluez_text.h"

#include <cstdio>

namespace pelorin::platform::bluez {

namespace {

// Six pairs of hex digits separated by `sep`.
std::optional<std::string> SixPairs(std::string_view text, char sep) {
    // Six pairs and five separators: 6 * 2 + 5 = 17. The separators then fall at 2, 5, 8, 11 and
    // 14, where i % 3 is 2.
    if (text.size() != 17) return std::nullopt;
    std::string id;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != sep) return std::nullopt;
            continue;
        }
        const int d = HexDigit(text[i]);
        if (d < 0) return std::nullopt;
        // Going through the digit's value makes either case upper: 'a' gives 10, which picks 'A'.
        id.push_back("0123456789ABCDEF"[d]);
    }
    return id;
}

}  // namespace

bool IsChildPath(std::string_view path, std::string_view parent) {
    // At least one character must follow the slash, and the length test comes first so that the
    // index stays in range. Under "/a/b", "/a/b/c" matches, but "/a/bc/d" and "/a/b/" do not.
    return !parent.empty() && path.size() > parent.size() + 1 &&
           path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

std::optional<std::string> AddressToIdentifier(std::string_view address) {
    return SixPairs(address, ':');
}

std::optional<std::string> PathToIdentifier(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.substr(0, 4) != "dev_") return std::nullopt;
    return SixPairs(last.substr(4), '_');
}

std::optional<uint32_t> PathHandle(std::string_view path) {
    const auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (std::string_view prefix : {"service", "char", "desc"}) {
        if (last.substr(0, prefix.size()) != prefix) continue;
        const auto digits = last.substr(prefix.size());
        // Eight hex digits fill 32 bits exactly, so h cannot overflow below. "char001c" leaves
        // "001c", which gives 1 * 16 + 12 = 28.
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

std::string UUIDText(const TBluetoothUUID& u) {
    // 32 digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(u.D1),
                  unsigned(u.D2), unsigned(u.D3), u.D4[0], u.D4[1], u.D4[2], u.D4[3], u.D4[4], u.D4[5],
                  u.D4[6], u.D4[7]);
    return text;
}

TFailureReason BluezFailure(const std::string& name, const std::string& message, bool write) {
    TFailureReason reason;
    reason.Text = message.empty() ? name : name + ": " + message;
    constexpr std::string_view Prefix = "org.bluez.Error.";
    // An error from outside BlueZ's namespace keeps its text and gets no Attribute Protocol code.
    if (!std::string_view(name).starts_with(Prefix)) return reason;
    const std::string_view error = std::string_view(name).substr(Prefix.size());
    if (error == "NotPermitted") {
        // BlueZ answers missing authentication and encryption alike as "Not paired".
        reason.AttError = message.find("paired") != std::string::npos ? 0x05 : write ? 0x03 : 0x02;
    } else if (error == "NotAuthorized") {
        reason.AttError = 0x08;
    } else if (error == "NotSupported") {
        reason.AttError = 0x06;
    } else if (error == "InvalidOffset") {
        reason.AttError = 0x07;
    } else if (error == "InvalidValueLength") {
        reason.AttError = 0x0D;
    } else if (error == "Failed") {
        constexpr std::string_view Att = "ATT error: 0x";
        const auto at = message.find(Att);
        // Both digits must lie within the message before they are read. "ATT error: 0x0e" gives 0
        // * 16 + 14 = 14; a cut-off or non-hex code leaves AttError as it was.
        if (at != std::string::npos && at + Att.size() + 2 <= message.size()) {
            const int hi = HexDigit(message[at + Att.size()]);
            const int lo = HexDigit(message[at + Att.size() + 1]);
            if (hi >= 0 && lo >= 0) reason.AttError = uint8_t(hi * 16 + lo);
        }
    }
    return reason;
}

}  // namespace pelorin::platform::bluez
