// Hostile input, as tables: stale and freed handles, null pointers, absurd
// counts, filter buffers without a zero unit, broken and overlong names from
// the air, identifiers that are not addresses, and service tables with more
// positions than a ServChar holds, descriptor indexes beyond the list. Every case answers as the host header
// says (false, or nothing) and leaves the library working.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelorin64.h"
#include "pelorin64_sim.h"
#include "support/sim_fixture.h"
#include "support/uestring.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

// Passed as the duration of runs that a test ends itself with BLEmanager_StopDiscovery, so no run
// can end on its own between the start and the checks.
constexpr uint32_t Forever = 0xFFFFFFFFu;
// Service 0, characteristic 0 of what AddGattPeripheral builds: it can be read and can notify, and
// it carries the descriptors. Writable is its neighbour at index 1, which can only be written.
// Both constants hold only while AddGattPeripheral adds the two in that order.
constexpr uint16_t Notifying = PELORIN_SERVCHAR(0, 0);
constexpr uint16_t Writable = PELORIN_SERVCHAR(0, 1);

// A host that records what reaches it.
struct TRecorder {
    // Guards the vectors and Services, which callbacks fill while the test's own thread may read
    // them. The two counters are atomic instead, so tests compare them without taking the lock.
    std::mutex Mutex;
    std::vector<TUE_dev_rec> Found;  // copies, live and background
    std::atomic<int> Ends{0};
    std::atomic<int> DeviceCalls{0};  // any device callback
    // Grows together with Values, one entry in each per value callback, so the same index in both
    // describes the same call.
    std::vector<uint16_t> ValueServChars;
    std::vector<std::vector<uint8_t>> Values;
    // Only the pointer is kept, not a copy of the list: it is whatever the latest services
    // callback handed over.
    TServicesList Services = nullptr;

    std::vector<TUE_dev_rec> Copy() {
        std::lock_guard lock(Mutex);
        return Found;
    }
};
// The callbacks reach the recorder through this pointer and ignore their own reference argument.
// That lets tests pass null as the reference, for instance to BLEdevice_Connect, and still have
// the calls counted.
TRecorder* Rec = nullptr;

void PELORIN_CALL OnFound(void*, PUE_dev_rec d) {
    std::lock_guard lock(Rec->Mutex);
    Rec->Found.push_back(*d);
}
// Appends the array of a finished run to the records that OnFound may already have stored. Ends
// rises only after the records are in place, so whoever sees the new count also finds the records.
void PELORIN_CALL OnEnd(void*, PUE_dev_rec d, uint64_t count) {
    {
        std::lock_guard lock(Rec->Mutex);
        for (uint64_t i = 0; i < count; ++i) Rec->Found.push_back(d[i]);
    }
    ++Rec->Ends;
}
void PELORIN_CALL AnyLink(void*) {
    ++Rec->DeviceCalls;
}
void PELORIN_CALL OnServices(void*, TServicesList sl) {
    ++Rec->DeviceCalls;
    std::lock_guard lock(Rec->Mutex);
    Rec->Services = sl;
}
// Serves reads and notifications alike. The bytes are copied, so Values can be checked after the
// callback has returned. The status byte is not recorded.
void PELORIN_CALL OnValue(void*, uint16_t sc, uint8_t, const uint8_t* val, uint64_t cnt) {
    ++Rec->DeviceCalls;
    std::lock_guard lock(Rec->Mutex);
    Rec->ValueServChars.push_back(sc);
    Rec->Values.emplace_back(val, val + cnt);
}
void PELORIN_CALL AnyAnswer(void*, uint16_t, uint8_t) {
    ++Rec->DeviceCalls;
}
void PELORIN_CALL AnyDescriptorRead(void*, uint16_t, uint64_t, uint8_t, const uint8_t*, uint64_t) {
    ++Rec->DeviceCalls;
}
void PELORIN_CALL AnyDescriptorWrite(void*, uint16_t, uint64_t, uint8_t) {
    ++Rec->DeviceCalls;
}

// Each callback assigned here raises DeviceCalls, so a test can take that one counter before an
// operation and compare it afterwards to show that no callback of any kind was made.
void AssignAll(TSharedBLEdevice* d) {
    BLEdevice_AssignOnConnect(d, &AnyLink);
    BLEdevice_AssignOnDisconnect(d, &AnyLink);
    BLEdevice_AssignOnServicesDiscovered(d, &OnServices);
    BLEdevice_AssignOnRead(d, &OnValue);
    BLEdevice_AssignOnNotify(d, &OnValue);
    BLEdevice_AssignOnWrite(d, &AnyAnswer);
    BLEdevice_AssignOnSubscribe(d, &AnyAnswer);
    BLEdevice_AssignOnUnsubscribe(d, &AnyAnswer);
    BLEdevice_AssignOnDescriptorRead(d, &AnyDescriptorRead);
    BLEdevice_AssignOnDescriptorWrite(d, &AnyDescriptorWrite);
}

// Fixture of all the tests below: a simulated world with the peripheral Alpha, one manager, and a
// recorder that the callbacks write to. Discover is the base of the helpers. FindAlpha calls it,
// ConnectedAlpha calls FindAlpha, and StillWorks calls ConnectedAlpha, so each of them starts a
// new run on Manager and ends the life of device handles from the run before.
class Hostile : public TSimFixture {
   protected:
    void SetUp() override {
        TSimFixture::SetUp();
        // Set before the callbacks are assigned, since they dereference Rec without a test for
        // null.
        Rec = &Recorder;
        Alpha = AddGattPeripheral("0000000000C1", "Alpha");
        Manager = BLEmanager_create();
        ASSERT_NE(Manager, nullptr);
        BLEmanager_AssignOnNewDeviceFound(Manager, &OnFound);
        BLEmanager_AssignOnDiscoveryEnd(Manager, &OnEnd);
    }
    void TearDown() override {
        // The manager goes first, while the simulated world still stands, and Rec is cleared last,
        // so a callback made during either step still finds the recorder.
        BLEmanager_free(Manager);
        TSimFixture::TearDown();
        Rec = nullptr;
    }

