// Making a device around a platform device, and destroying it while the
// platform still raises events on other threads.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "fake_platform.h"
#include "host_recorder.h"
#include "sim_device.h"
#include "support/uestring.h"

namespace pelorin::test {
namespace {

// The five events the device handles, by name, for checks over all of them.
struct TSlotCase {
    const char* Label;
    bool (*AssignedTo)(const platform::TBluetoothLEDevice&, const void*);
};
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
    TFakeDevice platform_device(gatt);
    for (const TCase& c : cases) {
        TSharedBLEdevice* d = WrapPlatformDevice(platform_device, &gatt, 0xA1B2C3D4E5F6u, c.Rssi, c.Name);
        const PUE_dev_rec rec = d->PUErec();
        EXPECT_EQ(rec, d->PUErec());  // one record, for the object's life
        EXPECT_EQ(rec->DevRef, d);
        EXPECT_EQ(rec->ID, 0xA1B2C3D4E5F6u);
        EXPECT_EQ(d->ID(), 0xA1B2C3D4E5F6u);
        EXPECT_EQ(rec->RSSI, int64_t(c.Rssi));
        EXPECT_EQ(UEText(rec->name), c.Shown);
        EXPECT_EQ(d->RefToComp(), &gatt);
        for (const TSlotCase& s : Slots) EXPECT_TRUE(s.AssignedTo(platform_device, d)) << s.Label;
        TSharedBLEdevice::Free(d);
        for (const TSlotCase& s : Slots) EXPECT_FALSE(s.AssignedTo(platform_device, d)) << s.Label;
    }
}

TEST(Wrap, NewerDeviceObjectTakesTheEventsAndKeepsThem) {
    TFakeGatt gatt;
    gatt.Add(FakeUUID(1)).Add(FakeUUID(2), u"", platform::PropertyBit(platform::TBluetoothProperty::Notify));
    TFakeDevice platform_device(gatt);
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

TEST(Wrap, FreeOfNullDoesNothing) {
    TSharedBLEdevice::Free(nullptr);
}

class Lifetime : public TSimDeviceTest {
   protected:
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
    std::atomic<bool> stop{false};
    std::thread radio([&] {
        while (!stop.load()) {
            PelorinSim_DropLink(P.Number);
            PelorinSim_RestoreLink(P.Number);
        }
    });
    ASSERT_TRUE(
        WaitUntil([&] { return host.Count(TKind::Notify) > 100 && host.Count(TKind::Disconnect) > 2; }));

    Disown(Device);
    TSharedBLEdevice::Free(Device);
    const int after_free = host.Count();
    stop.store(true);
    radio.join();
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    EXPECT_EQ(host.Count(), after_free);  // nothing reached the freed object's host
}

TSharedBLEdevice* SelfFreeing = nullptr;
std::atomic<int> SelfFreeingCalls{0};

TEST_F(Lifetime, FreedFromInsideItsOwnCallback) {
    // The host frees (through its manager) the device whose value it is
    // handed: the handler must not wait for itself, nor touch the object
    // after the callback.
    SelfFreeing = Device;
    Disown(Device);
    BLEdevice_AssignOnNotify(Device, [](void*, uint16_t, uint8_t, const uint8_t*, uint64_t) {
        if (SelfFreeingCalls++ == 0) TSharedBLEdevice::Free(SelfFreeing);
    });
    ASSERT_EQ(BLEdevice_Connect(Device, nullptr), 1u);
    ASSERT_EQ(BLEdevice_Subscribe(Device, 0x0000), 1u);
    ASSERT_EQ(P.Notify(0, 0, {1}), 1);
    ASSERT_EQ(P.Notify(0, 0, {2}), 1);
    ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
    EXPECT_EQ(SelfFreeingCalls.load(), 1);
}

TEST_F(Lifetime, FreedAlsoWhenThePlatformDisconnectRaises) {
    ASSERT_EQ(BLEdevice_Connect(Device, nullptr), 1u);
    P.Fault(PELORIN_SIM_FAULT_DISCONNECT_RAISES);
    Disown(Device);
    platform::TBluetoothLEDevice& platform_device = *Platform;
    EXPECT_THROW(TSharedBLEdevice::Free(Device), platform::EBluetoothError);
    // Released (the leak checker would say otherwise) and detached.
    for (const TSlotCase& s : Slots) EXPECT_FALSE(s.AssignedTo(platform_device, Device)) << s.Label;
}

TEST_F(Lifetime, DisconnectFailureReachesTheExport) {
    ASSERT_EQ(BLEdevice_Connect(Device, nullptr), 1u);
    P.Fault(PELORIN_SIM_FAULT_DISCONNECT_RAISES);
    EXPECT_EQ(BLEdevice_Disconnect(Device), 0u);
    EXPECT_EQ(BLEdevice_Disconnect(Device), 1u);
}

}  // namespace
}  // namespace pelorin::test
