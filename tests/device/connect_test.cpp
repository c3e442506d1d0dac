// Connecting: the service table the host receives, discovery faults, and the
// connection state.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host_recorder.h"
#include "sim_device.h"
#include "support/device_test_api.h"
#include "support/uestring.h"

namespace pelorin::test {
namespace {

// Runs a simulated peripheral through the device API and checks what a connecting host gets: the
// return value, the service table, the callbacks and the device state. The fixture builds one
// known peripheral, wraps it as a device and registers a recorder, so the tests share fixed
// service indices. Two parameterised suites first make a good connection, let the simulator go
// idle and clear the recorder, then inject a fault or an event and compare the outcome with a
// table row. The remaining tests cover pair lookup, null devrefs, switched-off callbacks and a
// table that is replaced while a callback still reads it.
constexpr uint32_t ReadNotify = PELORIN_PROP_READ | PELORIN_PROP_NOTIFY;
constexpr uint32_t Writes = PELORIN_PROP_WRITE | PELORIN_PROP_WRITE_NO_RESPONSE;
const char* const CustomService = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const CustomChar = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";

// A heart-rate monitor: 180D {2A37 read+notify, 2A38 read}, 180F {2A19},
// a custom service without characteristics, a custom service {custom
// write+write-no-response}.
TSimPeripheral AddMonitor() {
    // The order of the Service calls fixes the table order, and tests index by it: 0 is 180D, 1 is
    // 180F, 2 is the service without characteristics, 3 is CustomService. Inserting a service
    // earlier would shift the hard-coded offsets and the expected pair 0x0300.
    TSimPeripheral p = TSimPeripheral::Add("A1B2C3D4E5F6", "monitor");
    const int hr = p.Service("180D");
    p.Characteristic(hr, "2A37", ReadNotify, true);
    p.Characteristic(hr, "2A38", PELORIN_PROP_READ);
    p.Characteristic(p.Service("180F"), "2A19", PELORIN_PROP_READ);
    p.Service("6E400009-B5A3-F393-E0A9-E50E24DCCA9E");
    p.Characteristic(p.Service(CustomService), CustomChar, Writes);
    return p;
}

// Reads a field by byte offset instead of through the struct, so a changed layout shows up as a
// wrong value. Copying with memcpy avoids alignment and aliasing trouble; T must be trivially
// copyable.
template <class T>
T At(const void* base, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + offset, sizeof v);
    return v;
}

// Leaves each test with a wrapped but unconnected device, so tests call BLEdevice_Connect
// themselves and can change callbacks or the peripheral beforehand.
class Connect : public TSimDeviceTest {
   protected:
    void SetUp() override {
        // The base set-up runs first, before the peripheral is added and wrapped.
        TSimDeviceTest::SetUp();
        Peripheral = AddMonitor();
        Device = Wrap(Peripheral);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null Device.
        ASSERT_NE(Device, nullptr);
        Host.Register(Device);
    }
    TSimPeripheral Peripheral;
    TSharedBLEdevice* Device = nullptr;
    TRecorder Host;
};

TEST_F(Connect, HostReadsTheTableThroughTheHeader) {
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    // The callback came on this thread, before Connect returned.
    const auto tables = Host.Of(TKind::Services);
    // Fatal, because tables[0] is indexed right after.
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].Thread, std::this_thread::get_id());
    EXPECT_TRUE(tables[0].ConnectedInside);
    const TServicesList sl = tables[0].Table;
    ASSERT_NE(sl, nullptr);
    ASSERT_EQ(PelorinArrayCount(sl), 4);

    // Walk the table with 280-byte strides and fixed offsets, as a host in
    // any language would.
    const auto services = Platform->Services();
    for (size_t i = 0; i < 4; ++i) {
        // A service entry holds the name at 0, the GUID at 256 and the characteristics pointer at
        // 272, which makes 280 bytes. Entry 3 therefore starts at byte 840.
        const void* entry = reinterpret_cast<const unsigned char*>(sl) + 280 * i;
        const TGUID uuid = At<TGUID>(entry, 256);
        const platform::TBluetoothUUID platform_uuid = (*services)[i]->UUID();
        EXPECT_EQ(std::memcmp(&uuid, &platform_uuid, 16), 0) << i;
        const std::u16string name = UEText(*static_cast<const TUEstring*>(entry));
        const std::u16string platform_name = (*services)[i]->UUIDName();
        // An empty platform name must arrive as the substitute text; any other name must arrive
        // unchanged.
        EXPECT_EQ(name, platform_name.empty() ? u"<noname service>" : platform_name) << i;
    }
    EXPECT_EQ(At<TGUID>(sl, 256).D1, 0x180Du);
    EXPECT_NE(UEText(sl[0].ServiceName), u"<noname service>");  // a standard service has a name
    EXPECT_EQ(UEText(sl[2].ServiceName), u"<noname service>");  // a custom one has none

    // The field at 272 is itself a pointer to a second counted array, so it is read as a pointer
    // value and then walked with its own offsets.
    const auto hr = At<TCharacteristicsList>(sl, 272);
    ASSERT_EQ(PelorinArrayCount(hr), 2);
    // A characteristic entry also takes 280 bytes: 64-bit properties at 0, name at 8, GUID at 264.
    // This is 2A37, created with ReadNotify.
    EXPECT_EQ(At<uint64_t>(hr, 0), 0x14u);
    EXPECT_EQ(At<TGUID>(hr, 264).D1, 0x2A37u);
    EXPECT_EQ(At<uint64_t>(hr, 280), uint64_t(PELORIN_PROP_READ));
    // The GUID of the second characteristic lies at 280 + 264 = 544.
    EXPECT_EQ(At<TGUID>(hr, 280 + 264).D1, 0x2A38u);
    EXPECT_NE(UEText(*reinterpret_cast<const TUEstring*>(reinterpret_cast<const unsigned char*>(hr) + 8)),
              u"");

    // A service without characteristics carries a null pointer, not an empty array;
    // PelorinArrayCount gives 0 for it, which the loops in other tests rely on.
    EXPECT_EQ(At<TCharacteristicsList>(sl, 280 * 2 + 272), nullptr);  // no characteristics
    const auto custom = At<TCharacteristicsList>(sl, 280 * 3 + 272);
    ASSERT_EQ(PelorinArrayCount(custom), 1);
    EXPECT_EQ(At<uint64_t>(custom, 0), 0x60u);
    EXPECT_EQ(custom[0].CharacteristicName[0], 0);  // unnamed: empty, no substitute

    // The callback got the very table the device keeps, not a copy.
    EXPECT_EQ(TDeviceTestApi::ServicesList(*Device), sl);
    EXPECT_TRUE(TDeviceTestApi::ServicesDiscovered(*Device));
    EXPECT_EQ(BLEdevice_IsConnected(Device), 1u);
}

