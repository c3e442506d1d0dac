#include "platform/bluez/dbus/dbus_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/platform_text.h"

namespace pelorin::platform::dbus {

namespace {

constexpr const char* StandardSystemBus = "unix:path=/run/dbus/system_bus_socket";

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

using TClock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events`; throws when `deadline` comes first.
void WaitReady(int fd, short events, TClock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0) throw TBusConnectError("the bus did not answer in time");
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, int(std::min<int64_t>(left.count() + 1, 60000)));
        if (r > 0) return;
        if (r < 0 && errno != EINTR) throw TBusConnectError(std::string("poll: ") + std::strerror(errno));
    }
}

void SendAll(int fd, std::string_view bytes, TClock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitReady(fd, POLLOUT, deadline);
            continue;
        }
        throw TBusConnectError("the bus closed the connection while authenticating");
    }
}

// The bus's answer to an authentication command: one line. What has come is
// looked at first and only the line is taken (what follows it is the
// message stream's), so that a line costs a read or two, not one a byte.
std::string ReadLine(int fd, TClock::time_point deadline) {
    constexpr size_t Longest = 512;
    std::string line;
    char buf[Longest];
    while (line.size() < Longest) {
        const ssize_t n = recv(fd, buf, Longest - line.size(), MSG_DONTWAIT | MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitReady(fd, POLLIN, deadline);
            continue;
        }
        if (n <= 0) throw TBusConnectError("the bus closed the connection while authenticating");
        const std::string_view seen(buf, size_t(n));
        // The line's end may straddle what was taken before.
        size_t take = seen.size();
        if (!line.empty() && line.back() == '\r' && seen.front() == '\n')
            take = 1;
        else if (const auto end = seen.find("\r\n"); end != std::string_view::npos)
            take = end + 2;
        ssize_t got;
        do {
            got = recv(fd, buf, take, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) throw TBusConnectError("the bus closed the connection while authenticating");
        line.append(buf, size_t(got));
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
            line.resize(line.size() - 2);
            return line;
        }
    }
    throw TBusConnectError("the bus answered the authentication with a line too long");
}

void Authenticate(int fd, TClock::time_point deadline) {
    // EXTERNAL: the bus knows our user from the socket's credentials, which
    // carry the effective user; we name it as the hexadecimal of its decimal
    // digits.
    const std::string uid = std::to_string(geteuid());
    std::string hex;
    for (char c : uid) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", unsigned(static_cast<unsigned char>(c)));
        hex += two;
    }
    SendAll(fd, std::string_view("\0", 1), deadline);
    SendAll(fd, "AUTH EXTERNAL " + hex + "\r\n", deadline);
    const std::string answer = ReadLine(fd, deadline);
    if (answer.compare(0, 3, "OK ") != 0)
        throw TBusConnectError("the bus refused us: " + answer.substr(0, 80));
    SendAll(fd, "BEGIN\r\n", deadline);
}

// Connects `fd` to `sa` by `deadline`.
void ConnectBy(int fd, const sockaddr_un& sa, socklen_t length, TClock::time_point deadline) {
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0) return;
        if (errno == EINTR) continue;
        if (errno == EINPROGRESS) {
            WaitReady(fd, POLLOUT, deadline);
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            if (error != 0) throw TBusConnectError(std::strerror(error));
            return;
        }
        if (errno != EAGAIN) throw TBusConnectError(std::strerror(errno));
        // A Unix socket refuses a non-blocking connect while the listener's
        // queue of connections is full: it is tried again until the bus
        // takes it or the time is up.
        if (TClock::now() >= deadline) throw TBusConnectError("the bus did not take the connection in time");
        poll(nullptr, 0, 10);
    }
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

int ConnectBus(const std::vector<TBusAddress>& addresses, TClock::time_point deadline) {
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
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) throw TBusConnectError(std::string("socket: ") + std::strerror(errno));
        try {
            ConnectBy(fd, sa, length, deadline);
            Authenticate(fd, deadline);
            return fd;
        } catch (const TBusConnectError& e) {
            why = a.Path + ": " + e.what();
            close(fd);
        }
    }
    throw TBusConnectError(why);
}

}  // namespace pelorin::platform::dbus
