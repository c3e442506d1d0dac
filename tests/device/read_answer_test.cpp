// Which value event answers a read: the pending-read flag, driven with
// platform events in an exact order (a hand-driven platform device).
#include <gtest/gtest.h>

#include "abi/records.h"
#include "device/shared_ble_device.h"
#include "fake_platform.h"
#include "host_recorder.h"
#include "support/device_test_api.h"

namespace pelorin::test {
namespace {

using platform::TBluetoothProperty;

// A device of two services: (0,0) "A" and (0,1) "B", (1,0) "C".
class ReadAnswer : public ::testing::Test {
   protected:
    // The order matters: the database is filled before wrapping, and callbacks are registered
    // before connecting. ServChar holds the service index in the high byte and the characteristic
    // index in the low one, so A is 0x0000, B is 0x0001 and C is 0x0100.
    void SetUp() override {
        const auto rn = platform::PropertyBit(TBluetoothProperty::Read) |
                        platform::PropertyBit(TBluetoothProperty::Notify);
        auto& s0 = Gatt.Add(FakeUUID(1));
        A = &s0.Add(FakeUUID(10), u"", rn);
        B = &s0.Add(FakeUUID(11), u"", rn);
        C = &Gatt.Add(FakeUUID(2)).Add(FakeUUID(20), u"", rn);
        Device = WrapPlatformDevice(Platform, nullptr, 1, -40, u"fake");
        Host.Register(Device);
        // The fake device raises its services event inside DiscoverServices, so the table is
        // complete when this returns.
        ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
        // Drops what connecting recorded, so the tests count from zero.
        Host.Clear();
    }
    // Runs before the members are destroyed, so the platform device and the recorder still exist
    // while the device is freed.
    void TearDown() override { TSharedBLEdevice::Free(Device); }

    TFakeGatt Gatt;
    std::shared_ptr<TFakeDevice> Owner = std::make_shared<TFakeDevice>(Gatt);
    TFakeDevice& Platform = *Owner;
    TFakeCharacteristic *A = nullptr, *B = nullptr, *C = nullptr;
    TSharedBLEdevice* Device = nullptr;
    TRecorder Host;
};

// The pending flag belongs to the whole device and not to one characteristic. The first value
// event takes it, here the one from C, and the real completion from A then finds it clear and is
// reported as a notification.
TEST_F(ReadAnswer, NotificationBeforeTheCompletionTakesTheRead) {
    ASSERT_EQ(BLEdevice_Read(Device, 0x0000), 1u);  // A
    ASSERT_EQ(Platform.Reads.size(), 1u);
    Platform.RaiseValue(*C, std::vector<uint8_t>{0xC1});  // C notifies first
    Platform.RaiseValue(*A, std::vector<uint8_t>{0xA1});  // then A's read completes

    const auto events = Host.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Kind, TKind::Read);
    EXPECT_EQ(events[0].ServChar, 0x0100);  // under C's own ServChar
    EXPECT_EQ(events[0].Bytes, std::vector<uint8_t>{0xC1});
    EXPECT_EQ(events[1].Kind, TKind::Notify);
    EXPECT_EQ(events[1].ServChar, 0x0000);
    EXPECT_EQ(events[1].Bytes, std::vector<uint8_t>{0xA1});
}

TEST_F(ReadAnswer, CompletionInsideTheRequestAnswersIt) {
    Platform.CompleteReadsAtOnce = true;
    A->SetValue(Bytes({0xAA}));
    ASSERT_EQ(BLEdevice_Read(Device, 0x0000), 1u);
    ASSERT_EQ(Host.Count(), 1);
    EXPECT_EQ(Host.Of(TKind::Read).at(0).Bytes, std::vector<uint8_t>{0xAA});
    EXPECT_FALSE(TDeviceTestApi::ReadPending(*Device));
}

// Pending reads are a flag, not a count: the second request sets what is already set. B's value
// clears it, so A's value comes as a notification although it was also requested.
TEST_F(ReadAnswer, TwoReadsInARowGiveOneReadAndOneNotify) {
    ASSERT_EQ(BLEdevice_Read(Device, 0x0000), 1u);
    ASSERT_EQ(BLEdevice_Read(Device, 0x0001), 1u);
    Platform.RaiseValue(*B, std::vector<uint8_t>{2});
    Platform.RaiseValue(*A, std::vector<uint8_t>{1});
    ASSERT_EQ(Host.Count(), 2);
    EXPECT_EQ(Host.Of(TKind::Read).at(0).ServChar, 0x0001);
    EXPECT_EQ(Host.Of(TKind::Notify).at(0).ServChar, 0x0000);
}

TEST_F(ReadAnswer, EmptyAndWriteEventsLeaveTheFlag) {
    ASSERT_EQ(BLEdevice_Read(Device, 0x0000), 1u);
    Platform.RaiseValue(*A, std::vector<uint8_t>{});  // empty: not reported
    Platform.OnCharacteristicWrite.Raise(Platform, *B, platform::GattSuccess);
    EXPECT_TRUE(TDeviceTestApi::ReadPending(*Device));
    Platform.RaiseValue(*B, std::vector<uint8_t>{7});
    EXPECT_FALSE(TDeviceTestApi::ReadPending(*Device));
    const auto reads = Host.Of(TKind::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].ServChar, 0x0001);
}