// Looks up each service and characteristic GUID pair of the table and expects its own indices
// back. With this peripheral the pairs are (0,0), (0,1), (1,0) and (3,0); service 2 adds none
// because its inner loop runs zero times.
TEST_F(Connect, TablePairsMapBack) {
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    const TServicesList sl = TDeviceTestApi::ServicesList(*Device);
    for (int64_t i = 0; i < PelorinArrayCount(sl); ++i) {
        for (int64_t j = 0; j < PelorinArrayCount(sl[i].Characteristics); ++j) {
            EXPECT_EQ(TDeviceTestApi::GUIDsToPair(*Device, sl[i].servUUID, sl[i].Characteristics[j].CharGUID),
                      PELORIN_SERVCHAR(i, j));
        }
    }
}

// ---- discovery faults -----------------------------------------------------------

enum class TTable { Unchanged, Empty, Partial };

// One fault and what the second connection must then show. Result and Table are separate because a
// return of 1 does not imply a new table: no_event returns 1 and keeps the old one.
struct TFaultCase {
    const char* Label;
    int Fault;
    int Arg;
    uint64_t Result;
    TTable Table;
};

// GoogleTest prints the parameter through this operator when a case fails, so the message shows
// the label instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TFaultCase& c) {
    return os << c.Label;
}

