// Exports called from inside the discovery callbacks, and starts and stops
// racing the radio's threads. Meant to run under the thread and address
// sanitizers as well.
#include <atomic>
#include <thread>
#include <vector>

#include "discovery_fixture.h"
#include "platform/bluetooth_le.h"

namespace pelorin::test {
namespace {

using Reentrancy = TDiscoveryTest;

bool RadioThreadsRunning() {
    return platform::TBluetoothLEManager::Current().HasRunningThreads();
}

// The last manager freed on one of the radio's own threads leaves the radio's
// threads to the host's next free on a thread of its own.
void ExpectTheNextFreeStopsTheRadio() {
    BLEmanager_free(BLEmanager_create());
    EXPECT_FALSE(RadioThreadsRunning());
}

// The most common host pattern: stop the run and connect to the device from
// inside the new-device callback.
struct TStopAndConnect {
    TPelorin* Manager = nullptr;
    std::atomic<bool> First{true};
    std::atomic<int> Ends{0};
    std::atomic<int> EndsInsideStop{-1};
    std::atomic<uint64_t> StopResult{2};
    std::atomic<uint64_t> ConnectResult{2};
    std::atomic<int> Services{0};
    TSignal Done;

    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
        auto& self = *static_cast<TStopAndConnect*>(ref);
        if (!self.First.exchange(false)) return;
        self.StopResult = BLEmanager_StopDiscovery(self.Manager);
        self.EndsInsideStop = self.Ends.load();
        BLEdevice_AssignOnServicesDiscovered(d->DevRef, &OnServices);
        self.ConnectResult = BLEdevice_Connect(d->DevRef, &self);
        self.Done.Notify();
    }
    static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec, uint64_t) {
        ++static_cast<TStopAndConnect*>(ref)->Ends;
    }
    static void PELORIN_CALL OnServices(void* devref, TServicesList sl) {
        if (sl != nullptr) ++static_cast<TStopAndConnect*>(devref)->Services;
    }
};

TEST_F(Reentrancy, StopAndConnectInsideTheNewDeviceCallback) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 1);
    PelorinSim_AddService(p, "180F");
    PelorinSim_AddPeripheral("0000000000C2", "Beta", -40, 1);
    TStopAndConnect host;
    host.Manager = Manager;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TStopAndConnect::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TStopAndConnect::OnEnd);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &host, Forever, nullptr), 1u);
    ASSERT_TRUE(host.Done.WaitFor(1));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(host.StopResult, 1u);
    EXPECT_EQ(host.EndsInsideStop, 1);
    EXPECT_EQ(host.ConnectResult, 1u);
    EXPECT_EQ(host.Ends, 1);
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(host.Ends, 1);
}

// Starts a new run from inside the end callback, `Restarts` times.
struct TRestartFromEnd {
    TPelorin* Manager = nullptr;
    bool Live = true;
    uint32_t TimeoutMs = 0;
    int Restarts = 0;
    std::atomic<int> Ends{0};
    std::atomic<int> Found{0};
    std::atomic<uint64_t> LastStart{2};
    std::atomic<uint64_t> FirstIdAfterRestart{0};
    TSignal EndSignal;

    uint64_t Start() const {
        return Live ? BLEmanager_StartDiscoveryLive(Manager, const_cast<TRestartFromEnd*>(this), TimeoutMs,
                                                    nullptr)
                    : BLEmanager_StartDiscoveryInBackground(Manager, const_cast<TRestartFromEnd*>(this),
                                                            TimeoutMs, nullptr);
    }
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec) { ++static_cast<TRestartFromEnd*>(ref)->Found; }
    static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec d, uint64_t count) {
        auto& self = *static_cast<TRestartFromEnd*>(ref);
        const int ends = ++self.Ends;
        if (ends <= self.Restarts) {
            self.LastStart = self.Start();
            // The array stays the callback's to read after the start freed
            // the devices it names.
            if (count > 0) self.FirstIdAfterRestart = d[0].ID;
        }
        self.EndSignal.Notify();
    }
};

