// Live runs: each new device reported once, at once; the end without devices.
#include <atomic>
#include <thread>

#include "discovery_fixture.h"
#include "platform/radio_manager.h"

namespace pelorin::test {
namespace {

using LiveRun = TDiscoveryTest;

// The first advertisement and the burst of 50 come to at least 51 sightings of one device, which
// must give a single record.
TEST_F(LiveRun, ReportsARepeatingAdvertiserOnceWithItsFirstPassingRSSI) {
    const int p = PelorinSim_AddPeripheral("A1B2C3D4E5F6", "Sensor", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    // The strength changes only after the first report has arrived. Changed sooner, that report
    // could itself carry -70, and the check for -40 would not tell the first advertisement from a
    // later one.
    PelorinSim_SetRssi(p, -70);
    ASSERT_EQ(PelorinSim_AdvertiseBurst(p, 50), 1);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);

    const auto found = Host.FoundRecords();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].DevRef, nullptr);
    // The ID is the address text read as one hexadecimal number, so "A1B2C3D4E5F6" becomes
    // 0xA1B2C3D4E5F6.
    EXPECT_EQ(found[0].ID, 0xA1B2C3D4E5F6u);
    EXPECT_EQ(found[0].RSSI, -40);
    EXPECT_EQ(NameOf(found[0]), u"Sensor");
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].Null);
    EXPECT_EQ(ends[0].Count, 0u);
}

TEST_F(LiveRun, ReportsANameThatBecomesKnownLaterAtTheFirstPassingAdvertisement) {
    // The peripheral starts without a name, so its first advertisement cannot pass the non-empty
    // filter.
    const int p = PelorinSim_AddPeripheral("0000000000C1", nullptr, -40, 0);
    const THostFilter filter(u"Sensor");
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, filter.Data()), 1u);
    // Waiting for idle lets the nameless advertisement be handled first. A count of zero then
    // means it was turned down, not that it is still on its way.
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.FoundSignal.Count(), 0);

    // "MySensor" contains "Sensor" and passes. A device turned down earlier must not count as
    // already reported, or this advertisement would be dropped too. The new strength of -55 shows
    // which advertisement filled the record.
    PelorinSim_SetName(p, "MySensor");
    PelorinSim_SetRssi(p, -55);
    ASSERT_EQ(PelorinSim_Advertise(p), 1);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    // The new name passes the filter as well, so only the run's memory of the device prevents a
    // second report.
    PelorinSim_SetName(p, "Sensor renamed");
    ASSERT_EQ(PelorinSim_Advertise(p), 1);
    ASSERT_TRUE(Idle());

    const auto found = Host.FoundRecords();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].RSSI, -55);
    EXPECT_EQ(NameOf(found[0]), u"MySensor");
    // The record behind the handed-over pointer keeps the first name.
    EXPECT_EQ(NameOf(*Host.FoundPointers()[0]), u"MySensor");
}

TEST_F(LiveRun, WithANullRefListsDevicesButReportsNothing) {
    PelorinSim_AddPeripheral("0000000000C1", "Sensor", -40, 0);
    // The recorder's callbacks stay assigned and would use ref as a recorder, so calling either
    // with this null would go through a null pointer.
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, nullptr, Forever, nullptr), 1u);
    // No callback signals the sighting here, so the test polls the manager's own list instead.
    ASSERT_TRUE(WaitUntil([&] { return Manager->DeviceList().size() == 1; }));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.FoundSignal.Count(), 0);
    EXPECT_EQ(Host.EndCount(), 0u);
    EXPECT_TRUE(Manager->DeviceKnown(0xC1));
}

TEST_F(LiveRun, WithoutANewDeviceCallbackListsNothingAndStillEnds) {
    PelorinSim_AddPeripheral("0000000000C1", "Sensor", -40, 0);
    // SetUp assigned both callbacks; this removes one and leaves the end callback in place.
    BLEmanager_AssignOnNewDeviceFound(Manager, nullptr);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_TRUE(Manager->DeviceList().empty());
    EXPECT_EQ(Host.EndCount(), 1u);
}

TEST_F(LiveRun, WithoutAnEndCallbackReportsDevicesAndNoEnd) {
    PelorinSim_AddPeripheral("0000000000C1", "Sensor", -40, 0);
    BLEmanager_AssignOnDiscoveryEnd(Manager, nullptr);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    // The radio must be idle before the count is read, so that an end raised late on another
    // thread would be seen.
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.EndCount(), 0u);
}

TEST_F(LiveRun, StopEndsTheRunInsideTheCallAndLaterAdvertisementsAreIgnored) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Sensor", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    // The end is already recorded when the stop returns, without any wait, and it ran on the
    // calling thread. Together these show that the stop raises it itself.
    EXPECT_EQ(ends[0].Thread, std::this_thread::get_id());
    EXPECT_TRUE(ends[0].Null);

    // The first device could be held back merely because it was reported before. This one is new
    // to the manager, so only the ended run can keep it from being reported.
    const int q = PelorinSim_AddPeripheral("0000000000C2", "Sensor", -40, 0);
    PelorinSim_Advertise(p);
    PelorinSim_Advertise(q);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.FoundSignal.Count(), 1);
    EXPECT_EQ(Host.EndCount(), 1u);
}

TEST_F(LiveRun, StopWithoutARunAnswersTrueAndCallsNothing) {
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.EndCount(), 0u);
}