class ConnectFault : public Connect, public ::testing::WithParamInterface<TFaultCase> {};

// Connects once successfully, then again with the fault set and a second recorder as devref. The
// second attempt must deliver no services callback in any row and must leave the connected state
// alone; the table depends on the row.
TEST_P(ConnectFault, LeavesStateAsTheFaultDictates) {
    const TFaultCase& c = GetParam();
    // A first, good connection: the state the fault must leave (or not).
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    // Lets outstanding callbacks of the first connection arrive before Host is cleared; a late one
    // would break the final check that Host saw nothing.
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    const TServicesList before = TDeviceTestApi::ServicesList(*Device);
    const bool connected_before = BLEdevice_IsConnected(Device) == 1;
    Host.Clear();

    Peripheral.Fault(c.Fault, 1, c.Arg);
    TRecorder second;
    second.Register(Device);
    EXPECT_EQ(BLEdevice_Connect(Device, &second), c.Result);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);

    EXPECT_EQ(second.Count(TKind::Services), 0);
    EXPECT_EQ(BLEdevice_IsConnected(Device) == 1, connected_before);
    switch (c.Table) {
        case TTable::Unchanged:
            // Compares pointers, so a rebuilt table with equal contents would fail too.
            EXPECT_EQ(TDeviceTestApi::ServicesList(*Device), before);
            EXPECT_TRUE(TDeviceTestApi::ServicesDiscovered(*Device));
            break;
        case TTable::Empty:
            EXPECT_EQ(TDeviceTestApi::ServicesList(*Device), nullptr);
            EXPECT_FALSE(TDeviceTestApi::ServicesDiscovered(*Device));
            break;
        case TTable::Partial: {
            const TServicesList sl = TDeviceTestApi::ServicesList(*Device);
            // Fatal, because entries up to sl[3] are read below. The array has its full length
            // even though filling stopped at service 1.
            ASSERT_EQ(PelorinArrayCount(sl), 4);
            EXPECT_EQ(PelorinArrayCount(sl[0].Characteristics), 2);  // built
            EXPECT_EQ(sl[1].Characteristics, nullptr);               // its fetch failed
            EXPECT_EQ(sl[3].servUUID.D1, 0u);                        // not reached
            EXPECT_EQ(sl[3].Characteristics, nullptr);
            EXPECT_FALSE(TDeviceTestApi::ServicesDiscovered(*Device));
            break;
        }
    }
    // devref is stored first, also when the discovery fails.
    if (PelorinSim_DropLink(Peripheral.Number) == 1) {
        // The disconnect must reach the recorder passed to the failed attempt. The check runs only
        // if the simulator reports that it dropped the link.
        EXPECT_TRUE(second.WaitFor(TKind::Disconnect));
    }
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    EXPECT_EQ(Host.Count(), 0);
}