TEST_F(Reentrancy, StartANewRunInsideTheEndCallbackOfATimedOutRun) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    TRestartFromEnd host;
    host.Manager = Manager;
    host.TimeoutMs = 0;
    host.Restarts = 3;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TRestartFromEnd::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TRestartFromEnd::OnEnd);
    ASSERT_EQ(host.Start(), 1u);
    ASSERT_TRUE(host.EndSignal.WaitFor(4));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(host.LastStart, 1u);
    EXPECT_EQ(host.Ends, 4);
}

TEST_F(Reentrancy, StartANewBackgroundRunInsideTheEndCallbackOfAStoppedRun) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    TRestartFromEnd host;
    host.Manager = Manager;
    host.Live = false;
    host.TimeoutMs = Forever;
    host.Restarts = 1;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TRestartFromEnd::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TRestartFromEnd::OnEnd);
    ASSERT_EQ(host.Start(), 1u);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(host.Ends, 1);
    EXPECT_EQ(host.LastStart, 1u);
    EXPECT_EQ(host.FirstIdAfterRestart, 0xC1u);
    // The run started inside the callback is running and reports at its stop.
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(host.Ends, 2);
    EXPECT_EQ(Manager->DeviceList().size(), 1u);
}

// Frees the manager from inside a callback, once, and counts the callbacks
// that come after the free returned (a callback already running on another
// thread when the free starts is waited for, and may still count as before).
struct TFreeInside {
    TPelorin* Manager = nullptr;
    std::atomic<bool> Freeing{false};
    std::atomic<bool> Freed{false};
    std::atomic<int> FoundAfterFree{0};
    std::atomic<int> EndsAfterFree{0};
    TSignal Done;

    void FreeOnce() {
        if (Freeing.exchange(true)) return;
        BLEmanager_free(Manager);
        Freed = true;
        Done.Notify();
    }
    static void PELORIN_CALL FreeOnFound(void* ref, PUE_dev_rec d) {
        auto& self = *static_cast<TFreeInside*>(ref);
        if (self.Freed) ++self.FoundAfterFree;
        if (self.Freeing) return;
        (void)BLEdevice_IsConnected(d->DevRef);
        self.FreeOnce();
    }
    static void PELORIN_CALL CountOnFound(void* ref, PUE_dev_rec) {
        if (static_cast<TFreeInside*>(ref)->Freed) ++static_cast<TFreeInside*>(ref)->FoundAfterFree;
    }
    static void PELORIN_CALL FreeOnEnd(void* ref, PUE_dev_rec, uint64_t) {
        auto& self = *static_cast<TFreeInside*>(ref);
        if (self.Freed) ++self.EndsAfterFree;
        self.FreeOnce();
    }
    static void PELORIN_CALL CountOnEnd(void* ref, PUE_dev_rec, uint64_t) {
        if (static_cast<TFreeInside*>(ref)->Freed) ++static_cast<TFreeInside*>(ref)->EndsAfterFree;
    }
};

TEST_F(Reentrancy, FreeTheManagerInsideTheNewDeviceCallback) {
    for (const char* id : {"0000000000C1", "0000000000C2", "0000000000C3", "0000000000C4"}) {
        PelorinSim_AddPeripheral(id, "Alpha", -40, 1);
    }
    TFreeInside host;
    host.Manager = Manager;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TFreeInside::FreeOnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TFreeInside::CountOnEnd);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &host, Forever, nullptr), 1u);
    ASSERT_TRUE(host.Done.WaitFor(1));
    Manager = nullptr;
    ASSERT_TRUE(Idle());
    EXPECT_EQ(host.FoundAfterFree, 0);
    EXPECT_EQ(host.EndsAfterFree, 0);
    ExpectTheNextFreeStopsTheRadio();
}

struct TFreeInEndCase {
    const char* Label;
    bool Live;
    bool ByStop;  // else by the time-out
};

class FreeInsideTheEndCallback : public TDiscoveryTest,
                                 public ::testing::WithParamInterface<TFreeInEndCase> {};

