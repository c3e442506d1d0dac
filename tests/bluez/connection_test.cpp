// Connecting through service discovery, the service lists, link changes,
// Disconnect, the link's MTU, and BlueZ going away mid-connection.
#include <gtest/gtest.h>

#include "support/bluez_idle.h"
#include "support/gatt_world.h"

namespace pelorin::test {
namespace {

TEST_F(TGattTest, DiscoveryConnectsAndListsServicesAndCharacteristicsInHandleOrder) {
    auto& d = Find(Dev);
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_TRUE(Mock->Connected(Dev));
    const auto services = d.Services();
    ASSERT_EQ(services->size(), 3u);
    EXPECT_EQ((*services)[0]->UUID(), BluetoothUUID16(0x1800));
    EXPECT_EQ((*services)[1]->UUID(), BluetoothUUID16(0x180D));
    EXPECT_EQ((*services)[1]->UUIDName(), u"Heart Rate");
    // The third service's UUID has no standard name, so the text is empty.
    EXPECT_EQ((*services)[2]->UUIDName(), u"");
    const auto hr = (*services)[1]->Characteristics();
    ASSERT_EQ(hr->size(), 2u);
    EXPECT_EQ((*hr)[0]->UUID(), BluetoothUUID16(0x2A37));
    EXPECT_EQ((*hr)[0]->Properties(), PropertyBit(TBluetoothProperty::Notify));
    EXPECT_EQ((*hr)[1]->Properties(), PropertyBit(TBluetoothProperty::Read));
    // Compares addresses: the characteristic must lead back to the very service object in the
    // list, not to an equal copy.
    EXPECT_EQ(&(*hr)[0]->GetService(), (*services)[1].get());
    EXPECT_EQ((*services)[1]->Characteristics(), hr);  // the same list again
    const auto custom = (*services)[2]->Characteristics();
    ASSERT_EQ(custom->size(), 2u);
    EXPECT_EQ((*custom)[0]->Properties(), PropertyBit(TBluetoothProperty::Notify));
    EXPECT_EQ((*custom)[1]->Properties(),
              PropertyBit(TBluetoothProperty::Write) | PropertyBit(TBluetoothProperty::WriteNoResponse));

    // The discovered event is raised on the calling thread inside DiscoverServices, so it can be
    // checked without waiting. The link event comes from another thread and needs the wait below.
    EXPECT_EQ(Events.Locked(Events.DiscoveredCount), 1);
    EXPECT_EQ(Events.Locked(Events.DiscoveredSize), 3u);
    EXPECT_EQ(Events.Locked(Events.DiscoveredThread), std::this_thread::get_id());
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1));
    EXPECT_EQ(Events.Locked(Events.Links), std::vector<bool>{true});
    EXPECT_NE(Events.Locked(Events.LinkThreads)[0], std::this_thread::get_id());
}

TEST_F(TGattTest, ACharacteristicKeepsItsServiceAliveAfterTheListsAreReplaced) {
    auto& d = Connect();
    // Copies the pointer out of the lists, so the characteristic outlives them when the next
    // discovery replaces them.
    auto c = (*(*d.Services())[1]->Characteristics())[0];
    ASSERT_TRUE(d.DiscoverServices());  // replaces the lists
    EXPECT_EQ(c->GetService().UUID(), BluetoothUUID16(0x180D));
}

// BlueZ's objects are listed once; the signals after it keep the back end's
// copy current, so connects and starts list nothing again however many other
// devices BlueZ knows.
TEST_F(TGattTest, ObjectsAreListedOnceAndFollowedThroughSignals) {
    auto& d = Find(Dev);
    ASSERT_TRUE(d.DiscoverServices());
    ASSERT_EQ(d.Services()->size(), 3u);
    const auto listed = Mock->Calls("/", "GetManagedObjects");
    EXPECT_EQ(listed, 1u);

    // GATT objects that come and go after the list.
    const auto battery = Mock->AddService(Dev, 0x30, "0000180f-0000-1000-8000-00805f9b34fb");
    Mock->AddCharacteristic(battery, 0x31, "00002a19-0000-1000-8000-00805f9b34fb", {"read"}, {99});
    Mock->RemoveGattObject(Location);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    ASSERT_TRUE(Manager->CancelDiscovery());
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_NO_THROW(Manager->CurrentAdapter());
    EXPECT_EQ(Mock->Calls("/", "GetManagedObjects"), listed);

    const auto services = d.Services();
    ASSERT_EQ(services->size(), 4u);
    EXPECT_EQ((*services)[3]->UUID(), BluetoothUUID16(0x180F));
    ASSERT_EQ((*services)[3]->Characteristics()->size(), 1u);
    EXPECT_EQ((*(*services)[1]->Characteristics()).size(), 1u);  // the location went
}

