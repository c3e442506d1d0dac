// The Windows back end's own cases, beside the platform contract: what it
// makes of the Windows Runtime's separate advertisement and scan response
// events, of older systems' interfaces (the fake stack's quirks) and of
// GATT sessions, over the fake stack.
#include <algorithm>

#include "contract/winrt_world_driver.h"
#include "contract_suite.h"
#include "fake_stack/fake_control.h"

namespace pelorin::test {
namespace {

constexpr uint32_t NoLimit = 0xFFFFFFFFu;
const TBluetoothUUID HeartRate = BluetoothUUID16(0x180D);

class WindowsBackEnd : public PlatformContract {
   protected:
    TByteVector DataOf(const TSeenEvent& e) {
        return e.Advertisement && e.Advertisement->Data ? *e.Advertisement->Data : TByteVector();
    }
    std::vector<TSeenEvent> AdvertisementsOf(const std::string& address) {
        std::vector<TSeenEvent> out;
        for (const auto& e : Log.Of(TEventKind::Advertisement))
            if (e.Device->Identifier() == Text(address)) out.push_back(e);
        return out;
    }
};

const TByteVector Flags = {0x02, 0x01, 0x06};

TByteVector Join(std::initializer_list<TByteVector> parts) {
    TByteVector out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct TQuirkCase {
    const char* Label;
    uint32_t Quirks;
};

// Before Windows 10 2004 a received event has no second interface: the
// back end then reads the flags from the advertisement type and the
// transmit power from the data.
TEST_P(WindowsBackEnd, AnAdvertisementReadsTheSameWithOrWithoutTheSecondReceivedInterface) {
    const TByteVector advertisement = Join({Flags, {0x02, 0x0A, 0xF8}, {0x05, 0xFF, 0x59, 0x00, 0x01, 0x02}});
    const TByteVector scan_response = {0x05, 0x09, 'E', 'c', 'h', 'o'};
    for (const auto& c : {TQuirkCase{"Windows10_2004", 0}, TQuirkCase{"Older", FAKEBLE_NO_RECEIVED_ARGS2}}) {
        SCOPED_TRACE(c.Label);
        World->Reset();
        FakeBle_SetQuirks(c.Quirks);
        const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
        ASSERT_TRUE(World->SetAdvertisementData(p, advertisement, scan_response));
        HookRadio();
        const size_t before = Log.Count(TEventKind::Advertisement);
        ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
        ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, before + 1));
        EXPECT_EQ(Log.Of(TEventKind::Advertisement)[before].Device->DeviceName(), Text("Echo"))
            << "the scan response's name";
        // A scan response alone, then an advertisement that none follows.
        ASSERT_TRUE(World->AdvertiseData(p, {0x03, 0x08, 'E', 'c'}, true));
        ASSERT_TRUE(World->AdvertiseData(p, Flags, false));
        ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, before + 3));
        Radio().CancelDiscovery();
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
        const auto seen = Log.Of(TEventKind::Advertisement);
        ASSERT_EQ(seen.size(), before + 3);
        const auto& joined = seen[before];
        ASSERT_TRUE(joined.Advertisement);
        EXPECT_EQ(DataOf(joined), Join({advertisement, scan_response}));
        EXPECT_EQ(joined.Advertisement->ScanResponseAt, advertisement.size());
        EXPECT_TRUE(joined.Advertisement->HasScanResponse);
        EXPECT_EQ(joined.Advertisement->TxPower, -8);
        EXPECT_TRUE(joined.Advertisement->Connectable);
        EXPECT_FALSE(joined.Advertisement->Extended);
        const auto& alone = seen[before + 1];
        ASSERT_TRUE(alone.Advertisement);
        EXPECT_EQ(DataOf(alone), (TByteVector{0x03, 0x08, 'E', 'c'}));
        EXPECT_EQ(alone.Advertisement->ScanResponseAt, 0u);
        EXPECT_TRUE(alone.Advertisement->HasScanResponse);
        EXPECT_EQ(alone.Advertisement->TxPower, TScanResponse::NoTxPower);
        const auto& directed = seen[before + 2];
        ASSERT_TRUE(directed.Advertisement);
        EXPECT_EQ(DataOf(directed), Flags);
        EXPECT_FALSE(directed.Advertisement->HasScanResponse);
        EXPECT_TRUE(directed.Advertisement->Connectable);
        EXPECT_EQ(directed.Device->DeviceName(), Text("Echo")) << "not shortened by a later \"Ec\"";
    }
}

