// Every export called from inside every callback type: a table of (callback
// type x export). Each call either works or answers false; none may deadlock
// or crash, and the library stays usable afterwards. The manager is freed,
// and a discovery start frees the device, from inside the device's own
// callbacks too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "pelorin64.h"
#include "pelorin64_sim.h"
#include "support/sim_fixture.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

// Runs one test case for each pair of callback type and export. The fixture builds a simulated
// peripheral and a manager, and points the global Host at the case's record, through which the
// callbacks find their case. Trigger arms the record just before the action that brings the chosen
// callback about; the callback goes through Fire, which disarms the record, runs CallExport once,
// stores the answer and signals the waiting test. The test then checks the answer and runs a
// further discovery where the manager still exists. Each phase runs under a deadline, because a
// deadlock could not otherwise be reported.
constexpr uint32_t Forever = 0xFFFFFFFFu;
// Bounds each WithinDeadline call separately, not the case as a whole: the export, the use
// afterwards and the teardown get 15 s each. The test waits half of it, 7.5 s, for the callback.
constexpr auto CaseDeadline = std::chrono::milliseconds(15000);
constexpr uint16_t Notifying = PELORIN_SERVCHAR(0, 0);
// Both constants depend on the order in which SetUp adds the characteristics: it asserts that
// service 0 gives index 0 to the first and index 1 to this one.
constexpr uint16_t Writable = PELORIN_SERVCHAR(0, 1);
constexpr uint64_t Description = 1;  // Notifying's user description, after its configuration descriptor

// The numeric values index CallbackNames, so a new enumerator needs a name at the same position, a
// branch in Trigger and an entry in the instantiation's value list.
enum class TCallback {
    NewDevice,           // advertisement thread
    EndOfStoppedRun,     // inside BLEmanager_StopDiscovery, on the host's thread
    EndOfTimedOutRun,    // the run's timer thread
    Connect,             // connection thread
    Disconnect,          // connection thread
    ServicesDiscovered,  // inside BLEdevice_Connect
    Read,                // completion worker
    Notify,              // delivery thread
    Write,               // completion worker
    Subscribe,           // inside BLEdevice_Subscribe
    Unsubscribe,         // inside BLEdevice_Unsubscribe
    DescriptorRead,      // completion worker
    DescriptorWrite,     // completion worker
};

// The numeric values index ExportNames. A new enumerator also needs a case in CallExport, which
// otherwise returns 2 and fails the result check, and an entry in the instantiation's value list.
enum class TExport {
    Create,
    Free,
    AssignOnNewDeviceFound,
    AssignOnDiscoveryEnd,
    StartDiscoveryLive,
    StartDiscoveryInBackground,
    StopDiscovery,
    AssignOnConnect,
    AssignOnDisconnect,
    AssignOnServicesDiscovered,
    AssignOnRead,
    AssignOnNotify,
    AssignOnWrite,
    AssignOnSubscribe,
    AssignOnUnsubscribe,
    DeviceConnect,
    DeviceDisconnect,
    IsConnected,
    DeviceRead,
    DeviceWrite,
    DeviceSubscribe,
    DeviceUnsubscribe,
    AssignOnDescriptorRead,
    AssignOnDescriptorWrite,
    GetDescriptors,
    ReadDescriptor,
    WriteDescriptor,
    DeviceFromAddress,
    DeviceLastFailure,
    ManagerLastFailure,
};

const char* const CallbackNames[] = {"NewDevice",      "EndOfStoppedRun", "EndOfTimedOutRun",
                                     "Connect",        "Disconnect",      "ServicesDiscovered",
                                     "Read",           "Notify",          "Write",
                                     "Subscribe",      "Unsubscribe",     "DescriptorRead",
                                     "DescriptorWrite"};