TEST_F(LiveRun, TimeOutZeroEndsTheRunAtOnceOnTheTimerThread) {
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, 0, nullptr), 1u);
    ASSERT_TRUE(Host.EndSignal.WaitFor(1));
    // The recorder notes the thread its end callback ran on. Here it must not be the test's
    // thread, so the start did not raise the end itself.
    EXPECT_NE(Host.Ends()[0].Thread, std::this_thread::get_id());
    // The run is over: a stop calls nothing more.
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.EndCount(), 1u);
}

// The time-out ends a run while one of its advertisements is between its
// run check and the handler (a window of a few instructions, held open by
// the radio's test hook until the end has been raised or waits for it): the
// device is reported before the end or not at all, never after it.
struct TEndRace {
    // The hook receives only the point it was reached from and no host pointer, so the state it
    // shares with the callbacks is static.
    static inline std::atomic<bool> Armed{false};
    static inline std::atomic<bool> Ended{false};
    static inline std::atomic<int> FoundAfterEnd{0};
    static inline TSignal EndRaised, EndWaits;

    static void Hook(platform::TRadioHookPoint point) {
        // The end has found the held advertisement in flight and is waiting for it. This signal
        // lets the advertisement go on; without it each would wait for the other until WaitUntil
        // gave up.
        if (point == platform::TRadioHookPoint::EndAwaitsAdvertisements) {
            EndWaits.Notify();
            return;
        }
        // The exchange lets only the first advertisement be held; later ones pass straight
        // through.
        if (!Armed.exchange(false)) return;
        WaitUntil([] { return EndRaised.Count() > 0 || EndWaits.Count() > 0; });
    }
    static void PELORIN_CALL OnFound(void*, PUE_dev_rec) {
        if (Ended.load()) ++FoundAfterEnd;
    }
    static void PELORIN_CALL OnEnd(void*, PUE_dev_rec, uint64_t) {
        // The flag is set before the signal. An advertisement released by EndRaised therefore
        // finds Ended true, and a report made from it is counted as late.
        Ended = true;
        EndRaised.Notify();
    }
};

TEST_F(LiveRun, NoNewDeviceCallbackComesAfterTheEndOfItsRun) {
    PelorinSim_AddPeripheral("0000000000C1", "Sensor", -40, 0);
    BLEmanager_AssignOnNewDeviceFound(Manager, &TEndRace::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TEndRace::OnEnd);
    // Armed goes up before the hook is set and the run started, so the run's first advertisement
    // is the one held.
    TEndRace::Armed = true;
    platform::SetRadioTestHook(&TEndRace::Hook);
    // The callbacks ignore their ref, but it must not be null, since a run with a null ref reports
    // nothing and the race would go untested.
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, 20, nullptr), 1u);
    ASSERT_TRUE(TEndRace::EndRaised.WaitFor(1));
    ASSERT_TRUE(Idle());
    platform::SetRadioTestHook(nullptr);
    // The hook clears Armed when it catches an advertisement. If it is still set, the race never
    // took place and a count of zero late reports would prove nothing.
    EXPECT_FALSE(TEndRace::Armed.load()) << "no advertisement reached the run check";
    EXPECT_EQ(TEndRace::FoundAfterEnd.load(), 0);
}

TEST_F(LiveRun, TimeOutAllOnesLastsUntilStopped) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Sensor", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    ASSERT_EQ(PelorinSim_AdvertiseBurst(p, 20), 1);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.EndCount(), 0u);
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(Host.EndCount(), 1u);
}

TEST_F(LiveRun, ASecondStartFreesTheFirstRunsDevices) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Sensor", -40, 0);
    PelorinSim_AddService(p, "180F");
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(1));
    TSharedBLEdevice* first = Host.FoundRecords()[0].DevRef;
    ASSERT_EQ(BLEdevice_Connect(first, nullptr), 1u);
    ASSERT_EQ(PelorinSim_IsLinked(p), 1);

    // Freeing the device object asks the radio to close its link.
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    // The start has freed the object behind first, so that pointer must not be used from here on.
    // The link is checked through the peripheral's index instead.
    EXPECT_EQ(PelorinSim_IsLinked(p), 0);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(2));
    const auto listed = Manager->DeviceList();
    ASSERT_EQ(listed.size(), 1u);
    // The new object is compared with the second report, not with first, because an allocator may
    // hand out a freed address again.
    EXPECT_EQ(listed[0], Host.FoundRecords()[1].DevRef);
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
}

TEST_F(LiveRun, AStartWhoseDeviceFailsToCloseFreesEveryDeviceAndLeavesTheRunAsItWas) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    PelorinSim_AddPeripheral("0000000000C2", "Beta", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Host.FoundSignal.WaitFor(2));
    // Only the first peripheral's disconnect is made to fail. The empty list below shows that one
    // failure stops neither device from being freed.
    ASSERT_EQ(PelorinSim_InjectFault(p, PELORIN_SIM_FAULT_DISCONNECT_RAISES, 0, 1), 1);

    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 0u);
    EXPECT_TRUE(Manager->DeviceList().empty());
    // The first run goes on with its handlers: its end still comes.
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(Host.EndCount(), 1u);
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    // The signal counts over the whole test: two reports from the first run and two from this one
    // make four.
    ASSERT_TRUE(Host.FoundSignal.WaitFor(4));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
}

TEST_F(LiveRun, AStartFailsWhenTheRadioRefusesTheScan) {
    ASSERT_EQ(PelorinSim_InjectFault(-1, PELORIN_SIM_FAULT_SCAN_RAISES, 0, 1), 1);
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 0u);
    // The same start now succeeds, so the refused one left nothing behind that blocks a new run.
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
}

}  // namespace
}  // namespace pelorin::test