TEST_P(FreeInsideTheEndCallback, LeavesNothingBehind) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 1);
    TFreeInside host;
    host.Manager = Manager;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TFreeInside::CountOnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TFreeInside::FreeOnEnd);
    const uint32_t timeout = GetParam().ByStop ? Forever : 5;
    ASSERT_EQ(GetParam().Live ? BLEmanager_StartDiscoveryLive(Manager, &host, timeout, nullptr)
                              : BLEmanager_StartDiscoveryInBackground(Manager, &host, timeout, nullptr),
              1u);
    if (GetParam().ByStop) {
        ASSERT_TRUE(Idle());
        EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
        EXPECT_EQ(host.Done.Count(), 1);
        // The end ran on this thread: the radio stops once the stop returns.
        EXPECT_FALSE(RadioThreadsRunning());
    }
    ASSERT_TRUE(host.Done.WaitFor(1));
    Manager = nullptr;
    ASSERT_TRUE(Idle());
    EXPECT_EQ(host.FoundAfterFree, 0);
    EXPECT_EQ(host.EndsAfterFree, 0);
    if (!GetParam().ByStop) ExpectTheNextFreeStopsTheRadio();
}

INSTANTIATE_TEST_SUITE_P(Runs, FreeInsideTheEndCallback,
                         ::testing::Values(TFreeInEndCase{"LiveTimedOut", true, false},
                                           TFreeInEndCase{"LiveStopped", true, true},
                                           TFreeInEndCase{"BackgroundTimedOut", false, false},
                                           TFreeInEndCase{"BackgroundStopped", false, true}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(Reentrancy, AStopRacingTheTimeOutGivesExactlyOneEnd) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    constexpr int Runs = 100;
    for (int run = 0; run < Runs; ++run) {
        ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, uint32_t(run % 3), nullptr), 1u);
        ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
        ASSERT_TRUE(Host.EndSignal.WaitFor(run + 1)) << "run " << run;
    }
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.EndCount(), size_t(Runs));
}

// A host that touches the device in its new-device callback, while the test
// thread keeps starting new runs: a start must not free a device object that
// a callback on the advertisement thread is still using.
struct TTouchingHost {
    std::atomic<int> Found{0};
    std::atomic<uint64_t> IdSum{0};
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
        auto& self = *static_cast<TTouchingHost*>(ref);
        (void)BLEdevice_IsConnected(d->DevRef);
        self.IdSum += d->ID;
        ++self.Found;
    }
};

TEST_F(Reentrancy, StartsWhileTheAdvertisementThreadIsReportingDevices) {
    for (int i = 0; i < 8; ++i) {
        const std::string id = "0000000000D" + std::to_string(i);
        PelorinSim_AddPeripheral(id.c_str(), "Alpha", -40, 1);
    }
    TTouchingHost host;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TTouchingHost::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, nullptr);
    for (int run = 0; run < 50; ++run) {
        const int before = host.Found;
        ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &host, Forever, nullptr), 1u);
        ASSERT_TRUE(WaitUntil([&] { return host.Found > before; }));
    }
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
}

// A start on another thread while the new-device callback is running: the
// start waits for the callback, which may still use its device.
struct TBlockingHost {
    TSignal Entered;
    TSignal Release;
    std::atomic<bool> First{true};
    std::atomic<bool> DeviceStillUsable{false};
    std::atomic<int> Found{0};
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
        auto& self = *static_cast<TBlockingHost*>(ref);
        ++self.Found;
        if (!self.First.exchange(false)) return;
        self.Entered.Notify();
        self.Release.WaitFor(1);
        self.DeviceStillUsable = BLEdevice_IsConnected(d->DevRef) == 0 && d->ID == 0xC1;
    }
};

// Two callbacks of one manager at once on two threads: the new-device
// callback on the advertisement thread and the end callback of the run that
// is timing out, on its timer thread. Each waits until the other has been
// entered, then both start a new run, or both free the manager: neither
// waits for the other, and both return.
enum class TBothCall { Start, Free };

struct TBothCase {
    const char* Label;
    TBothCall Call;
};

struct TTwoCallbacks {
    TPelorin* Manager = nullptr;
    TBothCall Call = TBothCall::Start;
    std::atomic<bool> FirstFound{true};
    TSignal FoundEntered, EndEntered, FoundDone, EndDone;
    std::atomic<uint64_t> FoundStart{2}, EndStart{2};