   public:
    // Returns the simulator's index of the peripheral, which the PelorinSim calls take; the
    // library knows the same device by the identifier, so "0000000000C1" is found as 0xC1. The
    // members from here on are public because the lambdas of StaleCases use them from outside the
    // class.
    static int AddGattPeripheral(const char* id, const char* name) {
        const int p = PelorinSim_AddPeripheral(id, name, -40, 0);
        PelorinSim_AddService(p, "180F");
        PelorinSim_AddCharacteristic(p, 0, "2A19", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, 1);
        PelorinSim_AddCharacteristic(p, 0, "2A06", PELORIN_PROP_WRITE, 0);
        // The level's descriptors: 0 configuration, 1 user description.
        PelorinSim_AddDescriptor(p, 0, 0, "2901", reinterpret_cast<const uint8_t*>("Level"), 5);
        // StillWorks and the address test expect exactly this value from a read, so a change here
        // must be made there too.
        const uint8_t level = 42;
        PelorinSim_SetValue(p, 0, 0, &level, 1);
        return p;
    }

    // A background run over the whole world, stopped once the radio is idle:
    // the records of every device that passed `filter`.
    std::vector<TUE_dev_rec> Discover(const void* filter = nullptr) {
        {
            // Emptied before the start, so that what Copy returns at the end belongs to this run
            // alone.
            std::lock_guard lock(Recorder.Mutex);
            Recorder.Found.clear();
        }
        // Taken before the start, because a test may run several discoveries: the check below asks
        // for exactly one more end, not for a total.
        const int ends = Recorder.Ends;
        EXPECT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Recorder, Forever,
                                                        static_cast<const uint16_t*>(filter)),
                  1u);
        EXPECT_TRUE(WaitIdle());
        // The end callback is expected to have been made by the time this returns, as the count is
        // compared and the records are copied with no further wait. The DevRef handles in the
        // result stay usable only until the next start on this manager.
        EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
        EXPECT_EQ(Recorder.Ends, ends + 1);
        return Recorder.Copy();
    }
    // Runs a full discovery of its own, so a device handle obtained earlier from the same manager
    // is dead once this returns. If Alpha is missing, the test is marked as failed and the caller
    // gets null.
    TSharedBLEdevice* FindAlpha() {
        for (const auto& r : Discover())
            if (r.ID == 0xC1) return r.DevRef;
        ADD_FAILURE() << "Alpha was not found";
        return nullptr;
    }
    TSharedBLEdevice* ConnectedAlpha() {
        // The callbacks are assigned before the connect, or the connect and services callbacks
        // could pass unrecorded. The wait after it lets them arrive before the caller takes its
        // own counts.
        TSharedBLEdevice* d = FindAlpha();
        AssignAll(d);
        EXPECT_EQ(BLEdevice_Connect(d, &Recorder), 1u);
        EXPECT_TRUE(WaitIdle());
        return d;
    }
    // The library still does its work: find, connect, read.
    void StillWorks() {
        // Discovers anew, so it belongs at the end of a test: device handles the test got from
        // Manager do not outlive this call.
        TSharedBLEdevice* d = ConnectedAlpha();
        ASSERT_NE(d, nullptr);
        // The test may have recorded values already, so the read is judged by one more entry
        // rather than by a total.
        const size_t before = Recorder.Values.size();
        ASSERT_EQ(BLEdevice_Read(d, Notifying), 1u);
        ASSERT_TRUE(WaitIdle());
        std::lock_guard lock(Recorder.Mutex);
        ASSERT_EQ(Recorder.Values.size(), before + 1);
        EXPECT_EQ(Recorder.Values.back(), std::vector<uint8_t>{42});
    }

    TRecorder Recorder;
    TPelorin* Manager = nullptr;
    int Alpha = -1;
};

// ---- handles that are not live ---------------------------------------------

// Every device export on one handle; the Boolean results or'ed together.
uint64_t EveryDeviceExport(TSharedBLEdevice* d) {
    // Covers requests that would succeed on a live, connected Alpha, so a zero result comes from
    // the handle and not from bad arguments.
    const uint8_t byte = 1;
    AssignAll(d);
    BLEdevice_AssignOnRead(d, nullptr);
    // The single bar evaluates all its operands, where a double bar would stop at the first true
    // one. One accepted call is enough to make the result nonzero, and GetDescriptors joins in as
    // 1 for any list that is not null.
    return BLEdevice_Connect(d, nullptr) | BLEdevice_Disconnect(d) | BLEdevice_IsConnected(d) |
           BLEdevice_Read(d, Notifying) | BLEdevice_Read(d, PELORIN_SERVCHAR_NONE) |
           BLEdevice_Write(d, Writable, &byte, 1) | BLEdevice_Write(d, Writable, &byte, 0) |
           BLEdevice_Subscribe(d, Notifying) | BLEdevice_Unsubscribe(d, PELORIN_SERVCHAR_NONE) |
           uint64_t(BLEdevice_GetDescriptors(d, Notifying) != nullptr) |
           BLEdevice_ReadDescriptor(d, Notifying, 1) | BLEdevice_WriteDescriptor(d, Notifying, 1, &byte, 1);
}

// The counterpart for managers. It hands Rec over as the reference and tries both kinds of start,
// so a start that was wrongly accepted could show up in the recorder as well as in the result.
uint64_t EveryManagerExport(TPelorin* m) {
    BLEmanager_AssignOnNewDeviceFound(m, &OnFound);
    BLEmanager_AssignOnDiscoveryEnd(m, &OnEnd);
    TUEstring filter;
    FillUEstring(filter, u"Alpha");
    const uint64_t r = BLEmanager_StartDiscoveryLive(m, Rec, Forever, filter) |
                       BLEmanager_StartDiscoveryInBackground(m, Rec, 0, nullptr) |
                       BLEmanager_StopDiscovery(m) |
                       uint64_t(BLEmanager_DeviceFromAddress(m, 0xC1) != nullptr);
    BLEmanager_free(m);  // a second free does nothing
    return r;
}