// What a discovery read of BlueZ's GATT objects serves the next one while
// they stay as they were; a change of what is read (a characteristic's
// flags, which service it is in) counts from the next discovery on, a
// change of the link's MTU changes nothing of it.
TEST_F(TGattTest, ChangedGattPropertiesCountFromTheNextDiscovery) {
    auto& d = Connect();
    const auto read = PropertyBit(TBluetoothProperty::Read);
    ASSERT_EQ(Char(d, 1, 1).Properties(), read);
    const std::string chr = "org.bluez.GattCharacteristic1";
    Mock->EmitProperties(Location, chr, {{"MTU", sdbus::Variant(uint16_t(100))}});
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_EQ(Char(d, 1, 1).Properties(), read);

    Mock->EmitProperties(Location, chr,
                         {{"Flags", sdbus::Variant(std::vector<std::string>{"read", "write"})}});
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_EQ(Char(d, 1, 1).Properties(), read | PropertyBit(TBluetoothProperty::Write));

    // The location said to be in the custom service: it is listed there.
    const auto custom = Command.substr(0, Command.rfind('/'));
    Mock->EmitProperties(Location, chr, {{"Service", sdbus::Variant(sdbus::ObjectPath(custom))}});
    ASSERT_TRUE(d.DiscoverServices());
    ASSERT_EQ(d.Services()->size(), 3u);
    EXPECT_EQ((*d.Services())[1]->Characteristics()->size(), 1u);
    ASSERT_EQ((*d.Services())[2]->Characteristics()->size(), 3u);
    EXPECT_EQ(Char(d, 2, 0).UUID(), BluetoothUUID16(0x2A38));  // in handle order: it is the lowest
}

// BlueZ forgets a temporary device it has not seen for a while (and a
// non-connectable one when discovery stops): a service discovery on the
// device the host still holds scans until it comes back, a bounded time.
struct TForgottenCase {
    const char* Name;
    bool Advertising;  // it is still around
    bool Scanning;     // a run of the host is under way
};
void PrintTo(const TForgottenCase& c, std::ostream* os) {
    *os << c.Name;
}

class Forgotten : public TGattTest, public ::testing::WithParamInterface<TForgottenCase> {};

TEST_P(Forgotten, DiscoveryFindsADeviceBluezForgotAgainOrRaises) {
    Mock->SetTemporaryTimeout(100);
    Mock->SetAdvertising(Dev, GetParam().Advertising);
    Mock->SetTemporary(Dev, true);
    auto& d = Find(Dev);
    ASSERT_TRUE(WaitUntil([&] { return !Mock->HasObject(Dev); }));
    ASSERT_TRUE(WaitBluezIdle(std::chrono::milliseconds(5000), Manager.get()));
    // Once back, the device stays (BlueZ's own time-out is 30 s).
    Mock->SetTemporaryTimeout(60000);
    if (GetParam().Scanning) {
        ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    }
    if (GetParam().Advertising) {
        ASSERT_TRUE(d.DiscoverServices());
        EXPECT_EQ(d.Services()->size(), 3u);
        EXPECT_TRUE(Mock->Connected(Dev));
    } else {
        EXPECT_THROW(d.DiscoverServices(), EBluetoothError);
    }
    // The scan of the discovery ends with it; the host's run scans on.
    EXPECT_EQ(Mock->Discovering(Adapter), GetParam().Scanning);
    if (GetParam().Scanning) {
        ASSERT_TRUE(Manager->CancelDiscovery());
    }
}

