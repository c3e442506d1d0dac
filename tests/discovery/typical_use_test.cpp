// The road of a typical host, through the 22 exports and the virtual radio's
// control functions only: create, filter, live run, stop and connect from the
// new-device callback, walk the service table, read, write, subscribe,
// notified values, unsubscribe, disconnect, free.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "pelorin64.h"
#include "pelorin64_sim.h"
#include "support/uestring.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

using TBytesSeen = std::vector<uint8_t>;

struct TValueSeen {
    uint16_t ServChar;
    uint8_t Status;
    // A copy, so the test can look at the bytes after the callback has returned. It stays empty
    // for writes, which report no value.
    TBytesSeen Bytes;
};

// The host application.
struct THost {
    // Must be set before the start, because OnFound stops the run through it.
    TPelorin* Manager = nullptr;
    // Also marks that a device has been taken: once it is set, OnFound ignores further devices.
    TSharedBLEdevice* Device = nullptr;
    // The test expects 1, so a 2 left here shows that the call's result was never stored. The -1
    // and the 99s below work the same way.
    uint64_t StopResult = 2;
    uint64_t ConnectResult = 2;
    int EndsInsideStop = -1;
    // The pointer from the services callback is kept without copying the table, and Find walks it
    // after that callback has returned.
    TServicesList Table = nullptr;
    TSignal Connected, Read, Written, Notified, Disconnected;

    // Guards the counters, statuses and lists below. The fields above are written without it; the
    // test reads them only after waiting for Connected.
    std::mutex Mutex;
    int Ends = 0;
    int Subscribes = 0;
    uint8_t SubscribeStatus = 99;
    int Unsubscribes = 0;
    uint8_t UnsubscribeStatus = 99;
    std::vector<TValueSeen> Reads, Writes, Notifies;

    // One cast serves manager and device callbacks alike, because the same THost pointer is passed
    // to the start and to the connect.
    static THost& Of(void* ref) { return *static_cast<THost*>(ref); }

    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
        THost& host = Of(ref);
        if (host.Device != nullptr) return;
        host.Device = d->DevRef;
        // Mutex must not be held here. The stop runs OnEnd before it returns, and OnEnd takes the
        // same non-recursive mutex, so the two would block each other.
        host.StopResult = BLEmanager_StopDiscovery(host.Manager);
        {
            std::lock_guard lock(host.Mutex);
            host.EndsInsideStop = host.Ends;
        }
        // All callbacks are set before the connect, since the service table arrives while the
        // connect is still running.
        BLEdevice_AssignOnServicesDiscovered(d->DevRef, &OnServices);
        BLEdevice_AssignOnRead(d->DevRef, &OnRead);
        BLEdevice_AssignOnWrite(d->DevRef, &OnWrite);
        BLEdevice_AssignOnNotify(d->DevRef, &OnNotify);
        BLEdevice_AssignOnSubscribe(d->DevRef, &OnSubscribe);
        BLEdevice_AssignOnUnsubscribe(d->DevRef, &OnUnsubscribe);
        BLEdevice_AssignOnDisconnect(d->DevRef, &OnDisconnect);
        host.ConnectResult = BLEdevice_Connect(d->DevRef, &host);
        // Comes last, because the waiting test reads Device, Table and both results as soon as it
        // wakes.
        host.Connected.Notify();
    }
    static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec, uint64_t) {
        std::lock_guard lock(Of(ref).Mutex);
        ++Of(ref).Ends;
    }
    static void PELORIN_CALL OnServices(void* devref, TServicesList sl) { Of(devref).Table = sl; }
    static void PELORIN_CALL OnRead(void* devref, uint16_t sc, uint8_t st, const uint8_t* v, uint64_t n) {
        // Record releases the mutex before the signal is sent, so the woken test finds the entry
        // in place.
        Record(Of(devref).Reads, devref, sc, st, v, n);
        Of(devref).Read.Notify();
    }
    static void PELORIN_CALL OnNotify(void* devref, uint16_t sc, uint8_t st, const uint8_t* v, uint64_t n) {
        Record(Of(devref).Notifies, devref, sc, st, v, n);
        Of(devref).Notified.Notify();
    }
    static void PELORIN_CALL OnWrite(void* devref, uint16_t sc, uint8_t st) {
        Record(Of(devref).Writes, devref, sc, st, nullptr, 0);
        Of(devref).Written.Notify();
    }
    // No signal is needed: the callback has run by the time BLEdevice_Subscribe returns, and the
    // test reads the counter directly. Unsubscribing works the same way.
    static void PELORIN_CALL OnSubscribe(void* devref, uint16_t, uint8_t st) {
        std::lock_guard lock(Of(devref).Mutex);
        ++Of(devref).Subscribes;
        Of(devref).SubscribeStatus = st;
    }
    static void PELORIN_CALL OnUnsubscribe(void* devref, uint16_t, uint8_t st) {
        std::lock_guard lock(Of(devref).Mutex);
        ++Of(devref).Unsubscribes;
        Of(devref).UnsubscribeStatus = st;
    }
    static void PELORIN_CALL OnDisconnect(void* devref) { Of(devref).Disconnected.Notify(); }

    static void Record(std::vector<TValueSeen>& list, void* devref, uint16_t sc, uint8_t st, const uint8_t* v,
                       uint64_t n) {
        std::lock_guard lock(Of(devref).Mutex);
        // OnWrite passes null with length 0, which becomes an empty vector.
        list.push_back({sc, st, v != nullptr ? TBytesSeen(v, v + n) : TBytesSeen()});
    }

    // The ServChar of a characteristic, found by walking the table.
    uint16_t Find(uint16_t service, uint16_t characteristic) const {
        const TGUID sg = Standard(service), cg = Standard(characteristic);
        for (int64_t i = 0; i < PelorinArrayCount(Table); ++i) {
            // The whole GUID is compared, not just its short part. If a service appears twice, the
            // search goes on in the second one when the first lacks the characteristic.
            if (std::memcmp(&Table[i].servUUID, &sg, sizeof sg) != 0) continue;
            const TCharacteristicsList chars = Table[i].Characteristics;
            for (int64_t j = 0; j < PelorinArrayCount(chars); ++j) {
                // The two positions in the table make up the ServChar, so the first characteristic
                // of the second service gives PELORIN_SERVCHAR(1, 0).
                if (std::memcmp(&chars[j].CharGUID, &cg, sizeof cg) == 0) return PELORIN_SERVCHAR(i, j);
            }
        }
        return PELORIN_SERVCHAR_NONE;
    }
    // Puts a 16-bit UUID into the Bluetooth base UUID: 0x180D becomes
    // 0000180D-0000-1000-8000-00805F9B34FB.
    static TGUID Standard(uint16_t short_uuid) {
        return TGUID{short_uuid, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    }
};

