// Making a device around a platform device, and destroying it while the
// platform still raises events on other threads.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "fake_platform.h"
#include "host_recorder.h"
#include "sim_device.h"
#include "support/device_test_api.h"
#include "support/uestring.h"

namespace pelorin::test {
namespace {

// The five events the device handles, by name, for checks over all of them.
struct TSlotCase {
    const char* Label;
    // The receiver is a plain address, so the question can also be asked about a device object
    // that has already been freed.
    bool (*AssignedTo)(const platform::TBluetoothLEDevice&, const void*);
};
// One row per handled event. A newly handled event needs a row here, or the binding and unbinding
// checks below will pass without looking at it.
const TSlotCase Slots[] = {
    {"read", [](const platform::TBluetoothLEDevice& d,
                const void* r) { return d.OnCharacteristicRead.IsAssignedTo(r); }},
    {"write", [](const platform::TBluetoothLEDevice& d,
                 const void* r) { return d.OnCharacteristicWrite.IsAssignedTo(r); }},
    {"connect",
     [](const platform::TBluetoothLEDevice& d, const void* r) { return d.OnConnect.IsAssignedTo(r); }},
    {"disconnect",
     [](const platform::TBluetoothLEDevice& d, const void* r) { return d.OnDisconnect.IsAssignedTo(r); }},
    {"services", [](const platform::TBluetoothLEDevice& d,
                    const void* r) { return d.OnServicesDiscovered.IsAssignedTo(r); }},
};

TEST(Wrap, FillsTheRecordOnce) {
    struct TCase {
        int32_t Rssi;
        std::u16string Name;
        std::u16string Shown;
    };
    const TCase cases[] = {
        {-70, u"thermo", u"thermo"},
        {0, u"", u"<noname>"},
        {INT32_MIN, u"x", u"x"},
        {INT32_MAX, std::u16string(70, u'n'), std::u16string(63, u'n')},
    };
    TFakeGatt gatt;
    const auto owner = std::make_shared<TFakeDevice>(gatt);
    TFakeDevice& platform_device = *owner;
    for (const TCase& c : cases) {
        TSharedBLEdevice* d = WrapPlatformDevice(platform_device, &gatt, 0xA1B2C3D4E5F6u, c.Rssi, c.Name);
        const PUE_dev_rec rec = d->PUErec();
        EXPECT_EQ(rec, d->PUErec());  // one record, for the object's life
        EXPECT_EQ(rec->DevRef, d);
        EXPECT_EQ(rec->ID, 0xA1B2C3D4E5F6u);
        EXPECT_EQ(d->ID(), 0xA1B2C3D4E5F6u);
        EXPECT_EQ(rec->RSSI, int64_t(c.Rssi));
        EXPECT_EQ(UEText(rec->name), c.Shown);
        EXPECT_EQ(TDeviceTestApi::RefToComp(*d), &gatt);
        for (const TSlotCase& s : Slots) EXPECT_TRUE(s.AssignedTo(platform_device, d)) << s.Label;
        TSharedBLEdevice::Free(d);
        for (const TSlotCase& s : Slots) EXPECT_FALSE(s.AssignedTo(platform_device, d)) << s.Label;
    }
}

TEST(Wrap, NewerDeviceObjectTakesTheEventsAndKeepsThem) {
    TFakeGatt gatt;
    gatt.Add(FakeUUID(1)).Add(FakeUUID(2), u"", platform::PropertyBit(platform::TBluetoothProperty::Notify));
    const auto owner = std::make_shared<TFakeDevice>(gatt);
    TFakeDevice& platform_device = *owner;
    TSharedBLEdevice* older = WrapPlatformDevice(platform_device, nullptr, 1, 0, u"a");
    TSharedBLEdevice* newer = WrapPlatformDevice(platform_device, nullptr, 1, 0, u"a");
    TRecorder older_host, newer_host;
    older_host.Register(older);
    newer_host.Register(newer);
    BLEdevice_Connect(newer, &newer_host);
    BLEdevice_Connect(older, &older_host);  // the platform's event goes to the newer object
    TSharedBLEdevice::Free(older);          // and freeing the older one leaves it bound
    for (const TSlotCase& s : Slots) EXPECT_TRUE(s.AssignedTo(platform_device, newer)) << s.Label;
    EXPECT_EQ(older_host.Count(), 0);
    EXPECT_EQ(newer_host.Count(TKind::Services), 2);
    platform_device.RaiseValue(gatt.At(0).At(0), std::vector<uint8_t>{1});
    EXPECT_EQ(newer_host.Count(TKind::Notify), 1);
    TSharedBLEdevice::Free(newer);
}

TEST(Wrap, TheDeviceObjectHoldsItsPlatformDeviceUntilFreed) {
    TFakeGatt gatt;
    gatt.Add(FakeUUID(1)).Add(FakeUUID(2));
    auto owner = std::make_shared<TFakeDevice>(gatt);
    const std::weak_ptr<TFakeDevice> platform_device = owner;
    TSharedBLEdevice* d = WrapPlatformDevice(*owner, nullptr, 1, 0, u"a");
    owner.reset();  // the back end lets go of it, as when it forgets a device
    ASSERT_FALSE(platform_device.expired());
    TRecorder host;
    host.Register(d);
    EXPECT_EQ(BLEdevice_Connect(d, &host), 1u);
    EXPECT_EQ(host.Count(TKind::Services), 1);
    TSharedBLEdevice::Free(d);
    EXPECT_TRUE(platform_device.expired());
}

TEST(Wrap, FreeOfNullDoesNothing) {
    TSharedBLEdevice::Free(nullptr);
}

class Lifetime : public TSimDeviceTest {
   protected:
    // The peripheral has one service with one characteristic, which is why ServChar 0x0000 names
    // the characteristic in all tests of this fixture. Both are added before the device is
    // wrapped.
    void SetUp() override {
        TSimDeviceTest::SetUp();
        P = TSimPeripheral::Add("C0FFEE000001", "busy");
        const int s = P.Service("180D");
        P.Characteristic(s, "2A37", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, true);
        P.SetValue(0, 0, {1});
        Device = Wrap(P);
        ASSERT_NE(Device, nullptr);
    }
    TSimPeripheral P;
    // A test that frees this device itself calls Disown first.
    TSharedBLEdevice* Device = nullptr;
};

TEST_F(Lifetime, FreedWhileEventsArriveOnOtherThreads) {
    TRecorder host;
    host.Register(Device);
    ASSERT_EQ(BLEdevice_Connect(Device, &host), 1u);
    ASSERT_EQ(BLEdevice_Subscribe(Device, 0x0000), 1u);

    for (int i = 0; i < 20; ++i) BLEdevice_Read(Device, 0x0000);  // completions on workers
    // Values on the delivery thread, and link changes on the connection
    // thread, all the while the device is freed.
    ASSERT_EQ(PelorinSim_NotifySequence(P.Number, 0, 0, 1, 20000), 1);
    // Written by the test thread and read by the radio thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread radio([&] {
        while (!stop.load()) {
            PelorinSim_DropLink(P.Number);
            PelorinSim_RestoreLink(P.Number);
        }
    });
    // Waits until values and link changes are really flowing, so that the free falls in the middle
    // of the traffic and not before it has started.
    ASSERT_TRUE(
        WaitUntil([&] { return host.Count(TKind::Notify) > 100 && host.Count(TKind::Disconnect) > 2; }));

