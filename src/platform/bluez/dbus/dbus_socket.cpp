#include "platform/bluez/dbus/dbus_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform_text.h"

namespace pelorin::platform::dbus {

namespace {

constexpr const char* StandardSystemBus = "unix:path=/run/dbus/system_bus_socket";
// How long the bus may take to answer the authentication.
constexpr int AuthSeconds = 10;

// An address value with its %XX escapes undone; nothing when malformed.
std::optional<std::string> Unescape(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out.push_back(v[i]);
            continue;
        }
        if (i + 2 >= v.size()) return std::nullopt;
        const int hi = HexDigit(v[i + 1]), lo = HexDigit(v[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(char(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<TBusAddress> ParseOne(std::string_view entry) {
    constexpr std::string_view unix_prefix = "unix:";
    if (entry.substr(0, unix_prefix.size()) != unix_prefix) return std::nullopt;
    entry.remove_prefix(unix_prefix.size());
    std::optional<TBusAddress> found;
    while (!entry.empty()) {
        const size_t comma = entry.find(',');
        const std::string_view pair = entry.substr(0, comma);
        entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = pair.substr(0, eq);
        auto value = Unescape(pair.substr(eq + 1));
        if (!value || value->empty()) return std::nullopt;
        if (key == "path" || key == "abstract") {
            if (found) return std::nullopt;  // one socket per entry
            found = TBusAddress{std::move(*value), key == "abstract"};
        }
        // Other keys (guid) do not change where the socket is.
    }
    return found;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// The bus's answer to an authentication command: one line.
std::string ReadLine(int fd) {
    std::string line;
    while (line.size() < 512) {
        char c;
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TBusConnectError("the bus closed the connection while authenticating");
        line.push_back(c);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.resize(line.size() - 2);
            return line;
        }
    }
    throw TBusConnectError("the bus answered the authentication with a line too long");
}

void SetTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void Authenticate(int fd) {
    SetTimeouts(fd, AuthSeconds);
    // EXTERNAL: the bus knows our user from the socket; we name it as the
    // hexadecimal of its decimal digits.
    const std::string uid = std::to_string(getuid());
    std::string hex;
    for (char c : uid) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", unsigned(static_cast<unsigned char>(c)));
        hex += two;
    }
    if (!SendAll(fd, std::string_view("\0", 1)) || !SendAll(fd, "AUTH EXTERNAL " + hex + "\r\n"))
        throw TBusConnectError("the bus closed the connection while authenticating");
    const std::string answer = ReadLine(fd);
    if (answer.compare(0, 3, "OK ") != 0)
        throw TBusConnectError("the bus refused us: " + answer.substr(0, 80));
    if (!SendAll(fd, "BEGIN\r\n"))
        throw TBusConnectError("the bus closed the connection while authenticating");
    SetTimeouts(fd, 0);
}

}  // namespace

std::vector<TBusAddress> ParseBusAddresses(std::string_view addresses) {
    std::vector<TBusAddress> out;
    while (!addresses.empty()) {
        const size_t semi = addresses.find(';');
        if (auto a = ParseOne(addresses.substr(0, semi))) out.push_back(std::move(*a));
        addresses = semi == std::string_view::npos ? std::string_view() : addresses.substr(semi + 1);
    }
    return out;
}

std::vector<TBusAddress> SystemBusAddresses() {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return ParseBusAddresses(env != nullptr && *env != 0 ? env : StandardSystemBus);
}

int ConnectBus(const std::vector<TBusAddress>& addresses) {
    std::string why = "no Unix socket address for the system bus";
    for (const auto& a : addresses) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        const size_t room = sizeof(sa.sun_path) - (a.Abstract ? 1 : 0);
        if (a.Path.size() >= room) {
            why = "a bus address too long";
            continue;
        }
        // An abstract name follows a zero byte and has no terminator; a
        // path has one.
        std::memcpy(sa.sun_path + (a.Abstract ? 1 : 0), a.Path.data(), a.Path.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + a.Path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw TBusConnectError(std::string("socket: ") + std::strerror(errno));
        if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
            why = "cannot connect to " + a.Path + ": " + std::strerror(errno);
            close(fd);
            continue;
        }
        try {
            Authenticate(fd);
        } catch (...) {
            close(fd);
            throw;
        }
        return fd;
    }
    throw TBusConnectError(why);
}

}  // namespace pelorin::platform::dbus