// Must stay in the order of TExport. The names need not match the enumerators: DeviceConnect is
// "Connect" here, distinct from "AssignOnConnect", so test names stay unique.
const char* const ExportNames[] = {"create",
                                   "free",
                                   "AssignOnNewDeviceFound",
                                   "AssignOnDiscoveryEnd",
                                   "StartDiscoveryLive",
                                   "StartDiscoveryInBackground",
                                   "StopDiscovery",
                                   "AssignOnConnect",
                                   "AssignOnDisconnect",
                                   "AssignOnServicesDiscovered",
                                   "AssignOnRead",
                                   "AssignOnNotify",
                                   "AssignOnWrite",
                                   "AssignOnSubscribe",
                                   "AssignOnUnsubscribe",
                                   "Connect",
                                   "Disconnect",
                                   "IsConnected",
                                   "Read",
                                   "Write",
                                   "Subscribe",
                                   "Unsubscribe",
                                   "AssignOnDescriptorRead",
                                   "AssignOnDescriptorWrite",
                                   "GetDescriptors",
                                   "ReadDescriptor",
                                   "WriteDescriptor",
                                   "DeviceFromAddress",
                                   "DeviceLastFailure",
                                   "ManagerLastFailure"};

// The host of one case.
struct THost {
    // Kind and Export need no atomics: SetUp writes them before the manager exists, and afterwards
    // the callback threads just read them.
    TCallback Kind{};
    TExport Export{};
    // Keeps its value after the manager is freed, because the test passes the old handle to
    // BLEmanager_StopDiscovery to check that it is refused.
    TPelorin* Manager = nullptr;
    // Written by OnFound on the library's thread and polled by the test. It stays null in a case
    // where OnFound has not run, and may hold the handle of a device that has since been freed.
    std::atomic<TSharedBLEdevice*> Device{nullptr};  // the device the run found
    // One-shot switch: while it is false the callbacks pass through without calling an export, so
    // connecting and subscribing in preparation do not use up the case.
    std::atomic<bool> Armed{false};
    std::atomic<int> Fired{0};
    // Starts at 2, outside the two permitted answers, so a case whose export never returned fails
    // the check for 0 or 1 instead of passing as false.
    std::atomic<uint64_t> Result{2};
    std::atomic<bool> ManagerFreed{false};
    // Set in Create cases alone; TearDown frees this second manager.
    std::atomic<TPelorin*> Created{nullptr};
    TSignal Returned;
};
// Callbacks reach the case through this pointer and ignore their reference arguments. They
// dereference it unchecked, so it must be set before a callback is assigned and stay set until the
// simulation is torn down.
THost* Host = nullptr;

void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d);
void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec d, uint64_t count);
void PELORIN_CALL OnConnect(void* devref);
void PELORIN_CALL OnDisconnect(void* devref);
void PELORIN_CALL OnServices(void* devref, TServicesList sl);
void PELORIN_CALL OnRead(void* devref, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt);
void PELORIN_CALL OnNotify(void* devref, uint16_t sc, uint8_t st, const uint8_t* val, uint64_t cnt);
void PELORIN_CALL OnWrite(void* devref, uint16_t sc, uint8_t st);
void PELORIN_CALL OnSubscribe(void* devref, uint16_t sc, uint8_t st);
void PELORIN_CALL OnUnsubscribe(void* devref, uint16_t sc, uint8_t st);
void PELORIN_CALL OnDescriptorRead(void* devref, uint16_t sc, uint64_t index, uint8_t st, const uint8_t* val,
                                   uint64_t cnt);
void PELORIN_CALL OnDescriptorWrite(void* devref, uint16_t sc, uint64_t index, uint8_t st);