    Disown(Device);
    TSharedBLEdevice::Free(Device);
    // Taken as soon as Free returns, while the radio thread is still running. A callback still in
    // progress at this point would add its event later and change the count, so Free must not
    // return before running callbacks have ended.
    const int after_free = host.Count();
    stop.store(true);
    // The radio thread has to end before the wait for idle, as it would otherwise keep producing
    // new link events.
    radio.join();
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    EXPECT_EQ(host.Count(), after_free);  // nothing reached the freed object's host
}

TEST_F(Lifetime, RebuildWhileValuesArriveKeepsTheirName) {
    // Each connection rebuilds the table while the delivery thread maps
    // values through it: a value must find the old table or the new one,
    // never one in between (which would name it 0xFFFF).
    TRecorder host;
    host.Register(Device);
    ASSERT_EQ(BLEdevice_Connect(Device, &host), 1u);
    ASSERT_EQ(BLEdevice_Subscribe(Device, 0x0000), 1u);
    ASSERT_EQ(PelorinSim_NotifySequence(P.Number, 0, 0, 1, 20000), 1);
    int rebuilds = 0;
    // A result of 0 means the simulator still has work, so the table is rebuilt again and again
    // until the last of the 20000 values has been delivered.
    while (PelorinSim_WaitIdle(0) == 0) {
        ASSERT_EQ(BLEdevice_Connect(Device, &host), 1u);
        ++rebuilds;
    }
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    // Guards against a hollow pass: without a rebuild during delivery, the checks below would
    // prove nothing.
    EXPECT_GT(rebuilds, 0);
    const auto values = host.Of(TKind::Notify);
    EXPECT_EQ(values.size(), 20000u);
    // An assertion, not an expectation, so that a broken lookup stops at the first wrong value
    // instead of printing thousands.
    for (const TEvent& e : values) ASSERT_EQ(e.ServChar, 0x0000);
}