TEST_P(Forgotten, AnAddressFindsADeviceBluezForgotByAShortScanOrNothing) {
    Mock->SetTemporaryTimeout(100);
    Mock->SetAdvertising(Dev, GetParam().Advertising);
    Mock->SetTemporary(Dev, true);
    ASSERT_TRUE(WaitUntil([&] { return !Mock->HasObject(Dev); }));
    ASSERT_TRUE(WaitBluezIdle(std::chrono::milliseconds(5000), Manager.get()));
    Mock->SetTemporaryTimeout(60000);
    if (GetParam().Scanning) {
        ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    }
    const auto device = Manager->DeviceFromAddress(0xC0FFEE000001);
    if (GetParam().Advertising) {
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Identifier(), u"C0FFEE000001");
        ASSERT_TRUE(device->DiscoverServices());
        EXPECT_EQ(device->Services()->size(), 3u);
    } else {
        EXPECT_EQ(device, nullptr);
    }
    // The scan that looked for it ends; the host's run scans on.
    EXPECT_EQ(Mock->Discovering(Adapter), GetParam().Scanning);
    if (GetParam().Scanning) {
        ASSERT_TRUE(Manager->CancelDiscovery());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Forgotten,
                         ::testing::Values(TForgottenCase{"ComesBack", true, false},
                                           TForgottenCase{"ComesBackDuringARun", true, true},
                                           TForgottenCase{"Gone", false, false},
                                           TForgottenCase{"GoneDuringARun", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Mode and DelayMs go to the mock as the device's connect behaviour; Succeeds picks the branch of
// the test.
struct TResolveCase {
    const char* Name;
    const char* Mode;
    uint32_t DelayMs;
    bool Succeeds;
};
void PrintTo(const TResolveCase& c, std::ostream* os) {
    *os << c.Name;
}

class Resolve : public TGattTest, public ::testing::WithParamInterface<TResolveCase> {};

TEST_P(Resolve, DiscoveryWaitsABoundedTimeForServicesResolved) {
    Mock->SetConnectBehaviour(Dev, GetParam().Mode, GetParam().DelayMs);
    auto& d = Find(Dev);
    if (GetParam().Succeeds) {
        EXPECT_TRUE(d.DiscoverServices());
        EXPECT_EQ(d.Services()->size(), 3u);
        EXPECT_EQ(Events.Locked(Events.DiscoveredCount), 1);
    } else {
        EXPECT_THROW(d.DiscoverServices(), EBluetoothError);
        EXPECT_TRUE(d.Services()->empty());
        EXPECT_EQ(Events.Locked(Events.DiscoveredCount), 0);
        // The connect it gave up is cancelled: no link is left behind.
        EXPECT_FALSE(Mock->Connected(Dev));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    ::testing::Values(TResolveCase{"AtOnce", "resolve", 0, true}, TResolveCase{"Late", "late", 400, true},
                      TResolveCase{"TooLate", "late", 3000, false}, TResolveCase{"Never", "never", 0, false},
                      TResolveCase{"ConnectFails", "fail:org.bluez.Error.Failed", 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TGattTest, DisconnectClosesTheLinkAndRequestsRaiseUntilTheNextDiscovery) {
    auto& d = Connect();
    // Awaiting the connect's event first separates it from the disconnect's, which is the second
    // one awaited below.
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1));
    // Fetched while connected, so the requests below fail because of the closed link and not
    // because of a missing characteristic.
    auto& location = Char(d, 1, 1);
    ASSERT_TRUE(d.Disconnect());
    EXPECT_FALSE(Mock->Connected(Dev));
    ASSERT_TRUE(Events.LinkSignal.WaitFor(2));
    EXPECT_EQ(Events.Locked(Events.Links), (std::vector<bool>{true, false}));
    EXPECT_THROW(d.ReadCharacteristic(location), EBluetoothError);
    EXPECT_THROW(d.WriteCharacteristic(location), EBluetoothError);
    EXPECT_THROW(d.SetCharacteristicNotification(location, true), EBluetoothError);
    ASSERT_TRUE(d.DiscoverServices());
    // Looked up again, since discovery has replaced the lists that location came from. True means
    // the read was started; its completion arrives as the event awaited next.
    EXPECT_TRUE(d.ReadCharacteristic(Char(d, 1, 1)));
    EXPECT_TRUE(Events.ReadSignal.WaitFor(1));
}

TEST_F(TGattTest, LinkLossRaisesDisconnect) {
    Connect();
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1));
    // The link falls from the peripheral's side, with no call to Disconnect, and must raise the
    // same event as a requested one.
    Mock->DropLink(Dev);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(2));
    EXPECT_EQ(Events.Locked(Events.Links), (std::vector<bool>{true, false}));
}

// Once BlueZ is gone, reads and discovery raise, yet Disconnect succeeds.
TEST_F(TGattTest, BluezVanishingDisconnectsTheDeviceAndRequestsRaise) {
    auto& d = Connect();
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1));
    auto& location = Char(d, 1, 1);
    Mock->Stop();
    ASSERT_TRUE(Events.LinkSignal.WaitFor(2));
    EXPECT_EQ(Events.Locked(Events.Links), (std::vector<bool>{true, false}));
    EXPECT_THROW(d.ReadCharacteristic(location), EBluetoothError);
    EXPECT_THROW(d.DiscoverServices(), EBluetoothError);
    EXPECT_TRUE(d.Disconnect());          // nothing to close; no error
    // Checked after the failed discovery, which must not have emptied the three services found
    // earlier.
    EXPECT_EQ(d.Services()->size(), 3u);  // the last lists stay
}