// The export of the case, on the case's manager and on `device` (the one the
// callback names, else the one the run found).
uint64_t CallExport(THost& h, TSharedBLEdevice* device) {
    TPelorin* m = h.Manager;
    // End callbacks pass the first device of their list, or null for an empty one; device
    // callbacks pass null and rely on the stored handle. If both are null, the device exports are
    // called with null and must still answer 0 or 1.
    TSharedBLEdevice* d = device != nullptr ? device : h.Device.load();
    const uint8_t byte = 7;
    switch (h.Export) {
        case TExport::Create: {
            TPelorin* made = BLEmanager_create();
            h.Created.store(made);
            return made != nullptr ? 1 : 0;
        }
        case TExport::Free:
            // Set before the call, so no thread can see the manager gone while the flag still says
            // it exists. TearDown and the check afterwards use it to avoid a second free.
            h.ManagerFreed.store(true);
            BLEmanager_free(m);
            return 0;
        case TExport::AssignOnNewDeviceFound:
            // Exports without a result are counted as 0, so for them the case proves that the call
            // returned. This one also removes OnFound, which is why the test assigns it again
            // before its last discovery.
            BLEmanager_AssignOnNewDeviceFound(m, nullptr);
            return 0;
        case TExport::AssignOnDiscoveryEnd:
            BLEmanager_AssignOnDiscoveryEnd(m, nullptr);
            return 0;
        case TExport::StartDiscoveryLive:
            // Without a time-out the run is still going when the callback returns; the test's
            // later BLEmanager_StopDiscovery, or the free in TearDown, closes it.
            return BLEmanager_StartDiscoveryLive(m, &h, Forever, nullptr);
        case TExport::StartDiscoveryInBackground:
            return BLEmanager_StartDiscoveryInBackground(m, &h, Forever, nullptr);
        case TExport::StopDiscovery:
            return BLEmanager_StopDiscovery(m);
        case TExport::AssignOnConnect:
            BLEdevice_AssignOnConnect(d, nullptr);
            return 0;
        case TExport::AssignOnDisconnect:
            BLEdevice_AssignOnDisconnect(d, nullptr);
            return 0;
        case TExport::AssignOnServicesDiscovered:
            BLEdevice_AssignOnServicesDiscovered(d, nullptr);
            return 0;
        case TExport::AssignOnRead:
            BLEdevice_AssignOnRead(d, nullptr);
            return 0;
        case TExport::AssignOnNotify:
            BLEdevice_AssignOnNotify(d, nullptr);
            return 0;
        case TExport::AssignOnWrite:
            BLEdevice_AssignOnWrite(d, nullptr);
            return 0;
        case TExport::AssignOnSubscribe:
            BLEdevice_AssignOnSubscribe(d, nullptr);
            return 0;
        case TExport::AssignOnUnsubscribe:
            BLEdevice_AssignOnUnsubscribe(d, nullptr);
            return 0;
        case TExport::DeviceConnect:
            return BLEdevice_Connect(d, &h);
        case TExport::DeviceDisconnect:
            return BLEdevice_Disconnect(d);
        case TExport::IsConnected:
            return BLEdevice_IsConnected(d);
        case TExport::DeviceRead:
            return BLEdevice_Read(d, Notifying);
        case TExport::DeviceWrite:
            return BLEdevice_Write(d, Writable, &byte, 1);
        case TExport::DeviceSubscribe:
            return BLEdevice_Subscribe(d, Notifying);
        case TExport::DeviceUnsubscribe:
            return BLEdevice_Unsubscribe(d, Notifying);
        case TExport::AssignOnDescriptorRead:
            BLEdevice_AssignOnDescriptorRead(d, nullptr);
            return 0;
        case TExport::AssignOnDescriptorWrite:
            BLEdevice_AssignOnDescriptorWrite(d, nullptr);
            return 0;
        case TExport::GetDescriptors:
            // A pointer answer is reduced to 1 or 0 so that the same range check serves all
            // exports.
            return BLEdevice_GetDescriptors(d, Notifying) != nullptr ? 1 : 0;
        case TExport::ReadDescriptor:
            return BLEdevice_ReadDescriptor(d, Notifying, Description);
        case TExport::WriteDescriptor:
            return BLEdevice_WriteDescriptor(d, Notifying, Description, &byte, 1);
        case TExport::DeviceFromAddress:
            // This is the peripheral id "0000000000C1" from SetUp read as a hexadecimal number;
            // the two must be changed together.
            return BLEmanager_DeviceFromAddress(m, 0xC1) != nullptr ? 1 : 0;
        case TExport::DeviceLastFailure: {
            TUE_failure_rec reason;
            return BLEdevice_GetLastFailure(d, &reason);
        }
        case TExport::ManagerLastFailure: {
            TUE_failure_rec reason;
            return BLEmanager_GetLastFailure(m, &reason);
        }
    }
    // Reached when the enumerator has no case above; 2 makes the result check fail.
    return 2;
}