// The host frees (through its manager) the device inside one of its own
// callbacks: the handler must neither wait for itself nor touch the object
// after the callback (the address sanitizer sees any such touch).
TSharedBLEdevice* Victim = nullptr;
// Atomic because callbacks may run on the simulator's threads while the test thread resets and
// reads the count.
std::atomic<int> VictimCalls{0};
// The increment yields the old value, so only the first call frees. A second call is still counted
// but does not free twice, which leaves the test able to report it.
void FreeVictim() {
    if (VictimCalls++ == 0) TSharedBLEdevice::Free(Victim);
}
// Four signatures serve all eight callbacks: this one for connect and disconnect, the next for
// services, FreeOnValue for read and notify, and FreeOnAnswer for write, subscribe and
// unsubscribe. They ignore devref and use Victim, so the test can connect with a null one.
void PELORIN_CALL FreeOnLink(void*) {
    FreeVictim();
}
void PELORIN_CALL FreeOnServices(void*, TServicesList) {
    FreeVictim();
}
void PELORIN_CALL FreeOnValue(void*, uint16_t, uint8_t, const uint8_t*, uint64_t) {
    FreeVictim();
}
void PELORIN_CALL FreeOnAnswer(void*, uint16_t, uint8_t) {
    FreeVictim();
}

struct TSelfFreeCase {
    const char* Label;
    // Assign installs just the one freeing callback, and Trigger then causes the event that
    // reaches it. They stay separate so that the test can finish its setup before anything is able
    // to free the device.
    void (*Assign)(TSharedBLEdevice*);
    void (*Trigger)(TSharedBLEdevice*, const TSimPeripheral&);
};

// GoogleTest prints a failing parameter through this operator; without it the output would be the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const TSelfFreeCase& c) {
    return os << c.Label;
}

class FreedInsideItsCallback : public Lifetime, public ::testing::WithParamInterface<TSelfFreeCase> {};

