// Where the client connects and how: a D-Bus address list read into its
// Unix sockets, in order; each tried in turn until one takes the client,
// every one within the time given.
#include "platform/bluez/dbus/dbus_socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "dbus/support/fake_bus.h"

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

using test::TFakeBus;
using TClock = std::chrono::steady_clock;
constexpr auto Ample = std::chrono::seconds(5);

std::string Hex(const std::string& digits) {
    std::string hex;
    for (char c : digits) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", unsigned(static_cast<unsigned char>(c)));
        hex += two;
    }
    return hex;
}

TEST(TBusConnectTest, ARefusedAuthenticationGoesOnToTheNextAddress) {
    TFakeBus refusing(TFakeBus::TAnswer::Refuse);
    TFakeBus accepting(TFakeBus::TAnswer::Accept);
    int fd = -1;
    EXPECT_NO_THROW(fd = ConnectBus(ParseBusAddresses(refusing.Address() + ";" + accepting.Address()),
                                    TClock::now() + Ample));
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_EQ(refusing.Clients(), 1);
    EXPECT_EQ(accepting.Clients(), 1);
}

// A set-uid host runs as another effective user than its real one; the bus
// takes the socket's credentials, which carry the effective one. As root the
// test takes another effective user for the connection.
TEST(TBusConnectTest, TheAuthenticationNamesTheEffectiveUser) {
    TFakeBus bus(TFakeBus::TAnswer::Accept);
    const uid_t other = 65534;
    const bool switched = geteuid() == 0 && seteuid(other) == 0;
    const uid_t effective = geteuid();
    int fd = -1;
    std::string error;
    try {
        fd = ConnectBus(ParseBusAddresses(bus.Address()), TClock::now() + Ample);
    } catch (const TBusConnectError& e) {
        error = e.what();
    }
    if (switched) {
        EXPECT_EQ(seteuid(0), 0);
    }
    EXPECT_GE(fd, 0) << error;
    if (fd >= 0) close(fd);
    ASSERT_EQ(bus.AuthLines().size(), 1u);
    EXPECT_EQ(bus.AuthLines()[0], "AUTH EXTERNAL " + Hex(std::to_string(effective)));
}

class BusesThatDoNotAnswer : public ::testing::TestWithParam<TFakeBus::TAnswer> {};

// Given up when the time given is over, whether the bus never takes the
// connection or takes it and never answers the authentication.
TEST_P(BusesThatDoNotAnswer, AreGivenUpWhenTheTimeIsOver) {
    TFakeBus bus(GetParam());
    test::TSignal done;
    std::atomic<bool> refused{false};
    const auto started = TClock::now();
    std::thread connecting([&] {
        try {
            close(
                ConnectBus(ParseBusAddresses(bus.Address()), TClock::now() + std::chrono::milliseconds(200)));
        } catch (const TBusConnectError&) {
            refused = true;
        }
        done.Notify();
    });
    const bool ended = done.WaitFor(1, Ample);
    if (!ended) {
        connecting.detach();  // still waiting for the bus: the process ends it
        FAIL() << "the connection was not given up";
    }
    connecting.join();
    EXPECT_TRUE(refused.load());
    EXPECT_LT(TClock::now() - started, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(Buses, BusesThatDoNotAnswer,
                         ::testing::Values(TFakeBus::TAnswer::Full, TFakeBus::TAnswer::Silent),
                         [](const auto& info) {
                             return std::string(info.param == TFakeBus::TAnswer::Full ? "QueueFull"
                                                                                      : "Silent");
                         });

}  // namespace
}  // namespace pelorin::platform::dbus
