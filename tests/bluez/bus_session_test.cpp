// The bus session under the back end: its last reference may go on any
// thread, its calls end when their time-out does, and a bus that does not
// answer stalls no one but the caller that waits for it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dbus/support/fake_bus.h"
#include "platform/bluez/bluez_test_hooks.h"
#include "platform/bluez/dbus/bus_test_hooks.h"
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

// The loop, after a sleep that ran to its planned time, waits here before it
// plans the next one, until the test lets it go.
struct TPlanningLoop {
    std::atomic<bool> Armed{true};
    TSignal Holding;
    TSignal Go;
};
TPlanningLoop* gPlanning = nullptr;

void HoldTheLoopBeforeItPlans(bool woke_on_time) {
    if (gPlanning == nullptr || !woke_on_time || !gPlanning->Armed.exchange(false)) return;
    gPlanning->Holding.Notify();
    gPlanning->Go.WaitFor(1);
}

// A call made after the loop has looked at the time-outs and before it has
// planned its sleep still ends when its own time-out does, not when the loop
// next looks on its own (up to a second later).
TEST_F(TGattTest, ARequestMadeWhileTheLoopPlansItsSleepTimesOutOnTime) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);
    LeaveNameRequestsUnanswered(std::chrono::milliseconds(100));
    TPlanningLoop planning;
    gPlanning = &planning;
    dbus::LoopPlansItsSleepHook = &HoldTheLoopBeforeItPlans;
    // An idle loop wakes on its own at least once a second.
    ASSERT_TRUE(planning.Holding.WaitFor(1, std::chrono::milliseconds(3000)));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.ReadCharacteristic(name));
    planning.Go.Notify();
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
    const auto took = std::chrono::steady_clock::now() - sent;
    dbus::LoopPlansItsSleepHook = nullptr;
    gPlanning = nullptr;
    EXPECT_EQ(Events.Locked(Events.Reads)[0].Status, GattFailure);
    // Its 100 ms and the loop's turn, far less than the loop's idle second.
    EXPECT_LT(took, std::chrono::milliseconds(600));
}

// A bus that takes the connection and never answers holds up the call that
// sets up the session, and no one else: whether the back end's threads run
// (asked under the library's hold lock as the last manager goes) is answered
// at once.
TEST(TBluezSetUp, ABusThatDoesNotAnswerStallsOnlyTheCallerWaitingForIt) {
    TFakeBus bus(TFakeBus::TAnswer::Silent);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    bluez::SetBluezTimeouts(TestTimeouts());
    auto manager = std::make_unique<bluez::TBluezManager>();
    TSignal failed;
    std::thread caller([&] {
        EXPECT_THROW(manager->CurrentAdapter(), EBluetoothError);
        failed.Notify();
    });
    ASSERT_TRUE(WaitUntil([&] { return bus.Clients() > 0; }));
    TSignal answered;
    std::atomic<bool> running{true};
    std::thread asker([&] {
        running = manager->HasRunningThreads();
        answered.Notify();
    });
    EXPECT_TRUE(answered.WaitFor(1, std::chrono::milliseconds(1000)));
    bus.HangUp();
    EXPECT_TRUE(failed.WaitFor(1));
    asker.join();
    caller.join();
    EXPECT_FALSE(running.load());
}

}  // namespace
}  // namespace pelorin::test
