// The Windows back end's own cases, beside the platform contract: what it
// makes of the Windows Runtime's separate advertisement and scan response
// events, of older systems' interfaces (the fake stack's quirks) and of
// GATT sessions, over the fake stack.
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "contract/winrt_world_driver.h"
#include "contract_suite.h"
#include "fake_stack/fake_control.h"
#include "platform/winrt/winrt_device.h"
#include "platform/winrt/winrt_manager.h"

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

// A value handler that the test holds inside the handler, once it holds
// what it raises the value with, until the test lets it go.
struct THandlerGate {
    static inline std::mutex Mutex;
    static inline std::condition_variable Changed;
    static inline bool Inside = false;
    static inline bool Released = false;
    static void Pause() {
        std::unique_lock lock(Mutex);
        Inside = true;
        Changed.notify_all();
        Changed.wait_for(lock, DefaultDeadline, [] { return Released; });
    }
    static void Arm() {
        std::lock_guard lock(Mutex);
        Inside = Released = false;
    }
    static bool WaitInside() {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, DefaultDeadline, [] { return Inside; });
    }
    static void Release() {
        std::lock_guard lock(Mutex);
        Released = true;
        Changed.notify_all();
    }
};

// The Windows Runtime does not wait for a running value handler when the
// handler is removed: a device that goes meanwhile (nothing else holds it)
// stays until the handler is done with it.
TEST_P(WindowsBackEnd, AValueHandlerRunningKeepsItsDeviceUntilItIsDone) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, "2A37", Notify, true);
    std::shared_ptr<TBluetoothLEDevice> device;
    {
        TEventLog scan;  // holds what it saw only while it lives
        Radio().OnDiscoverLEDevice.Bind<&TEventLog::OnAdvertisement>(&scan);
        ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
        ASSERT_TRUE(scan.WaitCount(TEventKind::Advertisement, 1));
        Radio().CancelDiscovery();
        Radio().OnDiscoverLEDevice.Detach(&scan);
        device = scan.Of(TEventKind::Advertisement)[0].Hold;
    }
    ASSERT_NO_THROW(device->DiscoverServices());
    ASSERT_TRUE(device->SetCharacteristicNotification(CharacteristicOf(*device, 0, 0), true));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    const std::weak_ptr<TBluetoothLEDevice> weak = device;
    THandlerGate::Arm();
    platform::winrt::SetValueHandlerPause(&THandlerGate::Pause);
    std::thread notifier([&] { World->Notify(p, s, 0, {0x01}); });
    const bool inside = THandlerGate::WaitInside();
    device.reset();
    auto& manager = static_cast<platform::winrt::TWinrtManager&>(Radio());
    manager.ForgetUnheldDevices();
    const bool kept = !weak.expired();
    THandlerGate::Release();
    notifier.join();
    platform::winrt::SetValueHandlerPause(nullptr);
    EXPECT_TRUE(inside) << "the handler ran";
    EXPECT_TRUE(kept) << "the device went while its value handler was running";
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    manager.ForgetUnheldDevices();
    EXPECT_TRUE(weak.expired()) << "the device goes once the handler is done";
}

// A later discovery closes the services of the earlier one but those that a
// value registration lives on; a disconnection closes them all and removes
// every registration.
TEST_P(WindowsBackEnd, DiscoveriesLeaveNoServiceOpenAndNoRegistrationBehind) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, "2A37", Notify, true);
    World->AddService(p, "180F");
    const int open_before = FakeBle_OpenServices();
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_NO_THROW(device->DiscoverServices());
    ASSERT_TRUE(device->SetCharacteristicNotification(CharacteristicOf(*device, 0, 0), true));
    EXPECT_EQ(FakeBle_Registrations(p, s, 0), 1);
    ASSERT_NO_THROW(device->DiscoverServices());
    EXPECT_EQ(FakeBle_OpenServices() - open_before, 3)
        << "the new discovery's two, and the registration's service";
    ASSERT_TRUE(device->SetCharacteristicNotification(CharacteristicOf(*device, 0, 0), true));
    EXPECT_EQ(FakeBle_Registrations(p, s, 0), 1) << "one registration for the attribute";
    ASSERT_NO_THROW(device->DiscoverServices());
    EXPECT_EQ(FakeBle_OpenServices() - open_before, 3);
    EXPECT_TRUE(device->Disconnect());
    EXPECT_EQ(FakeBle_Registrations(p, s, 0), 0);
    EXPECT_EQ(FakeBle_OpenServices(), open_before);
}