TEST_F(TGattTest, BluezComingBackServesTheSameDeviceObject) {
    auto& d = Find(Dev);
    Mock->Stop();
    Mock->Start();
    // The restarted mock gets a new adapter and a new device with a single service.
    const auto adapter = Mock->AddAdapter("hci0");
    const auto again = Mock->AddDevice(adapter, "C0:FF:EE:00:00:01", "Pulse", 0, false);
    Mock->AddService(again, 1, HeartRate);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->Advertise(again, -45);
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(2));
    Manager->CancelDiscovery();
    // Compares addresses: the advertisement after the restart must arrive on the object found
    // before it, so references held by a caller keep working.
    EXPECT_EQ(Events.Locked(Events.Adverts).back().first, &d);
    EXPECT_TRUE(d.DiscoverServices());
    // One service, the one added after the restart, shows that discovery read the new device and
    // not the earlier world with its three.
    EXPECT_EQ(d.Services()->size(), 1u);
}

// --- the ATT MTU, from the MTU property of BlueZ's characteristics ---

TEST_F(TGattTest, TheMtuIsZeroWithoutALinkAndTheOneTheLinkReachedWithOne) {
    Mock->SetMTU(Dev, 247);
    auto& d = Find(Dev);
    EXPECT_EQ(d.MTU(), 0u);
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_EQ(d.MTU(), 247u);
    ASSERT_TRUE(d.Disconnect());
    EXPECT_EQ(d.MTU(), 0u);
    Mock->SetMTU(Dev, 185);  // the next link reaches another one
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_EQ(d.MTU(), 185u);
}

TEST_F(TGattTest, TheMtuFollowsAnExchangeOnTheOpenLink) {
    auto& d = Connect();
    EXPECT_EQ(d.MTU(), 23u);  // the default, before any exchange
    Mock->SetMTU(Dev, 185);
    EXPECT_TRUE(WaitUntil([&] { return d.MTU() == 185u; })) << d.MTU();
}

// After the link went down by itself, the device has no link of its own
// until the next service discovery, even while BlueZ connects it again.
TEST_F(TGattTest, TheMtuIsZeroFromALinkLossUntilTheNextDiscovery) {
    Mock->SetMTU(Dev, 100);
    auto& d = Connect();
    ASSERT_TRUE(Events.LinkSignal.WaitFor(1));
    EXPECT_EQ(d.MTU(), 100u);
    Mock->DropLink(Dev);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(2));
    EXPECT_EQ(d.MTU(), 0u);
    Mock->RestoreLink(Dev);
    ASSERT_TRUE(Events.LinkSignal.WaitFor(3));
    EXPECT_EQ(d.MTU(), 0u);
    ASSERT_TRUE(d.DiscoverServices());
    EXPECT_EQ(d.MTU(), 100u);
}

// A BlueZ before 5.62 has no MTU property, and a device without
// characteristics has nothing to tell it: the MTU is unknown (0). An MTU of
// the wrong type, or below the ATT minimum, is no MTU.
TEST_F(TGattTest, AnMtuBlueZDoesNotTellIsUnknown) {
    const auto bare = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:02", "Bare", 0, false);
    Mock->AddService(bare, 0x01, GenericAccess);
    Mock->SetMTU(bare, 247);
    auto& b = Find(bare);
    ASSERT_TRUE(b.DiscoverServices());
    EXPECT_EQ(b.MTU(), 0u);

    Mock->SetMTU(Dev, 247);
    auto& d = Connect();
    ASSERT_EQ(d.MTU(), 247u);
    for (const auto& c : {Name, Location, Measurement, NoConfig, Command}) {
        Mock->EmitProperties(c, "org.bluez.GattCharacteristic1", {{"MTU", sdbus::Variant(uint32_t(300))}});
    }
    ASSERT_TRUE(WaitBluezIdle(DefaultDeadline, Manager.get()));
    EXPECT_EQ(d.MTU(), 0u);
    Mock->EmitProperties(Location, "org.bluez.GattCharacteristic1", {{"MTU", sdbus::Variant(uint16_t(22))}});
    Mock->EmitProperties(Command, "org.bluez.GattCharacteristic1", {{"MTU", sdbus::Variant(uint16_t(64))}});
    ASSERT_TRUE(WaitBluezIdle(DefaultDeadline, Manager.get()));
    EXPECT_EQ(d.MTU(), 64u);
}

}  // namespace
}  // namespace pelorin::test
