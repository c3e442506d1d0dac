// Discovery: advertisements, the end of a run, the end list, device objects.
#include <algorithm>

#include "contract_suite.h"

namespace pelorin::test {
namespace {

// The time-out for runs that a test ends itself with CancelDiscovery;
// UnlimitedRunDoesNotEndByItself holds the back end to that meaning.
constexpr uint32_t NoLimit = 0xFFFFFFFFu;

// Keeps the list's order and any repeats, so comparing the result with an expected vector checks
// order and uniqueness along with membership.
std::vector<TText> Identifiers(const TBluetoothLEDeviceList& devices) {
    std::vector<TText> out;
    for (const auto& d : devices) out.push_back(d->Identifier());
    return out;
}

TEST_P(PlatformContract, AdvertisementsArriveOffTheCallersThreadWithTheirRssi) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    World->AddPeripheral("A00000000002", "Beta", -70);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    // Nothing calls Advertise here: a peripheral present when the run starts is expected to be
    // reported without it, so two peripherals give two events.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 2));
    Radio().CancelDiscovery();
    for (const auto& e : Log.Of(TEventKind::Advertisement)) {
        EXPECT_NE(e.Thread, Self);
        // There are just two peripherals, so whatever is not Alpha is taken to be Beta, with -70.
        const int32_t expected = e.Device->Identifier() == Text("A00000000001") ? -40 : -70;
        EXPECT_EQ(e.Rssi, expected);
        // Read after the run rather than inside the event, which works because neither peripheral
        // changes its signal strength.
        EXPECT_EQ(e.Device->LastRSSI(), expected);
    }
    EXPECT_EQ(Seen("A00000000001")->DeviceName(), Text("Alpha"));
}

TEST_P(PlatformContract, TimeOutEndsTheRunOnceOnAnotherThread) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(30, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::End, 1));
    // The end is already in the log here, so the cancel must answer false. It must not raise an
    // end of its own either, which the count after idling checks.
    EXPECT_FALSE(Radio().CancelDiscovery()) << "a finished run cannot be cancelled";
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    const auto ends = Log.Of(TEventKind::End);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].Thread, Self);
    // Advertise answers false when no scan is there to receive it, which makes it a probe for
    // whether the scan was really stopped.
    EXPECT_FALSE(World->Advertise(0)) << "no scan runs after the end";
}

TEST_P(PlatformContract, ZeroTimeOutEndsAtOnceWithAnEmptyList) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    // Zero is a valid time-out, not an error: the start succeeds and the end still comes as an
    // event from another thread, not from inside this call. Alpha is in range, yet must appear
    // neither in the log nor in the end list.
    ASSERT_TRUE(Radio().StartDiscovery(0, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::End, 1));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    const auto ends = Log.Of(TEventKind::End);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].Thread, Self);
    EXPECT_TRUE(ends[0].Devices.empty());
    EXPECT_EQ(Log.Count(TEventKind::Advertisement), 0u);
}

TEST_P(PlatformContract, CancelRaisesTheEndOnTheCallersThreadBeforeReturning) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    Radio().CancelDiscovery();
    // Deliberately no WaitCount before this. The end must be logged by the time CancelDiscovery
    // returns, and waiting would hide a back end that raises it later.
    auto ends = Log.Of(TEventKind::End);
    ASSERT_EQ(ends.size(), 1u) << "the end is raised inside CancelDiscovery";
    EXPECT_EQ(ends[0].Thread, Self);
    EXPECT_EQ(Identifiers(ends[0].Devices), std::vector<TText>{Text("A00000000001")});
    // Gives a second end, raised from some other thread, the time to show up before the count is
    // taken again.
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(Log.Count(TEventKind::End), 1u);
}

// Either side may win, so the result of the cancel is ignored and only the number of ends matters.
// Each run must finish and the world go idle before the next starts; otherwise a late second end
// could be counted for the wrong run.
TEST_P(PlatformContract, CancelRacingTheTimeOutGivesOneEndPerRun) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    constexpr size_t Runs = 60;
    for (size_t run = 0; run < Runs; ++run) {
        // Time-outs cycle through 0, 1 and 2 while every fourth run is left to end by itself. The
        // two cycles meet in all twelve combinations, five times over in 60 runs: run 3 times out
        // at 0 uncancelled, run 7 at 1, run 11 at 2.
        ASSERT_TRUE(Radio().StartDiscovery(uint32_t(run % 3), nullptr, false));
        if (run % 4 != 3) Radio().CancelDiscovery();
        ASSERT_TRUE(Log.WaitCount(TEventKind::End, run + 1)) << "run " << run << " did not end";
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
        ASSERT_EQ(Log.Count(TEventKind::End), run + 1) << "run " << run << " ended twice";
    }
}