// Runs the case's export at most once per arming, on whichever thread the callback came in on.
// Callbacks of another kind leave the case armed, because the kind is compared before the
// exchange.
void Fire(TCallback kind, TSharedBLEdevice* device) {
    THost& h = *Host;
    // Disarming comes before the export, since the export may raise the same callback again. With
    // Subscribe inside Subscribe, the nested OnSubscribe finds Armed false and returns; otherwise
    // it would subscribe again without end.
    if (h.Kind != kind || !h.Armed.exchange(false)) return;
    ++h.Fired;
    // The answer is stored before the signal, so a test woken by Returned reads the export's
    // result and not the initial 2.
    h.Result.store(CallExport(h, device));
    h.Returned.Notify();
}

void PELORIN_CALL OnFound(void*, PUE_dev_rec d) {
    TSharedBLEdevice* none = nullptr;
    // The first device found is kept: the exchange succeeds only while Device is null. The test
    // stores null again before its last run so that a new find can be seen.
    Host->Device.compare_exchange_strong(none, d->DevRef);
    Fire(TCallback::NewDevice, d->DevRef);
}
void PELORIN_CALL OnEnd(void*, PUE_dev_rec d, uint64_t count) {
    // The list is read only when the count is above zero, so an empty run gives Fire a null
    // device.
    TSharedBLEdevice* found = count > 0 ? d[0].DevRef : nullptr;
    // Both end kinds share this function, so the case's own kind decides which one is reported. In
    // a Read case, for example, the stop in FindAndAssign reports EndOfTimedOutRun, which does not
    // match Read, and nothing fires.
    Fire(Host->Kind == TCallback::EndOfStoppedRun ? TCallback::EndOfStoppedRun : TCallback::EndOfTimedOutRun,
         found);
}
void PELORIN_CALL OnConnect(void*) {
    Fire(TCallback::Connect, nullptr);
}
void PELORIN_CALL OnDisconnect(void*) {
    Fire(TCallback::Disconnect, nullptr);
}
void PELORIN_CALL OnServices(void*, TServicesList) {
    Fire(TCallback::ServicesDiscovered, nullptr);
}
void PELORIN_CALL OnRead(void*, uint16_t, uint8_t, const uint8_t*, uint64_t) {
    Fire(TCallback::Read, nullptr);
}
void PELORIN_CALL OnNotify(void*, uint16_t, uint8_t, const uint8_t*, uint64_t) {
    Fire(TCallback::Notify, nullptr);
}
void PELORIN_CALL OnWrite(void*, uint16_t, uint8_t) {
    Fire(TCallback::Write, nullptr);
}
void PELORIN_CALL OnSubscribe(void*, uint16_t, uint8_t) {
    Fire(TCallback::Subscribe, nullptr);
}
void PELORIN_CALL OnUnsubscribe(void*, uint16_t, uint8_t) {
    Fire(TCallback::Unsubscribe, nullptr);
}
void PELORIN_CALL OnDescriptorRead(void*, uint16_t, uint64_t, uint8_t, const uint8_t*, uint64_t) {
    Fire(TCallback::DescriptorRead, nullptr);
}
void PELORIN_CALL OnDescriptorWrite(void*, uint16_t, uint64_t, uint8_t) {
    Fire(TCallback::DescriptorWrite, nullptr);
}

// Runs `body` on a thread of its own; a body still running at the deadline
// is a deadlock: reported, and the process ends (it cannot be taken back).
template <class TBody>
void WithinDeadline(const char* what, TBody body) {
    // The future of std::async waits for its thread when destroyed, so after a deadlock neither a
    // return nor an exception could leave this function.
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(CaseDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s still running after %lld ms\n", what,
                     static_cast<long long>(CaseDeadline.count()));
        std::fflush(stderr);
        // Ends the process without running destructors, which would wait for the stuck thread. It
        // need not flush streams either, hence the explicit flush before it.
        std::_Exit(1);
    }
    // Passes on an exception thrown by the body. A failed ASSERT inside the body just returns from
    // that lambda, so the calling code goes on.
    done.get();
}

using TCase = std::tuple<TCallback, TExport>;