// One way for a handle to become invalid. Kill runs inside the test body and may use the fixture's
// helpers; a manager it leaves in `other` is freed by the test afterwards.
struct TStaleCase {
    const char* Name;
    // Makes the handle dead; returns it.
    std::function<TSharedBLEdevice*(Hostile&, TPelorin*& other)> Kill;
};

// Refusing such handles mends what the bare null test left to the host: a
// freed object used again.
class StaleDevice : public Hostile, public ::testing::WithParamInterface<TStaleCase> {};

TEST_P(StaleDevice, IsRefusedLikeANullHandle) {
    TPelorin* other = nullptr;
    TSharedBLEdevice* stale = GetParam().Kill(*this, other);
    ASSERT_NE(stale, nullptr);
    // Callbacks still on their way from Kill must land before the counters are read, or they would
    // be blamed on the stale handle.
    ASSERT_TRUE(WaitIdle());
    const int calls = Recorder.DeviceCalls;
    // Counts writes to the characteristic that Writable names, the target of the one-byte write in
    // EveryDeviceExport. It shows a write that went out even if no callback followed.
    const int writes = PelorinSim_WriteCount(Alpha, 0, 1, 1);
    EXPECT_EQ(EveryDeviceExport(stale), 0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Recorder.DeviceCalls, calls) << "a stale handle made a callback";
    EXPECT_EQ(PelorinSim_WriteCount(Alpha, 0, 1, 1), writes) << "a stale handle reached the radio";
    BLEmanager_free(other);
    StillWorks();
}

const TStaleCase StaleCases[] = {
    {"FromTheRunBeforeALiveStart",
     [](Hostile& t, TPelorin*&) {
         // The handle is connected when the new run starts, so the start has to end a device in
         // use and not just an idle record.
         TSharedBLEdevice* d = t.ConnectedAlpha();
         TUEstring none;
         FillUEstring(none, u"NobodyHasThisName");
         // The start alone kills the handle. The stop answers 1, which shows that the run had
         // really begun.
         EXPECT_EQ(BLEmanager_StartDiscoveryLive(t.Manager, &t.Recorder, Forever, none), 1u);
         EXPECT_EQ(BLEmanager_StopDiscovery(t.Manager), 1u);
         return d;
     }},
    {"FromTheRunBeforeABackgroundStart",
     [](Hostile& t, TPelorin*&) {
         TSharedBLEdevice* d = t.ConnectedAlpha();
         // A filter no device passes: no new object can take the old address.
         TUEstring none;
         FillUEstring(none, u"NobodyHasThisName");
         // The result is not needed: the start inside Discover is what ends d.
         t.Discover(none);
         return d;
     }},
    {"OfAFreedManager",
     [](Hostile& t, TPelorin*& other) {
         // Found by a second manager, which is then freed.
         std::swap(t.Manager, other);
         t.Manager = BLEmanager_create();
         BLEmanager_AssignOnNewDeviceFound(t.Manager, &OnFound);
         BLEmanager_AssignOnDiscoveryEnd(t.Manager, &OnEnd);
         TSharedBLEdevice* d = t.ConnectedAlpha();
         BLEmanager_free(t.Manager);
         // Gives the fixture its own manager back. `other` must then be null, or the test would
         // free the manager that StillWorks and TearDown still use.
         t.Manager = other;
         other = nullptr;
         return d;
     }},
    {"ThatWasNeverHandedOut",
     [](Hostile&, TPelorin*&) {
         // Static, so the address stays valid after the lambda returns. It points at readable zero
         // bytes that were never a device, so the refusal must come from the handle being unknown
         // and not from a failed memory access.
         static TUE_dev_rec not_a_device{};
         return reinterpret_cast<TSharedBLEdevice*>(&not_a_device);
     }},
};

