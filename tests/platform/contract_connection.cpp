// Service discovery, services and characteristics, names, link changes,
// the end of requests after a disconnection, and a device from its address.
#include "contract_suite.h"

namespace pelorin::test {
namespace {

// Find hooks the device but runs no service discovery, so the one event counted here comes from
// the call below. The log is read with Of and not WaitCount: the event must already be there when
// DiscoverServices returns.
TEST_P(ConnectedContract, DiscoveryRaisesTheServicesOnTheCallersThreadBeforeReturning) {
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->Services()->empty()) << "no services before a discovery";
    device->DiscoverServices();
    const auto events = Log.Of(TEventKind::ServicesDiscovered);
    ASSERT_EQ(events.size(), 1u) << "raised before DiscoverServices returned";
    EXPECT_EQ(events[0].Thread, Self);
    EXPECT_EQ(events[0].Device, device);
    const auto services = device->Services();
    EXPECT_EQ(events[0].Services, services.get()) << "the event's list is the device's Services";
    ASSERT_EQ(services->size(), 2u);
    EXPECT_EQ((*services)[0]->UUID(), BluetoothUUID16(0x180D));
}

TEST_P(ConnectedContract, ALaterDiscoveryReplacesTheServiceList) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    // Held to the end of the test, so that the old list can still be read after the device has
    // moved on to the new one.
    const auto before = device->Services();
    World->AddService(P, "180F");
    device->DiscoverServices();
    const auto after = device->Services();
    EXPECT_NE(before.get(), after.get());
    EXPECT_EQ(before->size(), 2u) << "a list handed out never changes";
    EXPECT_EQ(after->size(), 3u);
    const auto events = Log.Of(TEventKind::ServicesDiscovered);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Services, after.get());
}

TEST_P(ConnectedContract, CharacteristicsAreFetchedOnceInAStableOrder) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    // The list handle is gone after this statement, so the reference counts on the device still
    // holding its current list. A new discovery in between would replace that list.
    auto& service = *device->Services()->at(0);
    const auto first = service.Characteristics();
    const auto again = service.Characteristics();
    EXPECT_EQ(first.get(), again.get());
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0]->UUID(), BluetoothUUID16(0x2A37));
    EXPECT_EQ((*first)[1]->UUID(), BluetoothUUID16(0x2A38));
    for (const auto& c : *first) {
        EXPECT_EQ(&c->GetService(), &service);
        ASSERT_NE(c->GetValue(), nullptr);
        EXPECT_TRUE(c->GetValue()->empty()) << "no value before one was read, notified or written";
    }
}

TEST_P(ConnectedContract, PropertiesCarryTheirBits) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(CharacteristicOf(*device, 0, 0).Properties(), Notify);
    EXPECT_EQ(CharacteristicOf(*device, 0, 1).Properties(), Read);
    EXPECT_EQ(CharacteristicOf(*device, 1, 0).Properties(), Read | Write | WriteNoResponse | Indicate);
    // 0x10 >> 2 is 4, the value with bit 2 alone set. The lines above compare with constants built
    // from PropertyBit and would still agree if the bits were renumbered; this literal would not.
    EXPECT_EQ(CharacteristicOf(*device, 0, 0).Properties(), 0x10 >> 2) << "Notify is bit 2";
}

TEST_P(ConnectedContract, StandardUUIDsAreNamedAndCustomOnesAreNot) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    const auto services = device->Services();
    EXPECT_EQ((*services)[0]->UUIDName(), u"Heart Rate");
    EXPECT_EQ(CharacteristicOf(*device, 0, 0).UUIDName(), u"Heart Rate Measurement");
    EXPECT_EQ(CharacteristicOf(*device, 0, 1).UUIDName(), u"Body Sensor Location");
    EXPECT_EQ((*services)[1]->UUIDName(), TText());
    EXPECT_EQ(CharacteristicOf(*device, 1, 0).UUIDName(), TText());
}

// Counts in the log add up over the test: the discovery's link is Connect 1 and the restored one
// Connect 2. Waiting for each step before the next keeps a late event from being taken for the
// following one.
TEST_P(ConnectedContract, LinkChangesArriveOnAThreadOfTheRadio) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Connect, 1)) << "the discovery opened the link";
    World->DropLink(P);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Disconnect, 1));
    World->RestoreLink(P);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Connect, 2));
    for (auto kind : {TEventKind::Connect, TEventKind::Disconnect})
        for (const auto& e : Log.Of(kind)) {
            EXPECT_NE(e.Thread, Self);
            EXPECT_EQ(e.Device, device);
        }
}

TEST_P(ConnectedContract, DisconnectRaisesNoEventOnTheCallersThread) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    // The check sits in a hook because the hook runs on the thread that raises the event. It
    // captures nothing but the fixture, so it also works for an event that arrives while TearDown
    // waits for the radio to fall idle.
    Log.SetHook(TEventKind::Disconnect, [&](const TSeenEvent& e) { EXPECT_NE(e.Thread, Self); });
    EXPECT_TRUE(device->Disconnect());
}