// GoogleTest builds a new fixture object for each case, so State starts unarmed, with no device
// and a result of 2.
class ReentrancyMatrix : public TSimFixtureWith<::testing::TestWithParam<TCase>> {
   protected:
    void SetUp() override {
        TSimFixtureWith::SetUp();
        Peripheral = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
        ASSERT_EQ(PelorinSim_AddService(Peripheral, "180F"), 0);
        ASSERT_EQ(
            PelorinSim_AddCharacteristic(Peripheral, 0, "2A19", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, 1),
            0);
        // The expected answer 1 is the index that Writable names; the characteristic added before
        // it must have received 0.
        ASSERT_EQ(PelorinSim_AddCharacteristic(Peripheral, 0, "2A06", PELORIN_PROP_WRITE, 0), 1);
        const uint8_t level = 90;
        PelorinSim_SetValue(Peripheral, 0, 0, &level, 1);
        ASSERT_EQ(PelorinSim_AddDescriptor(Peripheral, 0, 0, "2901", &level, 1), int(Description));
        State.Kind = std::get<0>(GetParam());
        State.Export = std::get<1>(GetParam());
        // Must come before the callbacks are assigned, as they use Host without a null check.
        Host = &State;
        State.Manager = BLEmanager_create();
        ASSERT_NE(State.Manager, nullptr);
        BLEmanager_AssignOnNewDeviceFound(State.Manager, &OnFound);
        BLEmanager_AssignOnDiscoveryEnd(State.Manager, &OnEnd);
    }
    // Order matters: the managers go first, while the simulation still exists, then the
    // simulation, and Host last, because a callback may still arrive during the earlier steps.
    void TearDown() override {
        WithinDeadline("freeing the managers", [&] {
            if (!State.ManagerFreed) BLEmanager_free(State.Manager);
            // Null except in Create cases, so BLEmanager_free is also called with null here.
            BLEmanager_free(State.Created.load());
            // A last manager freed inside a callback on a radio thread leaves
            // that thread to be joined by the next free on a host thread, as
            // a host's next free would.
            BLEmanager_free(BLEmanager_create());
        });
        TSimFixtureWith::TearDown();
        Host = nullptr;
    }

    // A device found by a stopped live run, with every callback assigned.
    void FindAndAssign() {
        // The handle is still used after the stop; it is a later start or the free of the manager
        // that ends the device. Callbacks are assigned before any connect, because the services
        // callback runs inside BLEdevice_Connect and would otherwise be missed.
        THost& h = State;
        ASSERT_EQ(BLEmanager_StartDiscoveryLive(h.Manager, &h, Forever, nullptr), 1u);
        ASSERT_TRUE(WaitUntil([&] { return h.Device.load() != nullptr; }));
        ASSERT_EQ(BLEmanager_StopDiscovery(h.Manager), 1u);
        TSharedBLEdevice* d = h.Device.load();
        BLEdevice_AssignOnConnect(d, &OnConnect);
        BLEdevice_AssignOnDisconnect(d, &OnDisconnect);
        BLEdevice_AssignOnServicesDiscovered(d, &OnServices);
        BLEdevice_AssignOnRead(d, &OnRead);
        BLEdevice_AssignOnNotify(d, &OnNotify);
        BLEdevice_AssignOnWrite(d, &OnWrite);
        BLEdevice_AssignOnSubscribe(d, &OnSubscribe);
        BLEdevice_AssignOnUnsubscribe(d, &OnUnsubscribe);
        BLEdevice_AssignOnDescriptorRead(d, &OnDescriptorRead);
        BLEdevice_AssignOnDescriptorWrite(d, &OnDescriptorWrite);
    }
    // Prepares the link while the case is unarmed, then waits for idle. Without the wait, a late
    // callback from this preparation could use up the arming meant for the action that follows.
    void Connected(bool subscribed) {
        TSharedBLEdevice* d = State.Device.load();
        ASSERT_EQ(BLEdevice_Connect(d, &State), 1u);
        if (subscribed) {
            ASSERT_EQ(BLEdevice_Subscribe(d, Notifying), 1u);
        }
        ASSERT_TRUE(WaitIdle());
    }

