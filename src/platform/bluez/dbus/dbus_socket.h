// The system bus's socket: where it is, connecting to it and the
// authentication that opens it.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::platform::dbus {

struct TBusConnectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A Unix socket address of a bus: a path, or a name in the abstract
// namespace.
struct TBusAddress {
    std::string Path;
    bool Abstract = false;
};

// The Unix socket addresses in a D-Bus address list ("unix:path=/run/x;…"),
// in order; entries of other transports and malformed ones are left out.
std::vector<TBusAddress> ParseBusAddresses(std::string_view addresses);

// The system bus's addresses: $DBUS_SYSTEM_BUS_ADDRESS, else the standard
// socket.
std::vector<TBusAddress> SystemBusAddresses();

// Connects to the first address that answers and takes this process's
// effective user (EXTERNAL authentication): a non-blocking socket, ready for
// messages. An address that does not connect, refuses the authentication or
// does not answer by `deadline` is passed over for the next. Throws
// TBusConnectError when none is left.
int ConnectBus(const std::vector<TBusAddress>& addresses, std::chrono::steady_clock::time_point deadline);

}  // namespace pelorin::platform::dbus