// Names each test after its case. GoogleTest wants these names unique within the suite and made of
// letters, digits and underscores, which binds the Name fields in all the case tables.
INSTANTIATE_TEST_SUITE_P(Handles, StaleDevice, ::testing::ValuesIn(StaleCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Hostile, AFreedManagerIsRefusedLikeANullHandle) {
    TPelorin* freed = BLEmanager_create();
    ASSERT_NE(freed, nullptr);
    BLEmanager_free(freed);
    const int ends = Recorder.Ends;
    // One of the calls inside is a start with a live recorder, so the checks below also make sure
    // that no run ended and no record came in.
    EXPECT_EQ(EveryManagerExport(freed), 0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Recorder.Ends, ends);
    EXPECT_TRUE(Recorder.Copy().empty());
    // A device handle passed as a manager, and the reverse, are refused too.
    TSharedBLEdevice* d = FindAlpha();
    // d is live at this point, so the refusal shows that device and manager handles are told apart
    // and not merely looked up as known addresses.
    EXPECT_EQ(BLEmanager_StopDiscovery(reinterpret_cast<TPelorin*>(d)), 0u);
    EXPECT_EQ(BLEdevice_IsConnected(reinterpret_cast<TSharedBLEdevice*>(Manager)), 0u);
    StillWorks();
}

TEST_F(Hostile, FreeingAManagerTwiceFreesItOnce) {
    TPelorin* m = BLEmanager_create();
    ASSERT_NE(m, nullptr);
    BLEmanager_free(m);
    BLEmanager_free(m);  // the address sanitizer's run would report a double free
    StillWorks();
}

// ---- devices by address -------------------------------------------------------

TEST_F(Hostile, ADeviceFromItsAddressIsListedWithoutARunAndDiesWithTheNextStart) {
    // With Alpha silent no run can list it, so the record below can come only from the address.
    PelorinSim_SetAdvertising(Alpha, 0);
    // The name filter of the last start does not apply to an address.
    TUEstring none;
    FillUEstring(none, u"NobodyHasThisName");
    EXPECT_TRUE(Discover(none).empty());
    const PUE_dev_rec r = BLEmanager_DeviceFromAddress(Manager, 0xC1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ID, 0xC1u);
    EXPECT_EQ(UEText(r->name), u"Alpha");
    EXPECT_EQ(BLEmanager_DeviceFromAddress(Manager, 0xC1), r) << "a listed device answers its record";
    // Kept apart from the record, because the handle is tried again after the next start, when r
    // should no longer be read.
    TSharedBLEdevice* d = r->DevRef;
    AssignAll(d);
    ASSERT_EQ(BLEdevice_Connect(d, &Recorder), 1u);
    // Asked for directly after the connect, without waiting for the services callback: the read
    // must be accepted and its value still arrive.
    ASSERT_EQ(BLEdevice_Read(d, Notifying), 1u);
    ASSERT_TRUE(WaitIdle());
    {
        std::lock_guard lock(Recorder.Mutex);
        ASSERT_EQ(Recorder.Values.size(), 1u);
        EXPECT_EQ(Recorder.Values.back(), std::vector<uint8_t>{42});
    }
    // Like a discovered device's, its handle dies with the next start.
    EXPECT_TRUE(Discover(none).empty());
    // The run just ended listed nothing, yet its start was enough to end a handle that no run had
    // ever found.
    EXPECT_EQ(EveryDeviceExport(d), 0u);
    // StillWorks finds Alpha by a discovery, which needs it to advertise again.
    PelorinSim_SetAdvertising(Alpha, 1);
    StillWorks();
}

TEST_F(Hostile, ADeviceARunFoundAnswersItsRecordByAddress) {
    TSharedBLEdevice* d = FindAlpha();
    ASSERT_NE(d, nullptr);
    const PUE_dev_rec r = BLEmanager_DeviceFromAddress(Manager, 0xC1);
    ASSERT_NE(r, nullptr);
    // Both ways to the device lead to one object, so callbacks assigned through either handle are
    // the same ones.
    EXPECT_EQ(r->DevRef, d);
    // A second manager gets a device object of its own.
    TPelorin* other = BLEmanager_create();
    ASSERT_NE(other, nullptr);
    const PUE_dev_rec mine = BLEmanager_DeviceFromAddress(other, 0xC1);
    ASSERT_NE(mine, nullptr);
    // Copied out while the second manager lives, so that its record is not touched once that
    // manager is freed.
    TSharedBLEdevice* const theirs = mine->DevRef;
    EXPECT_NE(theirs, d);
    BLEmanager_free(other);
    EXPECT_EQ(EveryDeviceExport(theirs), 0u) << "it died with its manager";
    StillWorks();
}

class AddressNobodyHas : public Hostile, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(AddressNobodyHas, AnswersNull) {
    EXPECT_EQ(BLEmanager_DeviceFromAddress(Manager, GetParam()), nullptr);
    EXPECT_EQ(BLEmanager_DeviceFromAddress(nullptr, GetParam()), nullptr);
    StillWorks();
}

// No peripheral at it; Alpha's address with a bit above the 48 (which a cut
// to 48 bits would take for Alpha's); the largest value; zero.
INSTANTIATE_TEST_SUITE_P(Addresses, AddressNobodyHas,
                         ::testing::Values(uint64_t(0xC2), (uint64_t(1) << 48) | 0xC1, ~uint64_t(0),
                                           uint64_t(0)));

TEST_F(Hostile, AnAddressWithoutAnAdapterAnswersNull) {
    PelorinSim_SetAdapterPresent(0);
    EXPECT_EQ(BLEmanager_DeviceFromAddress(Manager, 0xC1), nullptr);
    // Must come before StillWorks, which needs the adapter for its discovery and connect.
    PelorinSim_SetAdapterPresent(1);
    StillWorks();
}

// ---- why it failed -------------------------------------------------------------

std::u16string FailureText(const TUE_failure_rec& r) {
    std::u16string text;
    // Ends at the first zero unit, or at the end of the array if there is none, so a text that
    // fills the record is still read within its bounds.
    for (uint16_t unit : r.Text) {
        if (unit == 0) break;
        text.push_back(char16_t(unit));
    }
    return text;
}

// One injected fault with the operation and the exact text the failure record must then hold. Run
// also checks what the failing call itself answers, since that differs from case to case.
struct TFailureCase {
    const char* Name;
    int Fault;
    uint64_t Operation;
    std::u16string Text;
    // Runs the operation the fault makes fail, on the connected Alpha.
    std::function<void(TSharedBLEdevice*)> Run;
};

class DeviceFailure : public Hostile, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(DeviceFailure, IsReadWithItsReasonAndKeptUntilTheNext) {
    const auto& c = GetParam();
    TSharedBLEdevice* d = ConnectedAlpha();
    ASSERT_NE(d, nullptr);
    TUE_failure_rec untouched;
    // A pattern no answer would leave by chance: comparing the whole record afterwards shows that
    // a false answer writes nothing to it.
    std::memset(&untouched, 0xAB, sizeof untouched);
    TUE_failure_rec r = untouched;
    EXPECT_EQ(BLEdevice_GetLastFailure(d, &r), 0u) << "nothing failed yet";
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    // Injected only after ConnectedAlpha has finished, so the fault meets the operation in Run and
    // not the connect before it. It has to be used up there, as the read further down must
    // succeed.
    ASSERT_EQ(PelorinSim_InjectFault(Alpha, c.Fault, 0, 1), 1);
    c.Run(d);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(BLEdevice_GetLastFailure(d, &r), 1u);
    EXPECT_EQ(r.Operation, c.Operation);
    EXPECT_EQ(FailureText(r), c.Text);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.AttError, 0u);
    // A success does not clear it; the callbacks' status bytes are as they were.
    ASSERT_EQ(BLEdevice_Read(d, Notifying), 1u);
    ASSERT_TRUE(WaitIdle());
    // Not initialised, so equal bytes in the comparison mean that the library fills the whole
    // record, and fills it the same way each time.
    TUE_failure_rec again;
    ASSERT_EQ(BLEdevice_GetLastFailure(d, &again), 1u);
    EXPECT_EQ(std::memcmp(&again, &r, sizeof r), 0);
}