// In the last row Arg 1 picks the service whose characteristics fetch fails: entry 0 keeps its 2
// characteristics, entry 1 has none and entry 3 stays zeroed. Labels become test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFault,
    ::testing::Values(TFaultCase{"unreachable", PELORIN_SIM_FAULT_UNREACHABLE, 0, 0, TTable::Unchanged},
                      TFaultCase{"no_event", PELORIN_SIM_FAULT_DISCOVERY_NO_EVENT, 0, 1, TTable::Unchanged},
                      TFaultCase{"empty_list", PELORIN_SIM_FAULT_DISCOVERY_EMPTY, 0, 1, TTable::Empty},
                      TFaultCase{"characteristics_fetch", PELORIN_SIM_FAULT_CHARACTERISTICS, 1, 0,
                                 TTable::Partial}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- connection state ------------------------------------------------------------

enum class TState { Unchanged, Empty, Rebuilt };

// One row of the connection-state table: from a connected device with a
// table, `Act` happens; then the state and the host's callbacks are checked.
struct TStateCase {
    const char* Label;
    // Receives the recorder as well, so a row can reconnect with it as devref or clear events that
    // its own preparation caused.
    std::function<void(TSharedBLEdevice*, const TSimPeripheral&, TRecorder&)> Act;
    bool Connected;
    // Kept apart from Table because the two can differ: after a dropped link the flag is false
    // while the old table stays in place.
    bool ServicesDiscovered;
    TState Table;
    int ConnectCallbacks;
    int DisconnectCallbacks;
    int ServicesCallbacks;
};

std::ostream& operator<<(std::ostream& os, const TStateCase& c) {
    return os << c.Label;
}

class ConnectionState : public Connect, public ::testing::WithParamInterface<TStateCase> {};

// Brings the device to a connected state with a table, runs the row's Act, waits for idle and then
// checks state, table, callback counts and callback threads.
TEST_P(ConnectionState, FollowsTheEvent) {
    const TStateCase& c = GetParam();
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    const TServicesList before = TDeviceTestApi::ServicesList(*Device);
    // Counted before Act because a reconnection may release the old table; afterwards `before` is
    // only compared as a pointer and not read.
    const int64_t services_before = PelorinArrayCount(before);
    Host.Clear();

    c.Act(Device, Peripheral, Host);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);

    EXPECT_EQ(BLEdevice_IsConnected(Device), c.Connected ? 1u : 0u);
    EXPECT_EQ(TDeviceTestApi::ServicesDiscovered(*Device), c.ServicesDiscovered);
    switch (c.Table) {
        case TState::Unchanged:
            EXPECT_EQ(TDeviceTestApi::ServicesList(*Device), before);
            break;
        case TState::Empty:
            EXPECT_EQ(TDeviceTestApi::ServicesList(*Device), nullptr);
            break;
        case TState::Rebuilt:
            // Act added a service to the peripheral: the new table shows it.
            EXPECT_EQ(PelorinArrayCount(TDeviceTestApi::ServicesList(*Device)), services_before + 1);
            ASSERT_EQ(Host.Count(TKind::Services), 1);
            EXPECT_EQ(Host.Of(TKind::Services)[0].Table, TDeviceTestApi::ServicesList(*Device));
            break;
    }
    EXPECT_EQ(Host.Count(TKind::Connect), c.ConnectCallbacks);
    EXPECT_EQ(Host.Count(TKind::Disconnect), c.DisconnectCallbacks);
    EXPECT_EQ(Host.Count(TKind::Services), c.ServicesCallbacks);
    // What the host sees inside its callbacks, and where they run.
    for (const TEvent& e : Host.Of(TKind::Connect)) {
        EXPECT_TRUE(e.ConnectedInside);
        // Connect and disconnect callbacks must come on a thread other than the test's, whereas
        // the services callback below must run on the thread that called BLEdevice_Connect.
        EXPECT_NE(e.Thread, std::this_thread::get_id());
    }
    for (const TEvent& e : Host.Of(TKind::Disconnect)) {
        EXPECT_FALSE(e.ConnectedInside);
        EXPECT_NE(e.Thread, std::this_thread::get_id());
    }
    for (const TEvent& e : Host.Of(TKind::Services)) {
        EXPECT_TRUE(e.ConnectedInside);
        EXPECT_EQ(e.Thread, std::this_thread::get_id());
    }
}

