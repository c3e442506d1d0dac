// The radio's threads: handlers that call back in, handlers that throw, and
// stopping every thread (Quiesce) from outside or from inside a handler.
#include <atomic>
#include <stdexcept>

#include "contract_suite.h"

namespace pelorin::test {
namespace {

// Checks which threads raise the radio's events and what a handler may do on them. Each test sets
// its hooks in Log before the operation that raises the event, so the first event already meets
// them, then waits on Log's counts because events can arrive on other threads. Runs started with
// NoLimit are cancelled by the test, while runs with a short time-out end by themselves.
constexpr uint32_t NoLimit = 0xFFFFFFFFu;

TEST_P(ConnectedContract, QuiesceStopsEveryThreadAndTheRadioStartsAgain) {
    World->SetValue(P, 0, 1, {7});
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, 1);
    device->ReadCharacteristic(c);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 1));
    // Idle only means that the work is done. The threads must still exist afterwards, or the check
    // after Quiesce would prove nothing.
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_TRUE(Radio().HasRunningThreads());
    Radio().Quiesce();
    EXPECT_FALSE(Radio().HasRunningThreads());

    // Everything works again, on new threads.
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 2));
    Radio().CancelDiscovery();
    device->ReadCharacteristic(c);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 2));
    auto& m = CharacteristicOf(*device, 0, 0);
    ASSERT_TRUE(device->SetCharacteristicNotification(m, true));
    ASSERT_TRUE(World->Notify(P, 0, 0, {1}));
    // Counts are totals for the test: two reads, one on each side of Quiesce, and this
    // notification, which is logged as a Read too.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 3));
}

TEST_P(PlatformContract, QuiesceInsideAnEndHandlerLeavesThatThreadToEnd) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    Log.SetHook(TEventKind::End, [&](const TSeenEvent&) { Radio().Quiesce(); });
    // The run ends by its time-out, so the handler calls Quiesce on one of the radio's own
    // threads. A thread cannot join itself, so Quiesce has to return without waiting for that one.
    ASSERT_TRUE(Radio().StartDiscovery(5, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::End, 1));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    Log.SetHook(TEventKind::End, nullptr);
    // Called from outside, with the hook gone, this Quiesce can wait for the thread the first one
    // had to leave.
    Radio().Quiesce();
    EXPECT_FALSE(Radio().HasRunningThreads());
}

TEST_P(ConnectedContract, AnAdvertisementHandlerMayStopTheScanAndConnect) {
    std::atomic<bool> once{false};
    Log.SetHook(TEventKind::Advertisement, [&](const TSeenEvent& e) {
        // Only the first advertisement acts; a later one would cancel and discover again.
        if (once.exchange(true)) return;
        Radio().CancelDiscovery();
        HookDevice(*e.Device);
        e.Device->DiscoverServices();
    });
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::ServicesDiscovered, 1));
    ASSERT_TRUE(Log.WaitCount(TEventKind::End, 1));
    const auto adverts = Log.Of(TEventKind::Advertisement);
    // DiscoverServices raises its event before it returns, hence on the thread of the handler that
    // called it.
    EXPECT_EQ(Log.Of(TEventKind::ServicesDiscovered)[0].Thread, adverts[0].Thread);
    EXPECT_EQ(Log.Of(TEventKind::End)[0].Thread, adverts[0].Thread)
        << "the cancel raised the end on its caller";
    ASSERT_TRUE(Log.WaitCount(TEventKind::Connect, 1));
}

TEST_P(PlatformContract, AnEndHandlerMayStartTheNextRun) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    std::atomic<int> runs{0};
    Log.SetHook(TEventKind::End, [&](const TSeenEvent&) {
        // fetch_add gives the old value, so 0, 1 and 2 start another run and 3 does not: three
        // restarts and the first run make four ends.
        if (runs.fetch_add(1) < 3) Radio().StartDiscovery(2, nullptr, false);
    });
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(2, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::End, 4));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(Log.Count(TEventKind::End), 4u);
}

// What follows a run's end: the next cancel or the next start.
enum class TNextCall { Cancel, Start };

void CallNext(TBluetoothLEManager& radio, TNextCall call) {
    if (call == TNextCall::Cancel)
        radio.CancelDiscovery();
    else
        radio.StartDiscovery(0xFFFFFFFFu, nullptr, false);
}