// Failures come in two kinds. Read, Write and Subscribe are accepted with 1 and fail later, so the
// record can be relied on only after the wait. RequestNotIssued and Connect are refused by the
// call itself with 0. Both kinds must leave a record.
const TFailureCase FailureCases[] = {
    {"Read", PELORIN_SIM_FAULT_READ_FAILS, PELORIN_FAILED_READ, u"the virtual radio's fault: read-fails",
     [](TSharedBLEdevice* d) { EXPECT_EQ(BLEdevice_Read(d, Notifying), 1u); }},
    {"Write", PELORIN_SIM_FAULT_WRITE_FAILS, PELORIN_FAILED_WRITE, u"the virtual radio's fault: write-fails",
     [](TSharedBLEdevice* d) {
         const uint8_t byte = 7;
         EXPECT_EQ(BLEdevice_Write(d, Writable, &byte, 1), 1u);
     }},
    {"Subscribe", PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED, PELORIN_FAILED_SUBSCRIBE,
     u"the virtual radio's fault: subscribe-refused",
     [](TSharedBLEdevice* d) { EXPECT_EQ(BLEdevice_Subscribe(d, Notifying), 1u); }},
    {"RequestNotIssued", PELORIN_SIM_FAULT_REQUEST_RAISES, PELORIN_FAILED_READ,
     u"the request cannot be issued",
     [](TSharedBLEdevice* d) { EXPECT_EQ(BLEdevice_Read(d, Notifying), 0u); }},
    {"Connect", PELORIN_SIM_FAULT_UNREACHABLE, PELORIN_FAILED_CONNECT,
     u"the device cannot be reached (the virtual radio's fault: unreachable)",
     [](TSharedBLEdevice* d) {
         // Alpha is already connected and has to be let go before a connect can fail. The first
         // connect takes the fault; the second restores the link that the test's closing read
         // needs, and must leave the failure record as it was.
         EXPECT_EQ(BLEdevice_Disconnect(d), 1u);
         EXPECT_EQ(BLEdevice_Connect(d, Rec), 0u);
         EXPECT_EQ(BLEdevice_Connect(d, Rec), 1u);
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFailure, ::testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Hostile, AFailedStartIsReadOnTheManager) {
    TUE_failure_rec r;
    // Asked before the fault, so the record found afterwards must stem from the failed start.
    EXPECT_EQ(BLEmanager_GetLastFailure(Manager, &r), 0u);
    ASSERT_EQ(PelorinSim_InjectFault(-1, PELORIN_SIM_FAULT_SCAN_RAISES, 0, 1), 1);
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Recorder, Forever, nullptr), 0u);
    ASSERT_EQ(BLEmanager_GetLastFailure(Manager, &r), 1u);
    EXPECT_EQ(r.Operation, PELORIN_FAILED_START);
    EXPECT_EQ(FailureText(r), u"the scan cannot be started (the virtual radio's fault: scan-raises)");
    StillWorks();
}

TEST_F(Hostile, FailuresOfHandlesThatAreNotLiveOrWithoutARecordAnswerFalse) {
    TSharedBLEdevice* d = ConnectedAlpha();
    ASSERT_NE(d, nullptr);
    // Gives d a real failure first. Without it, the false answers for d below could simply mean
    // that nothing had failed yet.
    ASSERT_EQ(PelorinSim_InjectFault(Alpha, PELORIN_SIM_FAULT_READ_FAILS, 0, 1), 1);
    ASSERT_EQ(BLEdevice_Read(d, Notifying), 1u);
    ASSERT_TRUE(WaitIdle());
    TUE_failure_rec r;
    EXPECT_EQ(BLEdevice_GetLastFailure(d, nullptr), 0u);
    EXPECT_EQ(BLEdevice_GetLastFailure(nullptr, &r), 0u);
    EXPECT_EQ(BLEmanager_GetLastFailure(nullptr, &r), 0u);
    EXPECT_EQ(BLEmanager_GetLastFailure(Manager, nullptr), 0u);
    EXPECT_EQ(BLEdevice_GetLastFailure(reinterpret_cast<TSharedBLEdevice*>(Manager), &r), 0u);
    TPelorin* freed = BLEmanager_create();
    ASSERT_NE(freed, nullptr);
    BLEmanager_free(freed);
    EXPECT_EQ(BLEmanager_GetLastFailure(freed, &r), 0u);
    Discover();  // the next start: d dies
    EXPECT_EQ(BLEdevice_GetLastFailure(d, &r), 0u);
    StillWorks();
}

// ---- null pointers -----------------------------------------------------------

TEST_F(Hostile, NullPointersInEveryPointerArgument) {
    // The filter: no filter. The reference: no discovery callback.
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, nullptr, Forever, nullptr), 1u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_TRUE(Recorder.Copy().empty());
    EXPECT_EQ(Recorder.Ends, 0);
    // Callbacks switched off.
    BLEmanager_AssignOnNewDeviceFound(Manager, nullptr);
    BLEmanager_AssignOnDiscoveryEnd(Manager, nullptr);
    EXPECT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Recorder, Forever, nullptr), 1u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(Recorder.Ends, 0);
    // FindAlpha sees devices only through these two callbacks, so they must be back before it
    // runs.
    BLEmanager_AssignOnNewDeviceFound(Manager, &OnFound);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &OnEnd);

    // A null devref: callbacks get null. Null bytes: false, unless no byte is asked for.
    TSharedBLEdevice* d = FindAlpha();
    ASSERT_NE(d, nullptr);
    AssignAll(d);
    EXPECT_EQ(BLEdevice_Connect(d, nullptr), 1u);
    EXPECT_EQ(BLEdevice_Write(d, Writable, nullptr, 1), 0u);
    EXPECT_EQ(BLEdevice_Write(d, Writable, nullptr, uint64_t(1) << 63), 0u);
    EXPECT_EQ(BLEdevice_Write(d, Writable, nullptr, 0), 1u);
    // Lets the callbacks of the connect arrive before the counter is taken further down.
    ASSERT_TRUE(WaitIdle());
    // The refused writes sent nothing, and the empty one, though answered with 1, is not counted
    // by the radio either.
    EXPECT_EQ(PelorinSim_WriteCount(Alpha, 0, 1, 1), 0);
    // Every device callback switched off while a value arrives.
    for (auto assign : {+[](TSharedBLEdevice* x) { BLEdevice_AssignOnRead(x, nullptr); },
                        +[](TSharedBLEdevice* x) { BLEdevice_AssignOnNotify(x, nullptr); },
                        +[](TSharedBLEdevice* x) { BLEdevice_AssignOnWrite(x, nullptr); }})
        assign(d);
    // Taken after the callbacks were switched off. The read and the write that follow are accepted
    // and completed, so an unchanged counter means that the library skipped the null callbacks.
    const int calls = Recorder.DeviceCalls;
    const uint8_t byte = 1;
    EXPECT_EQ(BLEdevice_Read(d, Notifying), 1u);
    EXPECT_EQ(BLEdevice_Write(d, Writable, &byte, 1), 1u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Recorder.DeviceCalls, calls);
    StillWorks();
}