    uint64_t Act() {
        if (Call == TBothCall::Free) {
            BLEmanager_free(Manager);
            return 1;
        }
        return BLEmanager_StartDiscoveryInBackground(Manager, nullptr, Forever, nullptr);
    }
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec) {
        auto& self = *static_cast<TTwoCallbacks*>(ref);
        if (!self.FirstFound.exchange(false)) return;
        self.FoundEntered.Notify();
        if (!self.EndEntered.WaitFor(1)) return;
        self.FoundStart = self.Act();
        self.FoundDone.Notify();
    }
    static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec, uint64_t) {
        auto& self = *static_cast<TTwoCallbacks*>(ref);
        self.EndEntered.Notify();
        if (!self.FoundEntered.WaitFor(1)) return;
        self.EndStart = self.Act();
        self.EndDone.Notify();
    }
};

class TwoCallbacksOfOneManager : public TDiscoveryTest, public ::testing::WithParamInterface<TBothCase> {};

TEST_P(TwoCallbacksOfOneManager, BothCallAndNeitherWaitsForTheOther) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    TTwoCallbacks host;
    host.Manager = Manager;
    host.Call = GetParam().Call;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TTwoCallbacks::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TTwoCallbacks::OnEnd);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &host, 30, nullptr), 1u);
    ASSERT_TRUE(host.FoundDone.WaitFor(1)) << "the new-device callback did not return";
    ASSERT_TRUE(host.EndDone.WaitFor(1)) << "the end callback did not return";
    EXPECT_EQ(host.FoundStart, 1u);
    EXPECT_EQ(host.EndStart, 1u);
    ASSERT_TRUE(Idle());
    if (GetParam().Call == TBothCall::Free) {
        Manager = nullptr;
        ExpectTheNextFreeStopsTheRadio();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, TwoCallbacksOfOneManager,
                         ::testing::Values(TBothCase{"Start", TBothCall::Start},
                                           TBothCase{"Free", TBothCall::Free}),
                         [](const auto& info) { return std::string(info.param.Label); });

// A start, a stop or a free on another thread while the new-device callback
// runs: the call returns only after the callback, which may still use its
// device; no new-device callback runs once it has returned.
enum class TOtherThreadCall { Start, Stop, Free };

struct TWaitCase {
    const char* Label;
    TOtherThreadCall Call;
};

class WaitsForTheRunningNewDeviceCallback : public TDiscoveryTest,
                                            public ::testing::WithParamInterface<TWaitCase> {};

TEST_P(WaitsForTheRunningNewDeviceCallback, OnAnotherThread) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 1);
    PelorinSim_AddPeripheral("0000000000C2", "Beta", -40, 1);
    TBlockingHost host;
    BLEmanager_AssignOnNewDeviceFound(Manager, &TBlockingHost::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, nullptr);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &host, Forever, nullptr), 1u);
    ASSERT_TRUE(host.Entered.WaitFor(1));
    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    std::thread other([&] {
        calling = true;
        switch (GetParam().Call) {
            case TOtherThreadCall::Start:
                EXPECT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, nullptr, Forever, nullptr), 1u);
                break;
            case TOtherThreadCall::Stop:
                EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
                break;
            case TOtherThreadCall::Free:
                BLEmanager_free(Manager);
                break;
        }
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return calling.load(); }));
    EXPECT_FALSE(returned);
    host.Release.Notify();
    other.join();
    EXPECT_TRUE(host.DeviceStillUsable);
    if (GetParam().Call == TOtherThreadCall::Free) Manager = nullptr;
    const int found = host.Found;
    ASSERT_TRUE(Idle());
    EXPECT_EQ(host.Found, found);
}

INSTANTIATE_TEST_SUITE_P(Calls, WaitsForTheRunningNewDeviceCallback,
                         ::testing::Values(TWaitCase{"Start", TOtherThreadCall::Start},
                                           TWaitCase{"Stop", TOtherThreadCall::Stop},
                                           TWaitCase{"Free", TOtherThreadCall::Free}),
                         [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace pelorin::test