// Windows hands out new characteristic objects at each discovery: a
// subscription made through one serves the objects of later discoveries for
// the same attribute (the same handle), each value coming once, and an
// attribute of the same UUID beside it keeps a registration of its own.
TEST_P(WindowsBackEnd, ASubscriptionServesTheNewObjectsOfLaterDiscoveriesForItsAttribute) {
    FakeBle_SetQuirks(FAKEBLE_FRESH_OBJECTS);
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, "2A37", Notify, true);
    World->AddCharacteristic(p, s, "2A37", Notify, true);
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_NO_THROW(device->DiscoverServices());
    ASSERT_TRUE(device->SetCharacteristicNotification(CharacteristicOf(*device, 0, 0), true));
    ASSERT_NO_THROW(device->DiscoverServices());
    auto& first = CharacteristicOf(*device, 0, 0);
    auto& second = CharacteristicOf(*device, 0, 1);
    const auto values_after = [&](int characteristic, uint8_t value, size_t count) {
        EXPECT_TRUE(World->Notify(p, s, characteristic, {value}));
        EXPECT_TRUE(Log.WaitCount(TEventKind::Read, count));
        EXPECT_TRUE(World->WaitIdle(DefaultDeadline));
        return Log.Of(TEventKind::Read);
    };
    EXPECT_EQ(values_after(0, 1, 1).size(), 1u) << "the earlier discovery's subscription";
    ASSERT_TRUE(device->SetCharacteristicNotification(first, true));
    EXPECT_EQ(FakeBle_Registrations(p, s, 0), 1);
    auto values = values_after(0, 2, 2);
    ASSERT_EQ(values.size(), 2u) << "once";
    EXPECT_EQ(values[1].Characteristic, &first);
    ASSERT_TRUE(device->SetCharacteristicNotification(second, true));
    EXPECT_EQ(FakeBle_Registrations(p, s, 0), 1);
    EXPECT_EQ(FakeBle_Registrations(p, s, 1), 1);
    values = values_after(1, 3, 3);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[2].Characteristic, &second);
    EXPECT_TRUE(device->Disconnect());
    EXPECT_EQ(FakeBle_Registrations(p, s, 0), 0);
    EXPECT_EQ(FakeBle_Registrations(p, s, 1), 0);
}

// The GATT objects of a discovery go once nothing holds them (the lists
// they were handed out in included), when a later discovery replaced them.
TEST_P(WindowsBackEnd, AnEarlierDiscoverysObjectsGoOnceNothingHoldsThem) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, "2A37", Notify, true);
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    std::weak_ptr<TBluetoothGattCharacteristic> characteristic;
    std::weak_ptr<TBluetoothGattDescriptor> descriptor;
    {
        auto list = device->Services()->at(0)->Characteristics();
        EXPECT_EQ(device->Services()->at(0)->Characteristics(), list) << "the same list while it is held";
        characteristic = list->at(0);
        descriptor = list->at(0)->Descriptors()->at(0);
    }
    EXPECT_FALSE(characteristic.expired()) << "the device's discovery holds its objects";
    EXPECT_EQ(device->Services()->at(0)->Characteristics()->at(0).get(), characteristic.lock().get())
        << "fetched once";
    ASSERT_NO_THROW(device->DiscoverServices());
    EXPECT_TRUE(characteristic.expired());
    EXPECT_TRUE(descriptor.expired());
}

// No host call waits behind the slow operations of others: while more
// service discoveries hang than a few threads could carry, a scan starts and
// stops all the same.
TEST_P(WindowsBackEnd, AScanStartsAndStopsWhileServiceDiscoveriesHang) {
    constexpr int Hanging = 6;
    std::vector<std::string> addresses;
    for (int i = 0; i < Hanging; ++i) {
        addresses.push_back("A0000000000" + std::to_string(i + 1));
        World->AddService(World->AddPeripheral(addresses.back(), "Slow", -40), "180D");
    }
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(addresses.begin(), addresses.end(),
                           [&](const auto& a) { return Seen(a) != nullptr; });
    }));
    Radio().CancelDiscovery();
    FakeBle_HoldDiscoveries(1);
    std::vector<std::thread> discoveries;
    for (const auto& a : addresses)
        discoveries.emplace_back([device = Seen(a)] {
            try {
                device->DiscoverServices();
            } catch (const EBluetoothError&) {
            }
        });
    const bool all_hang = WaitUntil([] { return FakeBle_HeldDiscoveries() == Hanging; });
    const int hanging = FakeBle_HeldDiscoveries();
    std::atomic<bool> scanned{false};
    std::thread scan([&] {
        Radio().StartDiscovery(NoLimit, nullptr, false);
        Radio().CancelDiscovery();
        scanned = true;
    });
    const bool in_time = WaitUntil([&] { return scanned.load(); });
    FakeBle_HoldDiscoveries(0);
    scan.join();
    for (auto& t : discoveries) t.join();
    EXPECT_TRUE(all_hang) << hanging << " discoveries under way at once";
    EXPECT_TRUE(in_time) << "the scan waited for the discoveries";
}

// A thread that Quiesce cannot join (it is raising an event into the host)
// may still call the Windows Runtime: it is still in the multithreaded
// apartment once Quiesce has returned.
TEST_P(WindowsBackEnd, QuiesceKeepsTheApartmentOfAThreadItCouldNotJoin) {
    World->AddService(World->AddPeripheral("A00000000001", "Alpha", -40), "180D");
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, quiesced = false, checked = false;
    HRESULT apartment = E_FAIL;
    APTTYPE type = APTTYPE_CURRENT;
    Log.SetHook(TEventKind::Connect, [&](const TSeenEvent&) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, DefaultDeadline, [&] { return quiesced; });
        APTTYPEQUALIFIER qualifier{};
        apartment = CoGetApartmentType(&type, &qualifier);
        checked = true;
        changed.notify_all();
    });
    ASSERT_NO_THROW(device->DiscoverServices());  // the link's change goes to the event thread
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, DefaultDeadline, [&] { return inside; }));
    }
    Radio().Quiesce();
    std::unique_lock lock(mutex);
    quiesced = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, DefaultDeadline, [&] { return checked; }));
    EXPECT_EQ(apartment, S_OK);
    EXPECT_EQ(type, APTTYPE_MTA);
}

INSTANTIATE_TEST_SUITE_P(FakeStack, WindowsBackEnd, ::testing::Values(FakeStackWorld()), DriverName);

}  // namespace
}  // namespace pelorin::test