TEST_P(FreedInsideItsCallback, LeavesTheObjectAlone) {
    ASSERT_EQ(BLEdevice_Connect(Device, nullptr), 1u);
    ASSERT_EQ(BLEdevice_Subscribe(Device, 0x0000), 1u);
    // Events left over from connecting and subscribing must be finished before the freeing
    // callback is installed, or one of them could free the device ahead of the trigger.
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    Victim = Device;
    VictimCalls = 0;
    Disown(Device);
    GetParam().Assign(Device);
    // The device may already be freed when this returns, so nothing after it touches Device.
    GetParam().Trigger(Device, P);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    // A count of 0 would mean that the callback never ran, and 2 that the freed object went on
    // calling its host.
    EXPECT_EQ(VictimCalls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreedInsideItsCallback,
    ::testing::Values(
        TSelfFreeCase{"notify", [](TSharedBLEdevice* d) { BLEdevice_AssignOnNotify(d, &FreeOnValue); },
                      [](TSharedBLEdevice*, const TSimPeripheral& p) {
                          // Two values queued at once: the second finds the object gone.
                          PelorinSim_NotifySequence(p.Number, 0, 0, 1, 2);
                      }},
        TSelfFreeCase{"read", [](TSharedBLEdevice* d) { BLEdevice_AssignOnRead(d, &FreeOnValue); },
                      [](TSharedBLEdevice* d, const TSimPeripheral&) { BLEdevice_Read(d, 0x0000); }},
        TSelfFreeCase{"write", [](TSharedBLEdevice* d) { BLEdevice_AssignOnWrite(d, &FreeOnAnswer); },
                      [](TSharedBLEdevice* d, const TSimPeripheral&) {
                          const uint8_t b[] = {1};
                          BLEdevice_Write(d, 0x0000, b, 1);
                      }},
        TSelfFreeCase{"disconnect", [](TSharedBLEdevice* d) { BLEdevice_AssignOnDisconnect(d, &FreeOnLink); },
                      [](TSharedBLEdevice*, const TSimPeripheral& p) { PelorinSim_DropLink(p.Number); }},
        TSelfFreeCase{"connect", [](TSharedBLEdevice* d) { BLEdevice_AssignOnConnect(d, &FreeOnLink); },
                      [](TSharedBLEdevice*, const TSimPeripheral& p) {
                          // The link is already up from the test body, so it must go down before a
                          // connect event can occur. Waiting for idle in between lets the drop be
                          // handled fully, and the restore is then a change of its own.
                          PelorinSim_DropLink(p.Number);
                          PelorinSim_WaitIdle(5000);
                          PelorinSim_RestoreLink(p.Number);
                      }},
        TSelfFreeCase{
            "services", [](TSharedBLEdevice* d) { BLEdevice_AssignOnServicesDiscovered(d, &FreeOnServices); },
            [](TSharedBLEdevice* d, const TSimPeripheral&) { EXPECT_EQ(BLEdevice_Connect(d, nullptr), 1u); }},
        TSelfFreeCase{"subscribe", [](TSharedBLEdevice* d) { BLEdevice_AssignOnSubscribe(d, &FreeOnAnswer); },
                      [](TSharedBLEdevice* d, const TSimPeripheral&) {
                          EXPECT_EQ(BLEdevice_Subscribe(d, 0x0000), 1u);
                      }},
        TSelfFreeCase{"unsubscribe",
                      [](TSharedBLEdevice* d) { BLEdevice_AssignOnUnsubscribe(d, &FreeOnAnswer); },
                      [](TSharedBLEdevice* d, const TSimPeripheral&) {
                          // Relies on the subscription made in the test body. The result must
                          // still be 1, even though the callback frees the device.
                          EXPECT_EQ(BLEdevice_Unsubscribe(d, 0x0000), 1u);
                      }}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(Lifetime, FreedAlsoWhenThePlatformDisconnectRaises) {
    ASSERT_EQ(BLEdevice_Connect(Device, nullptr), 1u);
    P.Fault(PELORIN_SIM_FAULT_DISCONNECT_RAISES);
    Disown(Device);
    // Taken beforehand because the slots are inspected after Free has thrown, when Device is no
    // more than an address.
    platform::TBluetoothLEDevice& platform_device = *Platform;
    EXPECT_THROW(TSharedBLEdevice::Free(Device), platform::EBluetoothError);
    // Released (the leak checker would say otherwise) and detached.
    for (const TSlotCase& s : Slots) EXPECT_FALSE(s.AssignedTo(platform_device, Device)) << s.Label;
}

TEST_F(Lifetime, DisconnectFailureReachesTheExport) {
    ASSERT_EQ(BLEdevice_Connect(Device, nullptr), 1u);
    P.Fault(PELORIN_SIM_FAULT_DISCONNECT_RAISES);
    // The exception from the platform becomes a 0 at the export. The injected fault strikes once,
    // so the second call succeeds and shows that the device is still usable.
    EXPECT_EQ(BLEdevice_Disconnect(Device), 0u);
    EXPECT_EQ(BLEdevice_Disconnect(Device), 1u);
}

}  // namespace
}  // namespace pelorin::test