TEST_P(WindowsBackEnd, AScannableAdvertisementWhoseScanResponseNeverComesIsPassedOnAlone) {
    FakeBle_SetQuirks(FAKEBLE_WITHHOLD_SCAN_RESPONSES);
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    World->AddService(p, "180D");
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(World->Advertise(p));
    ASSERT_TRUE(World->Advertise(p));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 3))
        << "each one goes on, at the latest after a while";
    Radio().CancelDiscovery();
    for (const auto& e : Log.Of(TEventKind::Advertisement)) {
        ASSERT_TRUE(e.Advertisement);
        EXPECT_EQ(DataOf(e), Join({Flags, {0x03, 0x03, 0x0D, 0x18}}));
        EXPECT_EQ(e.Advertisement->ScanResponseAt, DataOf(e).size());
        EXPECT_FALSE(e.Advertisement->HasScanResponse);
    }
}

// A device whose scan response names the service while its advertisement
// carries the name passes; once it has, its later advertisements of the run
// pass too. A new run decides afresh.
TEST_P(WindowsBackEnd, TheServiceFilterDecidesPerDeviceAndRun) {
    const int one = World->AddPeripheral("A00000000001", "", -40);
    ASSERT_TRUE(
        World->SetAdvertisementData(one, Join({Flags, {0x03, 0x09, 'N', 'm'}}), {0x03, 0x03, 0x0D, 0x18}));
    const int two = World->AddPeripheral("A00000000002", "Two", -40);
    ASSERT_TRUE(World->SetAdvertisementData(two, Flags, {0x04, 0x09, 'T', 'w', 'o'}));
    HookRadio();
    const std::vector<TBluetoothUUID> filter = {HeartRate};
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, &filter, false));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    ASSERT_EQ(AdvertisementsOf("A00000000001").size(), 1u);
    EXPECT_EQ(AdvertisementsOf("A00000000001")[0].Device->DeviceName(), Text("Nm"));
    ASSERT_TRUE(World->AdvertiseData(one, Flags, false));
    ASSERT_TRUE(World->AdvertiseData(two, Flags, false));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(AdvertisementsOf("A00000000001").size(), 2u) << "the device passed earlier in the run";
    EXPECT_TRUE(AdvertisementsOf("A00000000002").empty());
    Radio().CancelDiscovery();
    const auto end = Log.Of(TEventKind::End).back();
    ASSERT_EQ(end.Devices.size(), 1u);
    EXPECT_EQ(end.Devices[0]->Identifier(), Text("A00000000001"));

    ASSERT_TRUE(World->SetAdvertisementData(one, Flags, {0x03, 0x09, 'N', 'm'}));
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, &filter, false));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    Radio().CancelDiscovery();
    EXPECT_TRUE(Log.Of(TEventKind::End).back().Devices.empty()) << "a new run forgets who passed";
}

TEST_P(WindowsBackEnd, TheMtuFollowsTheSessionAndIsUnknownWithoutOne) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    World->AddService(p, "180D");
    ASSERT_TRUE(World->SetMTU(p, 100));
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_NO_THROW(device->DiscoverServices());
    EXPECT_EQ(device->MTU(), 100u);
    ASSERT_TRUE(World->SetMTU(p, 247));  // an exchange after the connection
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(device->MTU(), 247u);
    World->DropLink(p);
    EXPECT_EQ(device->MTU(), 0u) << "the link went down";
    device->Disconnect();
    EXPECT_EQ(device->MTU(), 0u);

    FakeBle_SetQuirks(FAKEBLE_NO_DEVICE4);  // before Windows 10 1709: no GATT session
    ASSERT_NO_THROW(device->DiscoverServices());
    EXPECT_EQ(device->Services()->size(), 1u);
    EXPECT_EQ(device->MTU(), 0u) << "unknown";
}