TEST_P(PlatformContract, EndListHoldsEachDeviceOnceInOrderOfFirstAdvertisement) {
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    // Peripherals join one at a time, each waited for, which fixes the order of first
    // advertisement as C, A, B. That differs both from the order of the identifiers and from the
    // a, b, c order of the rounds below, so a sorted or last-seen list would fail.
    const int c = World->AddPeripheral("C00000000003", "Gamma", -40);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    const int a = World->AddPeripheral("A00000000001", "Alpha", -40);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 2));
    const int b = World->AddPeripheral("B00000000002", "Beta", -40);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 3));
    for (int round = 0; round < 3; ++round)
        for (int p : {a, b, c}) ASSERT_TRUE(World->Advertise(p));
    // Three first advertisements plus three rounds of three make 12.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 12));
    Radio().CancelDiscovery();
    const auto ends = Log.Of(TEventKind::End);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(Identifiers(ends[0].Devices),
              (std::vector<TText>{Text("C00000000003"), Text("A00000000001"), Text("B00000000002")}));
}

TEST_P(PlatformContract, EveryAdvertisementIsReportedWithTheSameDeviceObject) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(World->Advertise(p));
    // One from the start of the run and 20 sent by hand. The exact count after idling shows that
    // repeats are neither merged nor doubled.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 21));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    Radio().CancelDiscovery();
    const auto adverts = Log.Of(TEventKind::Advertisement);
    EXPECT_EQ(adverts.size(), 21u);
    // Compares pointers, so an equal but newly made device object fails.
    for (const auto& e : adverts) EXPECT_EQ(e.Device, adverts[0].Device);
}

TEST_P(PlatformContract, LaterRunsHandOutTheSameDeviceAndForgetTheEarlierList) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    // Find accounts for one advertisement and one end in the log, as the counts below show: the
    // next run waits for advertisement 2, and three ends are expected after two more runs.
    auto* first = Find("A00000000001");
    ASSERT_NE(first, nullptr);

    // Next run: the same peripheral again, then a world where only another one advertises.
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 2));
    Radio().CancelDiscovery();
    auto adverts = Log.Of(TEventKind::Advertisement);
    EXPECT_EQ(adverts.back().Device, first);

    // Clears the world but not the log, whose counts go on. The pointer in first is used again
    // further down, so the radio has to keep a device object alive after its peripheral is gone.
    World->Reset();
    World->AddPeripheral("B00000000002", "Beta", -40);
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 3));
    Radio().CancelDiscovery();
    const auto ends = Log.Of(TEventKind::End);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(Identifiers(ends[2].Devices), std::vector<TText>{Text("B00000000002")});

    // A peripheral with the first one's address comes back: the same object.
    World->AddPeripheral("A00000000001", "Alpha again", -40);
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    // Both peripherals advertise in this run and either may come first, so a count would not tell
    // whether the first one was seen. The search skips the three advertisements of the earlier
    // runs, since the first two of them carry the same device and would match at once.
    ASSERT_TRUE(WaitUntil([&] {
        auto all = Log.Of(TEventKind::Advertisement);
        return std::any_of(all.begin() + 3, all.end(),
                           [&](const TSeenEvent& e) { return e.Device == first; });
    }));
    Radio().CancelDiscovery();
    EXPECT_EQ(first->DeviceName(), Text("Alpha again"));
}

TEST_P(PlatformContract, NameBecomesKnownWithALaterAdvertisement) {
    const int p = World->AddPeripheral("A00000000001", "", -40);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    auto* device = Seen("A00000000001");
    // An advertisement without a name leaves the default, empty text.
    EXPECT_EQ(device->DeviceName(), TText());
    World->SetName(p, "Named later");
    // SetName changes only the peripheral; the radio can learn the name from nothing but a further
    // advertisement. The pointer taken before must then show it, without being looked up again.
    ASSERT_TRUE(World->Advertise(p));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 2));
    Radio().CancelDiscovery();
    EXPECT_EQ(device->DeviceName(), Text("Named later"));
}

TEST_P(PlatformContract, UnlimitedRunDoesNotEndByItself) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    for (int i = 0; i < 50; ++i) {
        // Advertise succeeds only while a scan is running, so each of the 50 rounds also tests
        // that the run is still alive.
        ASSERT_TRUE(World->Advertise(p)) << "the run ended by itself";
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    }
    EXPECT_EQ(Log.Count(TEventKind::End), 0u);
    EXPECT_TRUE(Radio().CancelDiscovery());
    EXPECT_EQ(Log.Count(TEventKind::End), 1u);
}

TEST_P(PlatformContract, WithoutAnAdapterTheAdapterAndTheScanRaise) {
    World->SetAdapterPresent(false);
    EXPECT_THROW(Radio().CurrentAdapter(), EBluetoothError);
    // Unlike the two calls around it, the state query must answer, not raise, when there is no
    // adapter.
    EXPECT_EQ(Radio().ConnectionState(), TBluetoothConnectionState::Disconnected);
    EXPECT_THROW(Radio().StartDiscovery(100, nullptr, false), EBluetoothError);
    // The same radio object has to notice the adapter's return; nothing is set up again in
    // between.
    World->SetAdapterPresent(true);
    EXPECT_NO_THROW(Radio().CurrentAdapter());
    EXPECT_EQ(Radio().ConnectionState(), TBluetoothConnectionState::Connected);
}

}  // namespace
}  // namespace pelorin::test
