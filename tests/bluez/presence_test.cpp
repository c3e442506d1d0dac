// The adapter is present exactly when there is a system bus, BlueZ owns
// org.bluez on it, and BlueZ shows an org.bluez.Adapter1 object.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/bluez_fixture.h"

namespace pelorin::test {
namespace {

// Builds a manager in four worlds, from no bus at all to a BlueZ with an adapter, and checks that
// its calls agree on whether an adapter is present. The world is complete before the manager is
// constructed. The fixture tests then change a live manager's surroundings: its adapter is
// replaced, or its threads are stopped and needed again.
enum class TWorld { NoBus, NoBluez, NoAdapter, Adapter };

struct TPresenceCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* Name;
    TWorld World;
    bool Present;
};
// GoogleTest finds this by argument-dependent lookup and would otherwise print the struct as raw
// bytes.
void PrintTo(const TPresenceCase& c, std::ostream* os) {
    *os << c.Name;
}

class Presence : public ::testing::TestWithParam<TPresenceCase> {};

TEST_P(Presence, AdapterStateAndScanFollowTheWorld) {
    bluez::SetBluezTimeouts(TestTimeouts());
    // Declared before the manager, so that the manager is destroyed first, then the mock, then the
    // bus.
    std::unique_ptr<TPrivateBus> bus;
    std::unique_ptr<TMockBluez> mock;
    if (GetParam().World == TWorld::NoBus) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pelorin-no-bus", 1);
    } else {
        bus = std::make_unique<TPrivateBus>();
        mock = std::make_unique<TMockBluez>(*bus);
        // Without Start nobody owns org.bluez, which is the NoBluez world; started but given no
        // adapter, it is the NoAdapter world.
        if (GetParam().World != TWorld::NoBluez) mock->Start();
        if (GetParam().World == TWorld::Adapter) mock->AddAdapter("hci0");
    }
    bluez::TBluezManager manager;
    if (GetParam().Present) {
        EXPECT_NO_THROW(manager.CurrentAdapter());
        EXPECT_EQ(manager.ConnectionState(), TBluetoothConnectionState::Connected);
        EXPECT_TRUE(manager.StartDiscovery(1000, nullptr, false));
        EXPECT_TRUE(manager.CancelDiscovery());
    } else {
        EXPECT_THROW(manager.CurrentAdapter(), EBluetoothError);
        EXPECT_EQ(manager.ConnectionState(), TBluetoothConnectionState::Disconnected);
        EXPECT_FALSE(manager.EnableBluetooth());
        // With no adapter a start throws, while enabling and cancelling merely answer false.
        EXPECT_THROW(manager.StartDiscovery(1000, nullptr, false), EBluetoothError);
        EXPECT_FALSE(manager.CancelDiscovery());
    }
    manager.Quiesce();
    EXPECT_FALSE(manager.HasRunningThreads());
}

INSTANTIATE_TEST_SUITE_P(Worlds, Presence,
                         ::testing::Values(TPresenceCase{"NoBus", TWorld::NoBus, false},
                                           TPresenceCase{"NoBluez", TWorld::NoBluez, false},
                                           TPresenceCase{"NoAdapter", TWorld::NoAdapter, false},
                                           TPresenceCase{"Adapter", TWorld::Adapter, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TBluezTest, AdapterThatGoesAwayIsNoLongerPresent) {
    EXPECT_NO_THROW(Manager->CurrentAdapter());
    Mock->RemoveAdapter(Adapter);
    EXPECT_THROW(Manager->CurrentAdapter(), EBluetoothError);
    // A different name shows that the manager looks for whichever adapter exists now and is not
    // tied to hci0.
    Mock->AddAdapter("hci1");
    EXPECT_NO_THROW(Manager->CurrentAdapter());
}

TEST_F(TBluezTest, QuiesceEndsEveryThreadAndTheyStartAgainOnDemand) {
    Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false);
    EXPECT_TRUE(Manager->HasRunningThreads());
    Manager->Quiesce();
    EXPECT_FALSE(Manager->HasRunningThreads());
    EXPECT_EQ(Events.EndSignal.Count(), 0);  // a run cut by Quiesce raises nothing
    const auto dev = Mock->AddDevice(Adapter, "11:22:33:44:55:66", "Again", -40);
    Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false);
    Mock->Advertise(dev, -41);
    // An advertisement recorded after Quiesce shows that the new run listens to the bus again.
    EXPECT_TRUE(Events.AdvertSignal.WaitFor(1));
    Manager->CancelDiscovery();
    Manager->Quiesce();
    EXPECT_FALSE(Manager->HasRunningThreads());
}

}  // namespace
}  // namespace pelorin::test