TEST_F(ReadAnswer, HostDisconnectChangesNoState) {
    // The platform's own report of the link going down is what changes it.
    ASSERT_EQ(BLEdevice_IsConnected(Device), 1u);
    EXPECT_EQ(BLEdevice_Disconnect(Device), 1u);
    EXPECT_EQ(BLEdevice_IsConnected(Device), 1u);
    EXPECT_TRUE(TDeviceTestApi::ServicesDiscovered(*Device));
    EXPECT_EQ(Host.Count(), 0);
}

TEST_F(ReadAnswer, FailedStatusReachesTheHostAsItsByte) {
    struct TCase {
        platform::TBluetoothGattStatus Status;
        uint8_t Byte;
    };
    // Values above a byte become 255 and are not cut to their low byte: 257 would otherwise arrive
    // as 1. Small codes pass through unchanged.
    for (const TCase c : {TCase{0, 0}, TCase{257, 255}, TCase{2, 2}, TCase{15, 15}, TCase{0x1FF, 0xFF}}) {
        Host.Clear();
        Platform.RaiseValue(*A, std::vector<uint8_t>{1}, c.Status);
        Platform.OnCharacteristicWrite.Raise(Platform, *A, c.Status);
        ASSERT_EQ(Host.Count(), 2) << c.Status;
        EXPECT_EQ(Host.Of(TKind::Notify).at(0).Status, c.Byte) << c.Status;
        EXPECT_EQ(Host.Of(TKind::Write).at(0).Status, c.Byte) << c.Status;
    }
}

// The stranger service is never added to Gatt, so the table has no entry for x. Its events are
// still delivered, with 0xFFFF in place of a position.
TEST_F(ReadAnswer, CharacteristicOutsideTheTableIsNamedNone) {
    TFakeService stranger(FakeUUID(99), u"");
    auto& x = stranger.Add(FakeUUID(98));
    x.SetValue(Bytes({5}));
    Platform.OnCharacteristicRead.Raise(Platform, x, platform::GattSuccess);
    Platform.OnCharacteristicWrite.Raise(Platform, x, platform::GattSuccess);
    EXPECT_EQ(Host.Of(TKind::Notify).at(0).ServChar, 0xFFFF);
    EXPECT_EQ(Host.Of(TKind::Write).at(0).ServChar, 0xFFFF);
}

TEST_F(ReadAnswer, ValueReachesTheHostWithoutACopy) {
    const uint8_t* seen = nullptr;
    // A lambda used as a C callback cannot capture, so it reaches the local through a static
    // pointer.
    static const uint8_t** where;
    where = &seen;
    BLEdevice_AssignOnNotify(Device,
                             [](void*, uint16_t, uint8_t, const uint8_t* val, uint64_t) { *where = val; });
    const TBytes value = Bytes({1, 2, 3});
    A->SetValue(value);
    // Raised directly, because RaiseValue would store a new buffer and the addresses could not be
    // compared.
    Platform.OnCharacteristicRead.Raise(Platform, *A, platform::GattSuccess);
    EXPECT_EQ(seen, value->data());
}

TEST_F(ReadAnswer, ValueStaysValidWhileANewerOneReplacesIt) {
    // The host's callback replaces the characteristic's value (as a newer
    // notification would); the bytes it was given must stay as they were.
    static TFakeCharacteristic* target;
    // Static for the capture-free callback, and therefore cleared below in case the test is
    // repeated in one process.
    static std::vector<uint8_t> seen;
    target = A;
    seen.clear();
    BLEdevice_AssignOnNotify(Device, [](void*, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
        // This drops the characteristic's own reference to the old bytes. The device must hold a
        // reference during the callback, or the copy on the next line would read freed memory.
        target->SetValue(Bytes({9, 9, 9, 9, 9, 9, 9, 9}));
        seen.assign(val, val + cnt);
    });
    Platform.RaiseValue(*A, std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace pelorin::test