TEST_P(WindowsBackEnd, WritesOfEitherTypeGoOutWithoutIGattCharacteristic3) {
    FakeBle_SetQuirks(FAKEBLE_NO_CHARACTERISTIC3);
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, CustomChar, Write | WriteNoResponse, false);
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_NO_THROW(device->DiscoverServices());
    auto& c = CharacteristicOf(*device, 0, 0);
    c.SetValue(Bytes({0x01}));
    ASSERT_TRUE(device->WriteCharacteristicAs(c, TBluetoothWriteType::WithResponse));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Write, 1));
    ASSERT_TRUE(device->WriteCharacteristicAs(c, TBluetoothWriteType::WithoutResponse));
    ASSERT_TRUE(device->WriteCharacteristic(c));  // the default: without response
    ASSERT_TRUE(Log.WaitCount(TEventKind::Write, 3));
    for (const auto& e : Log.Of(TEventKind::Write)) EXPECT_EQ(e.Status, GattSuccess);
    EXPECT_EQ(World->Writes(p, s, 0, true), 1);
    EXPECT_EQ(World->Writes(p, s, 0, false), 2);
    EXPECT_THROW(c.Descriptors(), EBluetoothError) << "descriptors need IGattCharacteristic3";
}

TEST_P(WindowsBackEnd, ADescriptorIsWrittenWithoutIGattDescriptor2) {
    FakeBle_SetQuirks(FAKEBLE_NO_DESCRIPTOR2);
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, "2A37", Notify, true);
    ASSERT_EQ(World->AddDescriptor(p, s, 0, "2901", {'B'}), 1);
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_NO_THROW(device->DiscoverServices());
    auto& d = *(*CharacteristicOf(*device, 0, 0).Descriptors())[1];
    d.SetValue(Bytes({'H', 'R'}));
    ASSERT_TRUE(device->WriteDescriptor(d));
    ASSERT_TRUE(Log.WaitCount(TEventKind::DescriptorWrite, 1));
    EXPECT_EQ(Log.Of(TEventKind::DescriptorWrite)[0].Status, GattSuccess);
    EXPECT_EQ(World->DescriptorValue(p, s, 0, 1), (TByteVector{'H', 'R'}));
}

// Each write sends the value it was issued with, and the writes (and reads)
// of one characteristic reach the device in the order issued: each read,
// queued behind the writes before it, answers the last of them. (A read's
// event shows the value the characteristic holds when it is raised, so the
// next writes wait for it.)
TEST_P(WindowsBackEnd, RequestsToOneCharacteristicGoOutInOrderWithTheirOwnValues) {
    constexpr int Count = 32;
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, CustomChar, Read | Write, false);
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_NO_THROW(device->DiscoverServices());
    auto& c = CharacteristicOf(*device, 0, 0);
    for (int i = 0; i < Count; ++i) {
        ASSERT_TRUE(
            device->WriteCharacteristicValue(c, Bytes({uint8_t(i)}), TBluetoothWriteType::WithResponse));
        if (i % 4 == 3) {
            ASSERT_TRUE(device->ReadCharacteristic(c));
            ASSERT_TRUE(Log.WaitCount(TEventKind::Read, i / 4 + 1));
        }
    }
    ASSERT_TRUE(Log.WaitCount(TEventKind::Write, Count));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, Count / 4));
    for (int i = 0; i < Count; ++i) {
        uint8_t value = 0xFF;
        ASSERT_EQ(FakeBle_Written(p, s, 0, i, &value, 1), 1) << "write " << i;
        EXPECT_EQ(value, uint8_t(i)) << "write " << i;
    }
    const auto reads = Log.Of(TEventKind::Read);
    for (size_t k = 0; k < reads.size(); ++k) {
        ASSERT_TRUE(reads[k].Value && reads[k].Value->size() == 1);
        EXPECT_EQ((*reads[k].Value)[0], uint8_t(4 * k + 3)) << "read " << k << " came after its write";
    }
}

INSTANTIATE_TEST_SUITE_P(FakeStack, WindowsBackEnd, ::testing::Values(FakeStackWorld()), DriverName);

}  // namespace
}  // namespace pelorin::test