    // Brings the case's callback about, with the case armed just before.
    void Trigger() {
        // The first switch serves the three discovery callbacks, which need no device beforehand.
        // The other ten kinds fall through to FindAndAssign and are handled by the second switch.
        THost& h = State;
        const uint8_t byte = 1;
        switch (h.Kind) {
            case TCallback::NewDevice:
                // Armed before the start, because the advertisement thread may report the device
                // before BLEmanager_StartDiscoveryLive returns.
                h.Armed = true;
                ASSERT_EQ(BLEmanager_StartDiscoveryLive(h.Manager, &h, Forever, nullptr), 1u);
                return;
            case TCallback::EndOfStoppedRun:
                ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(h.Manager, &h, Forever, nullptr), 1u);
                ASSERT_TRUE(WaitIdle());
                h.Armed = true;
                // The callback runs within this call, so the export works on a manager in the
                // middle of stopping. The stop must still answer 1, even when that export freed
                // the manager.
                EXPECT_EQ(BLEmanager_StopDiscovery(h.Manager), 1u);
                return;
            case TCallback::EndOfTimedOutRun:
                h.Armed = true;
                // A finite time-out of 30 replaces Forever so that the run ends by itself. Arming
                // comes first, since the end may arrive before the start has returned.
                ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(h.Manager, &h, 30, nullptr), 1u);
                return;
            default:
                break;
        }
        FindAndAssign();
        TSharedBLEdevice* d = h.Device.load();
        switch (h.Kind) {
            case TCallback::ServicesDiscovered:
                h.Armed = true;
                // The export runs before this connect has returned. The outer call is expected to
                // answer 1 whatever ran inside it, BLEdevice_Disconnect and BLEmanager_free
                // included.
                EXPECT_EQ(BLEdevice_Connect(d, &h), 1u);
                return;
            case TCallback::Connect:
                Connected(false);
                // The first connection is made unarmed. The link is then dropped and the events
                // are left to settle, so that the callback tested is the one raised by restoring
                // the link.
                PelorinSim_DropLink(Peripheral);
                ASSERT_TRUE(WaitIdle());
                h.Armed = true;
                PelorinSim_RestoreLink(Peripheral);
                return;
            case TCallback::Disconnect:
                Connected(false);
                h.Armed = true;
                PelorinSim_DropLink(Peripheral);
                return;
            case TCallback::Read:
                Connected(false);
                h.Armed = true;
                EXPECT_EQ(BLEdevice_Read(d, Notifying), 1u);
                return;
            case TCallback::Notify:
                // Subscribed first, so that the value sent below reaches the notify callback.
                Connected(true);
                h.Armed = true;
                EXPECT_EQ(PelorinSim_Notify(Peripheral, 0, 0, &byte, 1), 1);
                return;
            case TCallback::Write:
                Connected(false);
                h.Armed = true;
                EXPECT_EQ(BLEdevice_Write(d, Writable, &byte, 1), 1u);
                return;
            case TCallback::Subscribe:
                Connected(false);
                h.Armed = true;
                EXPECT_EQ(BLEdevice_Subscribe(d, Notifying), 1u);
                return;
            case TCallback::Unsubscribe:
                // Starts from an existing subscription so that there is one to end; the Subscribe
                // case above starts without one for the opposite reason.
                Connected(true);
                h.Armed = true;
                EXPECT_EQ(BLEdevice_Unsubscribe(d, Notifying), 1u);
                return;
            case TCallback::DescriptorRead:
                Connected(false);
                h.Armed = true;
                EXPECT_EQ(BLEdevice_ReadDescriptor(d, Notifying, Description), 1u);
                return;
            case TCallback::DescriptorWrite:
                Connected(false);
                h.Armed = true;
                EXPECT_EQ(BLEdevice_WriteDescriptor(d, Notifying, Description, &byte, 1), 1u);
                return;
            default:
                return;
        }
    }

    int Peripheral = -1;
    THost State;
};

