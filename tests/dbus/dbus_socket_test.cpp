// The bus addresses the client connects to: a D-Bus address list read into
// its Unix sockets, in order.
#include "platform/bluez/dbus/dbus_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pelorin::platform::dbus {
namespace {

struct TAddressCase {
    const char* Name;
    const char* Text;
    std::vector<std::pair<std::string, bool>> Want;  // path, abstract
};
void PrintTo(const TAddressCase& c, std::ostream* os) {
    *os << c.Name;
}

class BusAddresses : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(BusAddresses, ParseToTheirUnixSockets) {
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& a : ParseBusAddresses(GetParam().Text)) got.emplace_back(a.Path, a.Abstract);
    EXPECT_EQ(got, GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Wire, BusAddresses,
    ::testing::Values(
        TAddressCase{
            "Path", "unix:path=/run/dbus/system_bus_socket", {{"/run/dbus/system_bus_socket", false}}},
        TAddressCase{"Abstract", "unix:abstract=/tmp/dbus-x,guid=0123", {{"/tmp/dbus-x", true}}},
        TAddressCase{"Escaped", "unix:path=/tmp/a%20b%2c", {{"/tmp/a b,", false}}},
        TAddressCase{"OthersSkipped", "tcp:host=localhost,port=1;unix:path=/b", {{"/b", false}}},
        TAddressCase{"InOrder", "unix:path=/a;unix:path=/b", {{"/a", false}, {"/b", false}}},
        TAddressCase{"BadEscape", "unix:path=/a%2", {}},
        TAddressCase{"TwoSockets", "unix:path=/a,abstract=b", {}}, TAddressCase{"NoValue", "unix:path=", {}},
        TAddressCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace pelorin::platform::dbus