TEST_P(ConnectedContract, AnUnreachableDeviceMakesTheDiscoveryRaise) {
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(World->FailNext(P, TWorldDriver::TFailure::Unreachable));
    EXPECT_THROW(device->DiscoverServices(), EBluetoothError);
    EXPECT_EQ(Log.Count(TEventKind::ServicesDiscovered), 0u);
}

// Each request, as the library issues it.
struct TRequestCase {
    const char* Name;
    std::function<void(TBluetoothLEDevice&, TBluetoothGattCharacteristic&)> Issue;
};

// All four are issued on the custom characteristic, which has read, write and indicate and a
// configuration descriptor, so a refusal in the test below comes from the link and not from the
// characteristic.
const TRequestCase RequestCases[] = {
    {"read", [](TBluetoothLEDevice& d, TBluetoothGattCharacteristic& c) { d.ReadCharacteristic(c); }},
    {"write",
     [](TBluetoothLEDevice& d, TBluetoothGattCharacteristic& c) {
         // WriteCharacteristic takes no bytes; it sends the value the characteristic holds.
         c.SetValue(std::make_shared<const TByteVector>(TByteVector{1, 2}));
         d.WriteCharacteristic(c);
     }},
    {"switch on", [](TBluetoothLEDevice& d,
                     TBluetoothGattCharacteristic& c) { d.SetCharacteristicNotification(c, true); }},
    {"switch off", [](TBluetoothLEDevice& d,
                      TBluetoothGattCharacteristic& c) { d.SetCharacteristicNotification(c, false); }},
};

TEST_P(ConnectedContract, RequestsRaiseAfterADisconnectUntilTheNextDiscovery) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    for (const auto& request : RequestCases) {
        SCOPED_TRACE(request.Name);
        // Looked up again in each pass, since the discoveries of the previous pass replaced the
        // service list.
        auto& c = CharacteristicOf(*device, 1, 0);
        EXPECT_NO_THROW(request.Issue(*device, c));
        device->Disconnect();
        EXPECT_THROW(request.Issue(*device, c), EBluetoothError) << "after Disconnect";
        device->DiscoverServices();
        auto& fresh = CharacteristicOf(*device, 1, 0);
        EXPECT_NO_THROW(request.Issue(*device, fresh));
        World->DropLink(P);
        EXPECT_THROW(request.Issue(*device, fresh), EBluetoothError) << "after a dropped link";
        World->RestoreLink(P);
        // Having the link back is not enough: requests stay refused until DiscoverServices has run
        // again.
        EXPECT_THROW(request.Issue(*device, fresh), EBluetoothError) << "a link the system restored";
        // Leaves the device usable for the next request in the table; the wait then lets
        // outstanding completions finish first.
        device->DiscoverServices();
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    }
}

// ---- a device from its address, without a run

TEST_P(ConnectedContract, ADeviceFromItsAddressConnectsWithoutARunAndIsTheOneAScanHandsOut) {
    const auto device = Radio().DeviceFromAddress(0xA00000000001);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Identifier(), Text("A00000000001"));
    EXPECT_NO_THROW(device->DiscoverServices());
    EXPECT_EQ(device->Services()->size(), 2u);
    EXPECT_EQ(Find("A00000000001"), device.get()) << "while it is held, a scan hands out the same object";
    EXPECT_EQ(Radio().DeviceFromAddress(0xA00000000001), device);
    EXPECT_TRUE(device->Disconnect());
}

TEST_P(ConnectedContract, APeripheralThatDoesNotAdvertiseIsFoundByItsAddress) {
    World->SetAdvertising(P, false);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(0xFFFFFFFFu, nullptr, false));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    Radio().CancelDiscovery();
    ASSERT_EQ(Seen("A00000000001"), nullptr) << "no scan hears it";
    const auto device = Radio().DeviceFromAddress(0xA00000000001);
    ASSERT_NE(device, nullptr);
    EXPECT_NO_THROW(device->DiscoverServices());
    EXPECT_EQ(device->Services()->size(), 2u);
    EXPECT_TRUE(device->Disconnect());
}

TEST_P(PlatformContract, AnAddressNoPeripheralHasFindsNoDeviceAndNoAdapterRaises) {
    World->AddPeripheral("A00000000001", "Alpha", -40);
    EXPECT_EQ(Radio().DeviceFromAddress(0xA00000000002), nullptr);
    EXPECT_EQ(Radio().DeviceFromAddress(0x01A00000000001), nullptr) << "the bits above 48 are not dropped";
    World->SetAdapterPresent(false);
    EXPECT_THROW(Radio().DeviceFromAddress(0xA00000000001), EBluetoothError);
}

}  // namespace
}  // namespace pelorin::test