// Drops the link and waits until the simulator is idle, so callers can check the result at once.
// The ASSERT macros return from this helper only; the calling test carries on after a failure.
void Drop(const TSimPeripheral& p) {
    ASSERT_EQ(PelorinSim_DropLink(p.Number), 1);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionState,
    ::testing::Values(TStateCase{"services_found_again",
                                 [](TSharedBLEdevice* d, const TSimPeripheral& p, TRecorder& h) {
                                     // Adds a fifth service, so the rebuilt table must count 4 + 1
                                     // = 5.
                                     p.Characteristic(p.Service("1809"), "2A1C", PELORIN_PROP_INDICATE, true);
                                     EXPECT_EQ(BLEdevice_Connect(d, &h), 1u);
                                 },
                                 true, true, TState::Rebuilt, 0, 0, 1},
                      TStateCase{"no_services_found",
                                 [](TSharedBLEdevice* d, const TSimPeripheral& p, TRecorder& h) {
                                     p.Fault(PELORIN_SIM_FAULT_DISCOVERY_EMPTY);
                                     EXPECT_EQ(BLEdevice_Connect(d, &h), 1u);
                                 },
                                 true, false, TState::Empty, 0, 0, 0},
                      TStateCase{"discovery_without_event",
                                 [](TSharedBLEdevice* d, const TSimPeripheral& p, TRecorder& h) {
                                     p.Fault(PELORIN_SIM_FAULT_DISCOVERY_NO_EVENT);
                                     EXPECT_EQ(BLEdevice_Connect(d, &h), 1u);
                                 },
                                 true, true, TState::Unchanged, 0, 0, 0},
                      TStateCase{"platform_disconnect",
                                 [](TSharedBLEdevice*, const TSimPeripheral& p, TRecorder&) { Drop(p); },
                                 false, false, TState::Unchanged, 0, 1, 0},
                      TStateCase{"platform_connect",
                                 [](TSharedBLEdevice*, const TSimPeripheral& p, TRecorder& h) {
                                     Drop(p);
                                     // Discards the disconnect caused by the preparation, so the
                                     // row counts the connect callback alone. ServicesDiscovered
                                     // stays false, since a restored link does not bring a new
                                     // discovery.
                                     h.Clear();
                                     ASSERT_EQ(PelorinSim_RestoreLink(p.Number), 1);
                                 },
                                 true, false, TState::Unchanged, 1, 0, 0},
                      // The request itself changes nothing (see ReadAnswer.HostDisconnectChangesNoState);
                      // the radio then reports the link down.
                      TStateCase{"host_disconnect_then_reported",
                                 [](TSharedBLEdevice* d, const TSimPeripheral&, TRecorder&) {
                                     EXPECT_EQ(BLEdevice_Disconnect(d), 1u);
                                 },
                                 false, false, TState::Unchanged, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(Connect, NewDeviceStartsCleared) {
    EXPECT_EQ(BLEdevice_IsConnected(Device), 0u);
    EXPECT_FALSE(TDeviceTestApi::ServicesDiscovered(*Device));
    EXPECT_FALSE(TDeviceTestApi::ReadPending(*Device));
    EXPECT_EQ(TDeviceTestApi::ServicesList(*Device), nullptr);
    // With no table to search, the lookup answers 0xFFFF, its value for no match.
    EXPECT_EQ(TDeviceTestApi::GUIDsToPair(*Device, TGUID{}, TGUID{}), 0xFFFF);
}

TEST_F(Connect, DisconnectionKeepsTheTableAndItsPairs) {
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    const TServicesList sl = TDeviceTestApi::ServicesList(*Device);
    Drop(Peripheral);
    ASSERT_TRUE(Host.WaitFor(TKind::Disconnect));
    EXPECT_EQ(TDeviceTestApi::ServicesList(*Device), sl);
    // Reads the GUIDs out of the old table after the link is gone, so the table's memory must
    // still be valid. 0x0300 stands for service 3, characteristic 0.
    EXPECT_EQ(TDeviceTestApi::GUIDsToPair(*Device, sl[3].servUUID, sl[3].Characteristics[0].CharGUID),
              0x0300);
}

// A host that connects with a null devref gets null back in every callback.
std::atomic<int> NullDevrefCalls{0};
// Atomic because the connect and disconnect callbacks run on other threads than the test.
std::atomic<int> NonNullDevrefCalls{0};
// The conditional yields a reference to one of the two counters, so the increment changes the
// counter itself and not a copy.
void PELORIN_CALL CountDevref(void* devref) {
    (devref == nullptr ? NullDevrefCalls : NonNullDevrefCalls)++;
}

TEST_F(Connect, NullDevrefIsHandedBack) {
    BLEdevice_AssignOnConnect(Device, &CountDevref);
    BLEdevice_AssignOnDisconnect(Device, &CountDevref);
    BLEdevice_AssignOnServicesDiscovered(Device, [](void* devref, TServicesList) { CountDevref(devref); });
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    // The first connection passed &Host, so its callbacks counted as non-null; the reset must
    // follow the idle wait or a late one would spoil the totals.
    NullDevrefCalls = 0;
    NonNullDevrefCalls = 0;
    ASSERT_EQ(BLEdevice_Connect(Device, nullptr), 1u);
    Drop(Peripheral);
    ASSERT_EQ(PelorinSim_RestoreLink(Peripheral.Number), 1);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    EXPECT_EQ(NullDevrefCalls.load(), 3);  // services, disconnect, connect
    EXPECT_EQ(NonNullDevrefCalls.load(), 0);
}

TEST_F(Connect, SlotSwitchedOffCallsNothing) {
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    // A null function switches a slot off. Both are cleared while connected, so the reconnection
    // and the drop below would otherwise each cause a callback.
    BLEdevice_AssignOnDisconnect(Device, nullptr);
    BLEdevice_AssignOnServicesDiscovered(Device, nullptr);
    Host.Clear();
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    Drop(Peripheral);
    EXPECT_EQ(Host.Count(TKind::Disconnect), 0);
    EXPECT_EQ(Host.Count(TKind::Services), 0);
    EXPECT_EQ(BLEdevice_IsConnected(Device), 0u);  // the state changes all the same
}

// A host that connects one device from two threads: the table handed to the
// first callback stays whole while that callback runs, even though the
// second connection replaced it meanwhile (the address sanitizer sees any
// read of a released table).
TSignal* FirstInside = nullptr;
// The callback receives just a devref and a table, so it reaches the test's local signals through
// these globals, which must be set before connecting.
TSignal* SecondDone = nullptr;
std::atomic<int> TablesSeen{0};
std::atomic<int64_t> ServicesWalked{0};

void PELORIN_CALL WalkAfterTheSecondConnect(void*, TServicesList sl) {
    // fetch_add returns the old value, so only the first callback waits. The second must run
    // through, because the test notifies SecondDone only after its own Connect call has returned.
    if (TablesSeen.fetch_add(1) == 0) {
        FirstInside->Notify();
        SecondDone->WaitFor();
    }
    int64_t walked = 0;
    // For the first callback this walk starts after the wait, when the device already has a newer
    // table, so it reads the replaced one.
    for (int64_t i = 0; i < PelorinArrayCount(sl); ++i) {
        walked += 1 + PelorinArrayCount(sl[i].Characteristics);
    }
    ServicesWalked.fetch_add(walked);
}

TEST_F(Connect, ATableHandedToACallbackOutlivesAConcurrentReconnection) {
    TSignal first_inside, second_done;
    FirstInside = &first_inside;
    SecondDone = &second_done;
    TablesSeen = 0;
    ServicesWalked = 0;
    BLEdevice_AssignOnServicesDiscovered(Device, &WalkAfterTheSecondConnect);
    // Runs the first connection on its own thread, since its callback blocks until the second
    // connection is finished.
    std::thread first([&] { EXPECT_EQ(BLEdevice_Connect(Device, &Host), 1u); });
    const bool inside = first_inside.WaitFor();
    if (inside) {
        EXPECT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    }
    // Notified even if the first callback was never seen inside, so a late one cannot hold up the
    // join.
    second_done.Notify();
    first.join();
    // Checked only after the join: returning early with a joinable std::thread would terminate the
    // program, and the thread uses locals by reference.
    ASSERT_TRUE(inside);
    EXPECT_EQ(TablesSeen.load(), 2);
    // The characteristics add up as 2 + 1 + 0 + 1 = 4, so one walk gives 8 and both give 16.
    EXPECT_EQ(ServicesWalked.load(), 2 * (4 + 4));  // 4 services, 4 characteristics, walked twice
}

}  // namespace
}  // namespace pelorin::test