TEST_P(ReentrancyMatrix, WorksOrAnswersFalseWithoutDeadlock) {
    THost& h = State;
    WithinDeadline("the callback's export", [&] {
        Trigger();
        // Half the deadline leaves time for an ordinary test failure with a message when the
        // callback never comes; running into the full 15 s would end the whole process.
        EXPECT_TRUE(h.Returned.WaitFor(1, CaseDeadline / 2))
            << "the callback never ran, or its export never returned";
        EXPECT_TRUE(WaitIdle());
    });
    // Checks that the callback came and that the export ran once, nested callbacks of the same
    // kind included.
    EXPECT_EQ(h.Fired.load(), 1);
    EXPECT_LE(h.Result.load(), 1u) << "a result other than 0 or 1";
    if (h.Export == TExport::Create) {
        EXPECT_NE(h.Created.load(), nullptr);
    }

    // The library is still usable: the manager (when the case did not free
    // it) stops and runs again; the device handle answers or is refused.
    WithinDeadline("using the library afterwards", [&] {
        // The handle may be null, live or freed by the export, for instance by a new discovery
        // start, so either answer is accepted and just the range is checked.
        EXPECT_LE(BLEdevice_IsConnected(h.Device.load()), 1u);
        if (h.ManagerFreed) {
            // Uses the old handle on purpose: a freed manager must be recognised and answer 0.
            // Nothing more can be run on it, so the phase ends here.
            EXPECT_EQ(BLEmanager_StopDiscovery(h.Manager), 0u) << "a freed manager was not refused";
            return;
        }
        // Expected to answer 1 whether or not a run is going. It closes a run left open by a
        // NewDevice case or by a start export, before the next one begins.
        EXPECT_EQ(BLEmanager_StopDiscovery(h.Manager), 1u);
        // Without this reset the wait below would succeed at once on the old handle, and OnFound
        // would not store the new one.
        h.Device.store(nullptr);
        BLEmanager_AssignOnNewDeviceFound(h.Manager, &OnFound);
        ASSERT_EQ(BLEmanager_StartDiscoveryLive(h.Manager, &h, Forever, nullptr), 1u);
        EXPECT_TRUE(WaitUntil([&] { return h.Device.load() != nullptr; }));
        EXPECT_EQ(BLEmanager_StopDiscovery(h.Manager), 1u);
        EXPECT_TRUE(WaitIdle());
    });
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    // For example, TCallback::Read is 6 and TExport::DeviceWrite is 19, which gives "Read_Write".
    // GoogleTest requires unique names made of letters, digits and underscores.
    return std::string(CallbackNames[int(std::get<0>(info.param))]) + "_" +
           ExportNames[int(std::get<1>(info.param))];
}

// Combines 13 callback kinds with 30 exports into 390 cases. The values are listed by hand, so an
// enumerator left out here is not tested and nothing reports it.
INSTANTIATE_TEST_SUITE_P(
    All, ReentrancyMatrix,
    ::testing::Combine(
        ::testing::Values(TCallback::NewDevice, TCallback::EndOfStoppedRun, TCallback::EndOfTimedOutRun,
                          TCallback::Connect, TCallback::Disconnect, TCallback::ServicesDiscovered,
                          TCallback::Read, TCallback::Notify, TCallback::Write, TCallback::Subscribe,
                          TCallback::Unsubscribe, TCallback::DescriptorRead, TCallback::DescriptorWrite),
        ::testing::Values(TExport::Create, TExport::Free, TExport::AssignOnNewDeviceFound,
                          TExport::AssignOnDiscoveryEnd, TExport::StartDiscoveryLive,
                          TExport::StartDiscoveryInBackground, TExport::StopDiscovery,
                          TExport::AssignOnConnect, TExport::AssignOnDisconnect,
                          TExport::AssignOnServicesDiscovered, TExport::AssignOnRead, TExport::AssignOnNotify,
                          TExport::AssignOnWrite, TExport::AssignOnSubscribe, TExport::AssignOnUnsubscribe,
                          TExport::DeviceConnect, TExport::DeviceDisconnect, TExport::IsConnected,
                          TExport::DeviceRead, TExport::DeviceWrite, TExport::DeviceSubscribe,
                          TExport::DeviceUnsubscribe, TExport::AssignOnDescriptorRead,
                          TExport::AssignOnDescriptorWrite, TExport::GetDescriptors, TExport::ReadDescriptor,
                          TExport::WriteDescriptor, TExport::DeviceFromAddress, TExport::DeviceLastFailure,
                          TExport::ManagerLastFailure)),
    CaseName);

}  // namespace
}  // namespace pelorin::test
