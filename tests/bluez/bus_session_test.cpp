// The bus session under the back end: its last reference may go on any
// thread, its calls end when their time-out does, and a bus that does not
// answer stalls no one but the caller that waits for it.
#include <gtest/gtest.h>

#include "platform/bluez/bluez_test_hooks.h"
#include "support/bluez_idle.h"
#include "support/gatt_world.h"

namespace pelorin::test {
namespace {

// The loop thread, once it holds the session, waits here until the test
// lets it go.
struct THeldLoop {
    TSignal Holding;
    TSignal Go;
};
THeldLoop* gHeld = nullptr;

void HoldTheLoopThread() {
    if (gHeld == nullptr || !bluez::TBusSession::OnLoopThread()) return;
    gHeld->Holding.Notify();
    gHeld->Go.WaitFor(1);
}

// The bus breaks with a read out and one waiting behind it: the loop thread
// fails the first and sends the second, holding the session, while a host
// call replaces the broken session. The loop thread then holds the last
// reference.
TEST_F(TGattTest, TheBrokenSessionsLastReferenceMayGoOnItsLoopThread) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);
    Mock->SetRequestLatency(Name, 2000);
    ASSERT_TRUE(d.ReadCharacteristic(name));
    ASSERT_TRUE(d.ReadCharacteristic(name));
    THeldLoop held;
    gHeld = &held;
    bluez::RequestHoldsSessionHook = &HoldTheLoopThread;
    Bus->Kill();
    ASSERT_TRUE(held.Holding.WaitFor(1));
    EXPECT_THROW(Manager->CurrentAdapter(), EBluetoothError);
    held.Go.Notify();
    ASSERT_TRUE(Events.ReadSignal.WaitFor(2));
    for (const auto& read : Events.Locked(Events.Reads)) EXPECT_EQ(read.Status, GattFailure);
    // The session the loop thread let go ends with its thread.
    ASSERT_TRUE(WaitBluezIdle(DefaultDeadline, Manager.get()));
    Manager->Quiesce();
    EXPECT_TRUE(WaitUntil([&] { return !Manager->HasRunningThreads(); }));
    bluez::RequestHoldsSessionHook = nullptr;
    gHeld = nullptr;
}

}  // namespace
}  // namespace pelorin::test
