// The BlueZ back end while the real stack changes under it: the peripheral
// disconnecting or no longer advertising, bluetoothd killed and started
// again during a run, the adapter powered off during a connection.
#include <gtest/gtest.h>

#include "real_test.h"

namespace pelorin::test {
namespace {

// --- the stack changing under the back end ---

TEST_F(TRealTest, ThePeripheralDisconnecting) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1, LinkDeadline));
    EXPECT_EQ(real::Ctl({"disconnect"}), "1");
    ASSERT_TRUE(Events.LinkSignal.WaitFor(2, LinkDeadline));
    EXPECT_EQ(Events.Locked(Events.Links), (std::vector<bool>{true, false}));
    auto* c = Char(*d, 0xFEE1);
    ASSERT_NE(c, nullptr);
    EXPECT_ANY_THROW(d->ReadCharacteristic(*c));  // until the next discovery
    ASSERT_TRUE(d->DiscoverServices());
    c = Char(*d, 0xFEE1);  // of the new list
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(d->ReadCharacteristic(*c));
    EXPECT_TRUE(Events.ReadSignal.WaitFor(1, milliseconds(10000)));
}

TEST_F(TRealTest, TheAdapterPoweredOffDuringAConnection) {
    auto* d = Connected();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1, LinkDeadline));
    Power(false);
    const bool down = Events.LinkSignal.WaitFor(2, LinkDeadline);
    Power(true);
    ASSERT_TRUE(down) << "no disconnection when the adapter went off";
    auto* again = FindPeripheral(milliseconds(30000));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->DiscoverServices());
}

// Late: a connect that meets the peripheral while it sets up its
// advertising again can leave btvirt's controller refusing connects.
TEST_F(TRealTest, AConnectToADeviceThatStoppedAdvertising) {
    auto* d = FindPeripheral();
    ASSERT_NE(d, nullptr);
    real::Ctl({"advertise", "off"});
    const auto started = TClock::now();
    bool discovered = false, raised = false;
    try {
        discovered = d->DiscoverServices();
    } catch (const EBluetoothError&) {
        raised = true;
    }
    const auto took = std::chrono::duration_cast<milliseconds>(TClock::now() - started);
    std::printf("a connect to a device that stopped advertising: %s after %lld ms\n",
                raised ? "raised" : (discovered ? "succeeded" : "false"),
                static_cast<long long>(took.count()));
    RecordProperty("connect_ms", std::to_string(took.count()));
    EXPECT_FALSE(discovered);
    EXPECT_TRUE(raised) << "the contract's unreachable device raises";
    EXPECT_LE(took, RealTimeouts().Connect + milliseconds(5000));
    real::Ctl({"advertise", "on"});
}

// Last: after bluetoothd was killed during a discovery, the next bluetoothd
// answered a later client's StartDiscovery with InProgress (Bleak failed on
// it; the back end takes it for its scan already running, and the test after
// this one did not hear the peripheral) until the adapter was powered off and
// on, which the test does for the clients after it.
TEST_F(TRealTest, BluetoothdKilledDuringARun) {
    ASSERT_TRUE(Manager->StartDiscovery(60000, nullptr, false));
    real::Ctl({"bluetoothd", "kill"});
    const bool ended = Events.EndSignal.WaitFor(1, milliseconds(10000));
    real::Ctl({"bluetoothd", "start"});
    ASSERT_TRUE(ended) << "the run did not end when BlueZ went away";
    // The next run hears the peripheral (registered again with the new bluetoothd).
    EXPECT_NE(FindPeripheral(milliseconds(30000)), nullptr);
    EXPECT_EQ(Ends(), 2u);  // one end each
    Power(false);
    Power(true);
}

}  // namespace
}  // namespace pelorin::test