// The time-out's end is being raised on the timer thread when the host's
// thread cancels or starts again: that call returns only after the end's
// handler has returned, so the end never arrives after the next run began.
TEST_P(PlatformContract, TheEndIsDeliveredBeforeTheNextCancelOrStartReturns) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    for (const TNextCall call : {TNextCall::Cancel, TNextCall::Start}) {
        SCOPED_TRACE(call == TNextCall::Cancel ? "cancel" : "start");
        TSignal entered, calling;
        std::atomic<bool> returned{false};
        std::atomic<bool> first{true};
        Log.SetHook(TEventKind::End, [&](const TSeenEvent&) {
            if (!first.exchange(false)) return;
            entered.Notify();
            calling.WaitFor(1);
            // Widens the window in which the caller could overtake this end.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            WaitUntil([&] { return std::chrono::steady_clock::now() >= until; });
            returned = true;
        });
        const size_t ends = Log.Count(TEventKind::End);
        ASSERT_TRUE(Radio().StartDiscovery(30, nullptr, false));
        ASSERT_TRUE(entered.WaitFor(1));
        calling.Notify();
        CallNext(Radio(), call);
        EXPECT_TRUE(returned) << "the call returned while the end was still being raised";
        Log.SetHook(TEventKind::End, {});
        Radio().CancelDiscovery();
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
        EXPECT_EQ(Log.Count(TEventKind::End), ends + (call == TNextCall::Start ? 2 : 1));
    }
}

// An advertisement handler cancels or starts again while the run's time-out
// end is being raised on the timer thread, and that end's handler waits for
// the advertisement handler: neither waits for the other.
TEST_P(PlatformContract, ACancelOrStartInsideAHandlerDoesNotDeadlockWithTheEnd) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    for (const TNextCall call : {TNextCall::Cancel, TNextCall::Start}) {
        SCOPED_TRACE(call == TNextCall::Cancel ? "cancel" : "start");
        TSignal end_entered, called, end_done;
        std::atomic<bool> first_advertisement{true}, first_end{true};
        Log.SetHook(TEventKind::Advertisement, [&](const TSeenEvent&) {
            if (!first_advertisement.exchange(false)) return;
            if (!end_entered.WaitFor(1)) return;
            CallNext(Radio(), call);
            called.Notify();
        });
        Log.SetHook(TEventKind::End, [&](const TSeenEvent&) {
            if (!first_end.exchange(false)) return;
            end_entered.Notify();
            if (called.WaitFor(1)) end_done.Notify();
        });
        ASSERT_TRUE(Radio().StartDiscovery(30, nullptr, false));
        EXPECT_TRUE(called.WaitFor(1)) << "the call inside the advertisement handler did not return";
        EXPECT_TRUE(end_done.WaitFor(1)) << "the end handler did not return";
        Log.SetHook(TEventKind::Advertisement, {});
        Log.SetHook(TEventKind::End, {});
        Radio().CancelDiscovery();
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    }
}

TEST_P(ConnectedContract, WhatAHandlerThrowsOnARadioThreadIsContained) {
    const auto thrower = [](const TSeenEvent&) { throw std::runtime_error("handler failure"); };
    // ServicesDiscovered is left out because its exception goes to the caller of DiscoverServices,
    // as the last test shows.
    for (auto kind : {TEventKind::Advertisement, TEventKind::End, TEventKind::Connect, TEventKind::Disconnect,
                      TEventKind::Read, TEventKind::Write})
        Log.SetHook(kind, thrower);
    HookRadio();
    // Long enough for the first advertisement to arrive before the time-out
    // on a loaded machine; the end then comes on the timer thread.
    ASSERT_TRUE(Radio().StartDiscovery(500, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    ASSERT_TRUE(Log.WaitCount(TEventKind::End, 1));
    auto* device = Seen("A00000000001");
    ASSERT_NE(device, nullptr);
    HookDevice(*device);
    device->DiscoverServices();
    auto& c = CharacteristicOf(*device, 1, 0);
    for (int i = 0; i < 3; ++i) {
        device->ReadCharacteristic(c);
        device->WriteCharacteristic(c);
    }
    ASSERT_TRUE(device->SetCharacteristicNotification(c, true));
    for (int i = 0; i < 3; ++i) World->Notify(P, 1, 0, {uint8_t(i)});
    World->DropLink(P);
    // Three reads and three notifications make six, so events keep coming after a handler has
    // thrown.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 6));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Write, 3));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Disconnect, 1));
}

TEST_P(ConnectedContract, WhatTheServicesHandlerThrowsPassesThroughDiscoverServices) {
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    Log.SetHook(TEventKind::ServicesDiscovered,
                [](const TSeenEvent&) { throw std::logic_error("from the handler"); });
    EXPECT_THROW(device->DiscoverServices(), std::logic_error);
}

}  // namespace
}  // namespace pelorin::test