// ---- absurd write counts -----------------------------------------------------

class HugeWrite : public Hostile, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(HugeWrite, AnswersFalseWithoutReadingOrAllocating) {
    TSharedBLEdevice* d = ConnectedAlpha();
    ASSERT_NE(d, nullptr);
    // Taken once connected and idle; a refused write must not even produce a callback that reports
    // failure.
    const int calls = Recorder.DeviceCalls;
    // Far fewer bytes behind the pointer than the count claims: the library
    // must refuse the count before it reads a byte.
    const auto bytes = std::make_unique<uint8_t[]>(16);
    EXPECT_EQ(BLEdevice_Write(d, Writable, bytes.get(), GetParam()), 0u);
    EXPECT_EQ(BLEdevice_WriteDescriptor(d, Notifying, 1, bytes.get(), GetParam()), 0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(PelorinSim_WriteCount(Alpha, 0, 1, 1), 0);
    EXPECT_EQ(PelorinSim_DescriptorWriteCount(Alpha, 0, 0, 1), 0);
    EXPECT_EQ(Recorder.DeviceCalls, calls);
    StillWorks();
}

// 2^63, the largest count, and counts no attribute value can hold (a GATT
// value has at most 512 bytes).
INSTANTIATE_TEST_SUITE_P(Counts, HugeWrite,
                         ::testing::Values(uint64_t(1) << 63, ~uint64_t(0), uint64_t(1) << 32,
                                           uint64_t(1) << 20, uint64_t(513)));

// ---- descriptor indexes -----------------------------------------------------

class DescriptorIndex : public Hostile, public ::testing::WithParamInterface<uint64_t> {};

// A refusal must show in three places: the answer is 0, no callback comes, and the radio sees no
// descriptor write.
TEST_P(DescriptorIndex, BeyondTheListIsRefusedAndSendsNothing) {
    TSharedBLEdevice* d = ConnectedAlpha();
    ASSERT_NE(d, nullptr);
    // Fixes the valid indexes at 0 and 1, which is why the parameters start at 2. Less 2, the same
    // parameters start at 0 for Writable, whose list is empty, so even index 0 is refused there.
    ASSERT_EQ(PelorinArrayCount(BLEdevice_GetDescriptors(d, Notifying)), 2);
    const int calls = Recorder.DeviceCalls;
    const uint8_t byte = 1;
    EXPECT_EQ(BLEdevice_ReadDescriptor(d, Notifying, GetParam()), 0u);
    EXPECT_EQ(BLEdevice_WriteDescriptor(d, Notifying, GetParam(), &byte, 1), 0u);
    // Of a characteristic without descriptors, any index is beyond.
    EXPECT_EQ(BLEdevice_ReadDescriptor(d, Writable, GetParam() - 2), 0u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Recorder.DeviceCalls, calls);
    // Looks at descriptor 1 because that is where index 2^32 + 1 would land if it were cut to 32
    // bits.
    EXPECT_EQ(PelorinSim_DescriptorWriteCount(Alpha, 0, 0, 1), 0);
    StillWorks();
}

// The count, one past it, 2^32 + 1 (which a 32-bit cut would take for 1),
// 2^63 and the largest index.
INSTANTIATE_TEST_SUITE_P(Indexes, DescriptorIndex,
                         ::testing::Values(uint64_t(2), uint64_t(3), (uint64_t(1) << 32) + 1,
                                           uint64_t(1) << 63, ~uint64_t(0)));

TEST_F(Hostile, TheLongestAttributeValueIsWritten) {
    TSharedBLEdevice* d = ConnectedAlpha();
    ASSERT_NE(d, nullptr);
    // The accepted side of the limit whose refused side, 513, is among the HugeWrite counts.
    std::vector<uint8_t> bytes(512);
    // Runs from 0 to 255 twice, so a byte lost or moved inside the value shows up in the
    // comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    ASSERT_EQ(BLEdevice_Write(d, Writable, bytes.data(), bytes.size()), 1u);
    ASSERT_TRUE(WaitIdle());
    // Larger than the value, so the answer of 512 is the length really held and not the size of
    // this buffer.
    std::vector<uint8_t> held(600);
    ASSERT_EQ(PelorinSim_GetValue(Alpha, 0, 1, held.data(), held.size()), 512);
    held.resize(512);
    EXPECT_EQ(held, bytes);
}

// ---- filter buffers without a zero unit --------------------------------------

struct TFilterCase {
    const char* Name;
    std::u16string Text;  // 128 units, none zero
    bool AlphaPasses;
    bool BetaPasses;
};

class FilterWithoutZero : public Hostile, public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(FilterWithoutZero, AllUnitsCountAndNothingBeyondIsRead) {
    // Has no services, since it is only ever discovered and never connected to. It shows whether a
    // filter lets through a second device.
    PelorinSim_AddPeripheral("0000000000C2", "Beta", -40, 0);
    const TFilterCase& c = GetParam();
    ASSERT_EQ(c.Text.size(), 128u);
    ASSERT_EQ(std::count(c.Text.begin(), c.Text.end(), u'\0'), 0);
    // Exactly 256 bytes on the heap, one byte off alignment: a read past the
    // buffer is the address sanitizer's to report.
    auto storage = std::make_unique<unsigned char[]>(257);
    unsigned char* buffer = storage.get() + 1;
    std::memcpy(buffer, c.Text.data(), 256);
    std::vector<uint64_t> ids;
    for (const auto& r : Discover(buffer)) ids.push_back(r.ID);
    // Counts instead of merely looking for the identifier, so a device listed twice fails as well.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xC1u), c.AlphaPasses ? 1 : 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0xC2u), c.BetaPasses ? 1 : 0);
    StillWorks();
}

std::u16string Padded(std::u16string head, char16_t fill, std::u16string tail) {
    // Fills the middle so that the result has exactly 128 units: an empty head and "Alpha" get 123
    // fill units between them. Head and tail together must not exceed 128, as the unsigned
    // subtraction would wrap round to a huge count.
    head.append(128 - head.size() - tail.size(), fill);
    return head + tail;
}

// Commas separate fragments, and the blanks around a fragment do not count. 127 commas and a blank
// therefore hold no fragment and let everything pass, while "Alpha" followed by 123 times "x" is a
// single fragment that neither name contains.
const TFilterCase FilterCases[] = {
    {"FragmentInTheLastUnits", Padded(u"", u',', u"Alpha"), true, false},
    {"FragmentCutByTheEnd", Padded(u"", u' ', u"Bet"), false, true},  // "Bet" is in "Beta"
    {"OnlyCommasAndBlanks", Padded(u"", u',', u" "), true, true},
    {"OneFragmentOf128Units", Padded(u"Alpha", u'x', u""), false, false},
};

INSTANTIATE_TEST_SUITE_P(Buffers, FilterWithoutZero, ::testing::ValuesIn(FilterCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- names from the air ----------------------------------------------------

struct TNameCase {
    const char* Name;
    std::u16string Units;   // the advertised name
    std::u16string Filter;  // empty: none
    bool Passes;
    size_t Kept = 63;  // units of the name stored
};

class NameFromTheAir : public Hostile, public ::testing::WithParamInterface<TNameCase> {};

TEST_P(NameFromTheAir, IsStoredCutToItsFirst63Units) {
    const TNameCase& c = GetParam();
    // Added without a name, because the name is set below as raw UTF-16 units with an explicit
    // length, which can hold lone surrogates.
    const int p = PelorinSim_AddPeripheral("0000000000D1", nullptr, -40, 0);
    ASSERT_EQ(PelorinSim_SetNameUnits(p, reinterpret_cast<const uint16_t*>(c.Units.data()), c.Units.size()),
              1);
    TUEstring filter;
    FillUEstring(filter, c.Filter);
    const auto found = Discover(c.Filter.empty() ? nullptr : filter);
    const auto it =
        std::find_if(found.begin(), found.end(), [](const TUE_dev_rec& r) { return r.ID == 0xD1; });
    // The filter is matched against the full advertised name and not the stored one: "Needle"
    // begins at unit 9990 of its name and must be found, though only the first 63 units are kept.
    ASSERT_EQ(it != found.end(), c.Passes);
    if (c.Passes) {
        // Units as they came, cut by units (before a pair across the cut),
        // and a zero at unit 63 at the latest.
        const std::u16string stored = UEText(it->name);
        // For a name shorter than Kept, substr returns the whole name, so short cases need no
        // length of their own.
        EXPECT_EQ(stored, c.Units.substr(0, c.Kept));
        EXPECT_LE(stored.size(), 63u);
    }
    StillWorks();
}

// Repeats the unit and cuts the result to exactly `count` code units, which may split the last
// copy. The unit must not be empty, or the loop would never end.
std::u16string Repeat(std::u16string unit, size_t count) {
    std::u16string s;
    while (s.size() < count) s += unit;
    s.resize(count);
    return s;
}

// In PairStraddlingUnit63 the 62 letters put the high surrogate at index 62 and the low one at 63.
// A plain cut would keep half the pair, so 62 units are expected. When adding cases, mind that a
// \x escape takes in every hexadecimal digit after it, so the next character must not be one.
const TNameCase NameCases[] = {
    {"LoneHighSurrogate", u"Sensor\xD800X", u"", true},
    {"LoneLowSurrogate", std::u16string(u"\xDC00Sensor"), u"Sensor", true},
    {"SwappedPair", u"\xDC00\xD800", u"", true},
    {"PairStraddlingUnit63", Repeat(u"a", 62) + u"\xD83D\xDE00" + u"tail", u"tail", true, 62},
    {"TenThousandUnits", Repeat(u"Name", 10000), u"", true},
    {"TenThousandUnitsFragmentNearTheEnd", Repeat(u"x", 9990) + u"NeedleHere", u"Needle", true},
    {"TenThousandSurrogates", Repeat(u"\xD800", 10000), u"", true},
    {"TenThousandUnitsNotMatching", Repeat(u"y", 10000), u"Needle", false},
};

INSTANTIATE_TEST_SUITE_P(Names, NameFromTheAir, ::testing::ValuesIn(NameCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- identifiers ---------------------------------------------------------

struct TIdentifierCase {
    const char* Name;
    const char* Identifier;
    bool Listed;
    uint64_t ID;
};

class Identifier : public Hostile, public ::testing::WithParamInterface<TIdentifierCase> {};

TEST_P(Identifier, ThatIsNotHexadecimalIsSkipped) {
    const TIdentifierCase& c = GetParam();
    PelorinSim_AddPeripheral(c.Identifier, "Odd", -40, 0);
    // Keeps Alpha out of the result, so the number of records depends on the odd identifier alone.
    TUEstring filter;
    FillUEstring(filter, u"Odd");
    const auto found = Discover(filter);
    ASSERT_EQ(found.size(), c.Listed ? 1u : 0u);
    if (c.Listed) {
        EXPECT_EQ(found[0].ID, c.ID);
    }
    StillWorks();
}

// The value decides and not the number of digits. "1" and sixteen "F" need 65 bits and are
// skipped, while "0" and sixteen "F" fit into 64 and are listed with the largest identifier.
const TIdentifierCase IdentifierCases[] = {
    {"Colons", "A1:B2:C3:D4:E5:F6", false, 0},
    {"Dashes", "A1-B2-C3-D4-E5-F6", false, 0},
    {"Blank", "A1B2C3 D4E5F6", false, 0},
    {"LeadingBlank", " A1B2C3D4E5F6", false, 0},
    {"Minus", "-1", false, 0},
    {"Plus", "+1A", false, 0},
    {"HexPrefix", "0x1A", false, 0},
    {"NoDigits", "", false, 0},
    {"NotHex", "GHIJKL", false, 0},
    {"SeventeenDigitsAbove64Bits", "1FFFFFFFFFFFFFFFF", false, 0},
    {"SeventeenDigitsWithALeadingZero", "0FFFFFFFFFFFFFFFF", true, ~uint64_t(0)},
    {"SixteenDigits", "FFFFFFFFFFFFFFFF", true, ~uint64_t(0)},
    {"LowerCase", "a1b2c3d4e5f6", true, 0xA1B2C3D4E5F6u},
    {"OneDigit", "7", true, 7},
};

INSTANTIATE_TEST_SUITE_P(Texts, Identifier, ::testing::ValuesIn(IdentifierCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- tables wider than a ServChar ----------------------------------------

struct TWideCase {
    const char* Name;
    int Services;
    int Characteristics;           // in the last service
    bool CutNamesACharacteristic;  // the cut of the last position lies inside the lists
};

class WideTable : public Hostile, public ::testing::WithParamInterface<TWideCase> {};

// Positions above 255 keep their low eight bits: the request names the
// position 256 lower, and callbacks carry the cut ServChar.
TEST_P(WideTable, PositionsAbove255KeepTheirLowEightBits) {
    const TWideCase& c = GetParam();
    const int p = PelorinSim_AddPeripheral("0000000000E1", "Wide", -40, 0);
    // The 36 characters of a UUID in text form and the closing zero.
    char uuid[37];
    for (int s = 0; s < c.Services; ++s) {
        std::snprintf(uuid, sizeof uuid, "%08X-0000-1000-8000-00805F9B34FB", 0x10000 + s);
        ASSERT_EQ(PelorinSim_AddService(p, uuid), s);
        // Only the last service gets the wide list. In the case "Both" the other 299 have one
        // characteristic each, and the expected refusal rests on that.
        const int chars = s == c.Services - 1 ? c.Characteristics : 1;
        for (int k = 0; k < chars; ++k) {
            // Steps of 1000 per service keep the UUIDs distinct, as no service has more than 300
            // characteristics. The service UUIDs, from 0x10000 to at most 0x1012B, stay below this
            // range.
            std::snprintf(uuid, sizeof uuid, "%08X-0000-1000-8000-00805F9B34FB", 0x20000 + s * 1000 + k);
            ASSERT_EQ(PelorinSim_AddCharacteristic(p, s, uuid, PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, 1),
                      k);
            // Each value spells out its own position, low byte first, so a read tells which
            // characteristic answered. Service 299 gives 43 and 1, service 43 gives 43 and 0.
            const uint8_t value[4] = {uint8_t(s), uint8_t(s >> 8), uint8_t(k), uint8_t(k >> 8)};
            PelorinSim_SetValue(p, s, k, value, 4);
        }
    }
    TUEstring filter;
    FillUEstring(filter, u"Wide");
    const auto found = Discover(filter);
    ASSERT_EQ(found.size(), 1u);
    TSharedBLEdevice* d = found[0].DevRef;
    AssignAll(d);
    ASSERT_EQ(BLEdevice_Connect(d, &Recorder), 1u);
    ASSERT_TRUE(WaitIdle());
    TServicesList sl;
    {
        std::lock_guard lock(Recorder.Mutex);
        sl = Recorder.Services;
    }
    ASSERT_NE(sl, nullptr);
    // The lists show the table at its full width; the limit of 255 concerns the ServChar and not
    // the arrays.
    ASSERT_EQ(PelorinArrayCount(sl), c.Services);
    ASSERT_EQ(PelorinArrayCount(sl[c.Services - 1].Characteristics), c.Characteristics);

    // The last position of the table, as the host writes it.
    const int s = c.Services - 1, k = c.Characteristics - 1;
    // For 300 services this is (299, 0) cut to (43, 0), since 299 - 256 = 43; for 300
    // characteristics it is (0, 299) cut to (0, 43).
    const uint16_t cut = PELORIN_SERVCHAR(s, k);
    const size_t values = Recorder.Values.size();
    // In the case "Both", index 43 lies beyond the single characteristic of service 43, so the
    // read is refused and no value may follow.
    ASSERT_EQ(BLEdevice_Read(d, cut), c.CutNamesACharacteristic ? 1u : 0u);
    ASSERT_TRUE(WaitIdle());
    {
        std::lock_guard lock(Recorder.Mutex);
        ASSERT_EQ(Recorder.Values.size(), values + (c.CutNamesACharacteristic ? 1 : 0));
        if (c.CutNamesACharacteristic) {
            // The value of the position the cut names, and that ServChar.
            EXPECT_EQ(Recorder.Values.back(),
                      (std::vector<uint8_t>{uint8_t(s & 0xFF), 0, uint8_t(k & 0xFF), 0}));
            EXPECT_EQ(Recorder.ValueServChars.back(), cut);
        }
    }
    // Neither the cut position nor the refused read may cost the connection.
    EXPECT_EQ(BLEdevice_IsConnected(d), 1u);
    StillWorks();
}

const TWideCase WideCases[] = {
    {"ThreeHundredServices", 300, 1, true},
    {"ThreeHundredCharacteristics", 1, 300, true},
    // (299, 299) cuts to (43, 43): service 43 has one characteristic.
    {"Both", 300, 300, false},
};

INSTANTIATE_TEST_SUITE_P(Tables, WideTable, ::testing::ValuesIn(WideCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace pelorin::test