TEST(TypicalUse, FromCreateToFree) {
    PelorinSim_Reset();
    // A decoy whose name holds neither filter word. If it got through, the host could connect to
    // it, and the link check on the heart monitor would fail.
    PelorinSim_AddPeripheral("0000000000B1", "Thermometer", -60, 1);
    const int hr = PelorinSim_AddPeripheral("00A0C1D2E3F4", "Heart Monitor", -50, 1);
    const int heart = PelorinSim_AddService(hr, "180D");
    const int measurement = PelorinSim_AddCharacteristic(hr, heart, "2A37", PELORIN_PROP_NOTIFY, 1);
    const int control = PelorinSim_AddCharacteristic(hr, heart, "2A39", PELORIN_PROP_WRITE, 0);
    const int battery = PelorinSim_AddService(hr, "180F");
    const int level = PelorinSim_AddCharacteristic(hr, battery, "2A19", PELORIN_PROP_READ, 0);
    const uint8_t full[] = {100};
    ASSERT_EQ(PelorinSim_SetValue(hr, battery, level, full, sizeof full), 1);

    THost host;
    host.Manager = BLEmanager_create();
    ASSERT_NE(host.Manager, nullptr);
    BLEmanager_AssignOnNewDeviceFound(host.Manager, &THost::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(host.Manager, &THost::OnEnd);
    TUEstring filter;
    // The text gives the fragments "Heart" and "Pulse"; "Heart Monitor" contains the first, and
    // one hit is enough.
    FillUEstring(filter, u" Heart , Pulse ");
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(host.Manager, &host, 10000, filter), 1u);

    ASSERT_TRUE(host.Connected.WaitFor(1));
    EXPECT_EQ(host.StopResult, 1u);
    EXPECT_EQ(host.EndsInsideStop, 1);
    ASSERT_EQ(host.ConnectResult, 1u);
    ASSERT_NE(host.Table, nullptr);
    EXPECT_EQ(BLEdevice_IsConnected(host.Device), 1u);
    // Asks the simulated peripheral as well, so the link is confirmed from both ends.
    ASSERT_EQ(PelorinSim_IsLinked(hr), 1);

    const uint16_t level_sc = host.Find(0x180F, 0x2A19);
    const uint16_t control_sc = host.Find(0x180D, 0x2A39);
    const uint16_t measurement_sc = host.Find(0x180D, 0x2A37);
    // The positions found in the table must equal the indexes that the simulator returned when the
    // services and characteristics were added.
    EXPECT_EQ(level_sc, PELORIN_SERVCHAR(battery, level));
    EXPECT_EQ(control_sc, PELORIN_SERVCHAR(heart, control));
    EXPECT_EQ(measurement_sc, PELORIN_SERVCHAR(heart, measurement));

    ASSERT_EQ(BLEdevice_Read(host.Device, level_sc), 1u);
    ASSERT_TRUE(host.Read.WaitFor(1));
    {
        std::lock_guard lock(host.Mutex);
        EXPECT_EQ(host.Reads[0].ServChar, level_sc);
        EXPECT_EQ(host.Reads[0].Status, 0);
        EXPECT_EQ(host.Reads[0].Bytes, TBytesSeen{100});
    }

    const uint8_t reset[] = {0x01};
    ASSERT_EQ(BLEdevice_Write(host.Device, control_sc, reset, sizeof reset), 1u);
    ASSERT_TRUE(host.Written.WaitFor(1));
    {
        std::lock_guard lock(host.Mutex);
        EXPECT_EQ(host.Writes[0].ServChar, control_sc);
        EXPECT_EQ(host.Writes[0].Status, 0);
    }
    // Reading the value back from the peripheral shows that the byte arrived, which the callback's
    // status alone would not.
    uint8_t held[4] = {};
    EXPECT_EQ(PelorinSim_GetValue(hr, heart, control, held, sizeof held), 1);
    EXPECT_EQ(held[0], 0x01);

    ASSERT_EQ(BLEdevice_Subscribe(host.Device, measurement_sc), 1u);
    {
        std::lock_guard lock(host.Mutex);
        EXPECT_EQ(host.Subscribes, 1);
        EXPECT_EQ(host.SubscribeStatus, 0);
    }
    EXPECT_EQ(PelorinSim_IsSubscribed(hr, heart, measurement), 1);
    // The two values differ in their last byte, so a swapped or repeated notification would be
    // noticed.
    const uint8_t beat72[] = {0x00, 72}, beat73[] = {0x00, 73};
    ASSERT_EQ(PelorinSim_Notify(hr, heart, measurement, beat72, sizeof beat72), 1);
    ASSERT_EQ(PelorinSim_Notify(hr, heart, measurement, beat73, sizeof beat73), 1);
    ASSERT_TRUE(host.Notified.WaitFor(2));
    {
        std::lock_guard lock(host.Mutex);
        ASSERT_EQ(host.Notifies.size(), 2u);
        EXPECT_EQ(host.Notifies[0].ServChar, measurement_sc);
        EXPECT_EQ(host.Notifies[0].Bytes, (TBytesSeen{0x00, 72}));
        EXPECT_EQ(host.Notifies[1].Bytes, (TBytesSeen{0x00, 73}));
        // Still the one entry from the earlier read: notified values go to OnNotify and not to
        // OnRead.
        EXPECT_EQ(host.Reads.size(), 1u);
    }

    ASSERT_EQ(BLEdevice_Unsubscribe(host.Device, measurement_sc), 1u);
    {
        std::lock_guard lock(host.Mutex);
        EXPECT_EQ(host.Unsubscribes, 1);
        EXPECT_EQ(host.UnsubscribeStatus, 0);
    }
    EXPECT_EQ(PelorinSim_IsSubscribed(hr, heart, measurement), 0);

    ASSERT_EQ(BLEdevice_Disconnect(host.Device), 1u);
    ASSERT_TRUE(host.Disconnected.WaitFor(1));
    EXPECT_EQ(BLEdevice_IsConnected(host.Device), 0u);
    EXPECT_EQ(PelorinSim_IsLinked(hr), 0);

    // Comes after the last use of host.Device, because freeing the manager also frees its devices.
    BLEmanager_free(host.Manager);
    EXPECT_EQ(PelorinSim_WaitIdle(5000), 1);
    std::lock_guard lock(host.Mutex);
    // The one end came from the stop inside OnFound; neither the 10000 ms time-out nor the free
    // adds another.
    EXPECT_EQ(host.Ends, 1);
}

}  // namespace
}  // namespace pelorin::test
