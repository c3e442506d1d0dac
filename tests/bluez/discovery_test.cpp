// Discovery runs over BlueZ: the filter, advertisements from InterfacesAdded
// and PropertiesChanged, the run's end, and signals of unexpected shapes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "support/bluez_fixture.h"
#include "support/bluez_idle.h"
#include "support/device_watch.h"

namespace pelorin::test {
namespace {

TEST_F(TBluezTest, ScanAsksForEveryLEAdvertisementAndClearsItsFilterAtTheEnd) {
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    EXPECT_TRUE(Mock->Discovering(Adapter));
    std::map<std::string, sdbus::Variant> filter;
    for (auto& [k, v] : Mock->DiscoveryFilter(Adapter)) filter[k] = v;
    ASSERT_TRUE(filter.count("Transport") && filter.count("DuplicateData"));
    EXPECT_EQ(filter["Transport"].get<std::string>(), "le");
    EXPECT_TRUE(filter["DuplicateData"].get<bool>());  // a filter: every RSSI is signalled
    // An RSSI threshold would drop every report without an RSSI.
    EXPECT_EQ(filter.count("RSSI"), 0u);
    EXPECT_EQ(filter.count("Pathloss"), 0u);
    ASSERT_TRUE(Manager->CancelDiscovery());
    EXPECT_FALSE(Mock->Discovering(Adapter));
    EXPECT_TRUE(Mock->DiscoveryFilter(Adapter).empty());
}

// Controllers send reports without an RSSI (127, "not available"; btvirt's
// emulated ones send nothing else, and extended reports may carry none):
// under an RSSI threshold the kernel drops them and the run hears nothing.
// Each of them is a sighting, with the RSSI as BlueZ reports it.
TEST_F(TBluezTest, AdvertisementsWithoutAnRssiAreEachASighting) {
    const auto dev = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:7F", "No RSSI", 127, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->Advertise(dev, 127);
    Mock->Advertise(dev, 127);
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(2));
    ASSERT_TRUE(Manager->CancelDiscovery());
    const auto adverts = Events.Locked(Events.Adverts);
    ASSERT_EQ(adverts.size(), 2u);
    EXPECT_EQ(adverts[0].first->Identifier(), u"C0FFEE00007F");
    EXPECT_EQ(adverts[0].second, 127);
    EXPECT_EQ(adverts[1].second, 127);
}

// A run's service filter goes to BlueZ as its discovery filter's UUIDs, in
// the form BlueZ writes them; the next run without one asks for every device.
TEST_F(TBluezTest, ARunsServiceFilterIsBluezsDiscoveryFilter) {
    const std::vector<TBluetoothUUID> uuids{
        BluetoothUUID16(0x180D),
        {0x6E400001, 0xB5A3, 0xF393, {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}}};
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, &uuids, false));
    std::map<std::string, sdbus::Variant> filter;
    for (auto& [k, v] : Mock->DiscoveryFilter(Adapter)) filter[k] = v;
    ASSERT_TRUE(filter.count("UUIDs"));
    EXPECT_EQ(filter["UUIDs"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"0000180d-0000-1000-8000-00805f9b34fb",
                                        "6e400001-b5a3-f393-e0a9-e50e24dcca9e"}));
    ASSERT_TRUE(Manager->CancelDiscovery());
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    filter.clear();
    for (auto& [k, v] : Mock->DiscoveryFilter(Adapter)) filter[k] = v;
    EXPECT_FALSE(filter.count("UUIDs"));
    ASSERT_TRUE(Manager->CancelDiscovery());
}

// A device counts as seen at every advertisement BlueZ signals. BlueZ
// signals an RSSI that moved by less than 8 dBm only under a discovery filter,
// repeats manufacturer and service data under DuplicateData, and may signal
// the data alone (the "...Alone" rows send what it would).
struct TSightingCase {
    const char* Name;
    const char* Kind;  // "rssi", "manufacturer", "service": advertisements; "...Alone": the data only
    std::vector<int16_t> Rssi;
};
void PrintTo(const TSightingCase& c, std::ostream* os) {
    *os << c.Name;
}

class Sightings : public TBluezTest, public ::testing::WithParamInterface<TSightingCase> {};

TEST_P(Sightings, EveryAdvertisementCounts) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:09", "Near", 0, false);
    const std::string beacon = "0000feaa-0000-1000-8000-00805f9b34fb";
    // Heard in an earlier run: its last RSSI is -60 (BlueZ's went with that
    // run's discovery).
    Find(dev, -60);
    const int before = Events.AdvertSignal.Count();
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    const std::string kind = GetParam().Kind;
    for (const auto rssi : GetParam().Rssi) {
        if (kind == "rssi") Mock->Advertise(dev, rssi);
        if (kind == "manufacturer") Mock->AdvertiseManufacturerData(dev, rssi, 0x004C, {1, 2, 3});
        if (kind == "service") Mock->AdvertiseServiceData(dev, rssi, beacon, {7});
        if (kind == "manufacturerAlone") {
            const std::map<uint16_t, sdbus::Variant> data{{0x004C, sdbus::Variant(std::vector<uint8_t>{1})}};
            Mock->EmitProperties(dev, "org.bluez.Device1", {{"ManufacturerData", sdbus::Variant(data)}});
        }
        if (kind == "serviceAlone") {
            const std::map<std::string, sdbus::Variant> data{
                {beacon, sdbus::Variant(std::vector<uint8_t>{7})}};
            Mock->EmitProperties(dev, "org.bluez.Device1", {{"ServiceData", sdbus::Variant(data)}});
        }
    }
    const int count = int(GetParam().Rssi.size());
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(before + count));
    ASSERT_TRUE(WaitBluezIdle(std::chrono::milliseconds(5000), Manager.get()));
    ASSERT_TRUE(Manager->CancelDiscovery());
    auto adverts = Events.Locked(Events.Adverts);
    adverts.erase(adverts.begin(), adverts.begin() + before);
    ASSERT_EQ(adverts.size(), size_t(count));
    for (size_t i = 0; i < adverts.size(); ++i) EXPECT_EQ(adverts[i].second, GetParam().Rssi[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sightings,
    ::testing::Values(TSightingCase{"SmallRssiSteps", "rssi", {-60, -61, -62, -61, -61}},
                      TSightingCase{"SameManufacturerData", "manufacturer", {-60, -60, -60}},
                      TSightingCase{"SameServiceData", "service", {-70, -70, -70}},
                      // The last RSSI goes with data that comes alone.
                      TSightingCase{"ManufacturerDataAlone", "manufacturerAlone", {-60, -60}},
                      TSightingCase{"ServiceDataAlone", "serviceAlone", {-60, -60}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TBluezTest, EveryAdvertisementIsReportedAndTheEndListsEachDeviceOnceInOrder) {
    // Known before the run but never advertised during it, so it must appear in neither the
    // adverts nor the end list.
    const auto cached = Mock->AddDevice(Adapter, "0A:0B:0C:0D:0E:0F", "Cached", -70, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    const auto second = Mock->AddDevice(Adapter, "aa:bb:cc:dd:ee:02", "Second", -60);  // InterfacesAdded
    const auto first_known = Mock->AddDevice(Adapter, "AA:BB:CC:DD:EE:01", "First", 0, false);
    Mock->Advertise(first_known, -55);
    Mock->Advertise(second, -61);
    Mock->Advertise(second, -62);
    // Four in all: -60 from adding Second, -55 from First, then -61 and -62 from Second. Adding
    // First is expected to raise none.
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(4));
    ASSERT_TRUE(Manager->CancelDiscovery());

    const auto adverts = Events.Locked(Events.Adverts);
    ASSERT_EQ(adverts.size(), 4u);
    // The identifier is the address without colons in upper case, even though this one was added
    // in lower case.
    EXPECT_EQ(adverts[0].first->Identifier(), u"AABBCCDDEE02");
    EXPECT_EQ(adverts[0].second, -60);
    EXPECT_EQ(adverts[1].first->Identifier(), u"AABBCCDDEE01");
    EXPECT_EQ(adverts[2].second, -61);
    EXPECT_EQ(adverts[3].second, -62);
    EXPECT_EQ(adverts[0].first, adverts[3].first);  // the same object every time
    // The device object holds the latest strength, while the recorded pair keeps the -60 of its
    // own event.
    EXPECT_EQ(adverts[0].first->LastRSSI(), -62);
    EXPECT_EQ(adverts[0].first->DeviceName(), u"Second");

    const auto ends = Events.Locked(Events.Ends);
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(ends[0].size(), 2u);  // the cached device did not advertise
    // The order is that of the first advertisement in the run, not of the addresses: 02 was heard
    // before 01.
    EXPECT_EQ(ends[0][0]->Identifier(), u"AABBCCDDEE02");
    EXPECT_EQ(ends[0][1]->Identifier(), u"AABBCCDDEE01");
    (void)cached;
}

// Another program's discovery session on BlueZ, with a connection of its own.
class TOtherScanner {
   public:
    TOtherScanner(const TPrivateBus& bus, const std::string& adapter)
        : FConnection(sdbus::createSessionBusConnectionWithAddress(bus.Address())),
          FAdapter(sdbus::createProxy(*FConnection, "org.bluez", adapter)) {}
    void Discover(bool on) {
        FAdapter->callMethod(on ? "StartDiscovery" : "StopDiscovery").onInterface("org.bluez.Adapter1");
    }

   private:
    std::unique_ptr<sdbus::IConnection> FConnection;
    std::unique_ptr<sdbus::IProxy> FAdapter;
};

// What BlueZ heard in another program's discovery before a run starts counts
// as seen when the run starts (from BlueZ's object list at the first start,
// from its signals later); a device whose RSSI BlueZ dropped when the
// discovery stopped, or that it never heard, does not.
TEST_F(TBluezTest, DevicesHeardInAnotherProgramsDiscoveryAreSeenWhenARunStarts) {
    // A run of ours until `adverts` advertisements in all were reported.
    auto run = [&](int adverts) {
        ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
        ASSERT_TRUE(Events.AdvertSignal.WaitFor(adverts));
        ASSERT_TRUE(WaitBluezIdle(DefaultDeadline, Manager.get()));
        ASSERT_TRUE(Manager->CancelDiscovery());
    };
    TOtherScanner other(*Bus, Adapter);
    const auto first = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:11", "First", 0, false);
    const auto second = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:12", "Second", 0, false);
    Mock->AddDevice(Adapter, "AA:BB:CC:00:00:13", "Silent", 0, false);
    other.Discover(true);
    Mock->Advertise(first, -44);
    ASSERT_NO_FATAL_FAILURE(run(1));

    other.Discover(false);  // BlueZ drops the RSSI of First
    other.Discover(true);
    Mock->Advertise(second, -52);
    ASSERT_NO_FATAL_FAILURE(run(2));
    other.Discover(false);

    const auto adverts = Events.Locked(Events.Adverts);
    ASSERT_EQ(adverts.size(), 2u);
    EXPECT_EQ(adverts[0].first->Identifier(), u"AABBCC000011");
    EXPECT_EQ(adverts[0].second, -44);
    EXPECT_EQ(adverts[1].first->Identifier(), u"AABBCC000012");
    EXPECT_EQ(adverts[1].second, -52);
    const auto ends = Events.Locked(Events.Ends);
    ASSERT_EQ(ends.size(), 2u);
    ASSERT_EQ(ends[1].size(), 1u);
    EXPECT_EQ(ends[1][0]->Identifier(), u"AABBCC000012");
}

// The unique names of this process's connections to the bus, but `own`'s.
std::vector<std::string> ConnectionsOfThisProcess(sdbus::IConnection& own) {
    auto bus = sdbus::createProxy(own, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::vector<std::string> names, ours;
    bus->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
    for (const auto& name : names) {
        if (name.empty() || name[0] != ':' || name == own.getUniqueName()) continue;
        uint32_t pid = 0;
        bus->callMethod("GetConnectionUnixProcessID")
            .onInterface("org.freedesktop.DBus")
            .withArguments(name)
            .storeResultsTo(pid);
        if (pid == uint32_t(getpid())) ours.push_back(name);
    }
    return ours;
}

// Any program on the bus may send a signal to one connection alone, and the
// bus lets it through whatever that connection's match rules say: BlueZ's
// news go to every listener, and only those are taken.
TEST_F(TBluezTest, ASignalSentToTheLibraryAloneIsNotTakenForBluezNews) {
    const auto spoofed = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:21", "Spoofed", 0, false);
    const auto real = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:22", "Real", 0, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    auto intruder = sdbus::createSystemBusConnection();
    auto object = sdbus::createObject(*intruder, spoofed);
    for (const auto& name : ConnectionsOfThisProcess(*intruder)) {
        auto signal = object->createSignal("org.freedesktop.DBus.Properties", "PropertiesChanged");
        signal.setDestination(name);
        signal << std::string("org.bluez.Device1")
               << std::map<std::string, sdbus::Variant>{{"RSSI", sdbus::Variant(int16_t(-30))}}
               << std::vector<std::string>{};
        signal.send();
    }
    // The bus has passed the intruder's signals on once it answers it; BlueZ's
    // advertisement comes after them.
    ConnectionsOfThisProcess(*intruder);
    Mock->Advertise(real, -50);
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(1));
    ASSERT_TRUE(WaitBluezIdle(DefaultDeadline, Manager.get()));
    const auto adverts = Events.Locked(Events.Adverts);
    ASSERT_EQ(adverts.size(), 1u);
    EXPECT_EQ(adverts[0].first->Identifier(), u"AABBCC000022");
    ASSERT_TRUE(Manager->CancelDiscovery());
}

// The bus carries only valid UTF-8; how bad bytes are replaced is in
// bluez_text_test.cpp.
TEST_F(TBluezTest, NameKnownOnlyWithALaterAdvertisementArrivesAsUtf16) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:01", "", -50, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->Advertise(dev, -50);
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(1));
    auto* d = Events.Locked(Events.Adverts)[0].first;
    EXPECT_EQ(d->DeviceName(), u"");
    // C3 A9 is U+00E9, one UTF-16 unit. F0 9F 8C A1 is U+1F321, which needs the surrogate pair
    // D83C DF21, so a conversion unit by unit would fail here.
    Mock->Advertise(dev, -51, "Th\xC3\xA9rmo \xF0\x9F\x8C\xA1");
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(2));
    // Read through the pointer taken from the first advertisement: the same object must have its
    // new name by the time the second event is raised.
    EXPECT_EQ(d->DeviceName(), u"Th\u00E9rmo \U0001F321");
    Manager->CancelDiscovery();
}

TEST_F(TBluezTest, TimeoutZeroEndsAtOnceOnTheTimerThread) {
    ASSERT_TRUE(Manager->StartDiscovery(0, nullptr, false));
    ASSERT_TRUE(Events.EndSignal.WaitFor(1));
    EXPECT_NE(Events.Locked(Events.EndThreads)[0], std::this_thread::get_id());
    EXPECT_FALSE(Manager->CancelDiscovery());  // already over: no second end
    EXPECT_EQ(Events.EndSignal.Count(), 1);
}

TEST_F(TBluezTest, CancelEndsTheRunOnTheCallersThreadAndTheTimeoutRaisesNothingMore) {
    ASSERT_TRUE(Manager->StartDiscovery(200, nullptr, false));
    ASSERT_TRUE(Manager->CancelDiscovery());
    ASSERT_EQ(Events.EndSignal.Count(), 1);
    EXPECT_EQ(Events.Locked(Events.EndThreads)[0], std::this_thread::get_id());
    // A later run's end proves the first run's timer has passed its time.
    ASSERT_TRUE(Manager->StartDiscovery(400, nullptr, false));
    // The second end is the later run's timeout; the first was raised by the cancel.
    ASSERT_TRUE(Events.EndSignal.WaitFor(2));
    // This wait is meant to run out: a third end would have to come from the cancelled run's
    // timer.
    EXPECT_FALSE(Events.EndSignal.WaitFor(3, std::chrono::milliseconds(300)));
}

TEST_F(TBluezTest, StartDuringARunReplacesItWithoutAnEnd) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:02", "Dev", 0, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->Advertise(dev, -40);
    // The old run must have seen a device, or the empty list at the end would prove nothing.
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(1));
    // The start must still succeed, so that answer counts as a scan already under way.
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));  // BlueZ answers InProgress
    ASSERT_TRUE(Manager->CancelDiscovery());
    const auto ends = Events.Locked(Events.Ends);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].empty());  // the new run forgot the old run's devices
}

TEST_F(TBluezTest, SignalsOfUnexpectedTypesChangeNothing) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:03", "Typed", 0, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    // The names are real Device1 properties but each value has the wrong type, so each must be
    // ignored without harm to the others.
    Mock->EmitProperties(dev, "org.bluez.Device1",
                         {{"RSSI", sdbus::Variant(std::string("loud"))},
                          {"Name", sdbus::Variant(int32_t(7))},
                          {"Connected", sdbus::Variant(std::string("yes"))}});
    // Here the type is right, but the path belongs to no known device.
    Mock->EmitProperties("/org/bluez/hci0/not_a_device", "org.bluez.Device1",
                         {{"RSSI", sdbus::Variant(int16_t(-5))}});
    // Sent last as a marker: when it is recorded, the signals before it have been delivered, and
    // an advert made from one of them would raise the count above 1.
    Mock->Advertise(dev, -33);
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(1));
    ASSERT_TRUE(Manager->CancelDiscovery());
    const auto adverts = Events.Locked(Events.Adverts);
    ASSERT_EQ(adverts.size(), 1u);
    EXPECT_EQ(adverts[0].second, -33);
    EXPECT_EQ(adverts[0].first->DeviceName(), u"Typed");
    EXPECT_TRUE(Events.Locked(Events.Links).empty());
}

// What BlueZ tells of an advertisement reaches the advertisement event as AD
// structures, in the back end's order: flags, 16-bit then 128-bit service
// UUIDs, TX power, name, service data, manufacturer data.
struct TAdvertisementBytes {
    void Advertised(TBluetoothLEManager&, TBluetoothLEDevice&, int32_t, const TScanResponse* response) {
        if (response == nullptr || response->Data == nullptr) return;
        {
            std::lock_guard lock(Mutex);
            Last = *response->Data;
            TxPower = response->TxPower;
            ScanResponseAt = response->ScanResponseAt;
        }
        Signal.Notify();
    }
    std::mutex Mutex;
    std::vector<uint8_t> Last;
    int32_t TxPower = 0;
    size_t ScanResponseAt = 0;
    TSignal Signal;
};

TEST_F(TBluezTest, AnAdvertisementsFieldsArriveAsADStructures) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:0A", "Sensor", -60, false);
    TAdvertisementBytes seen;
    Manager->OnDiscoverLEDevice.Bind<&TAdvertisementBytes::Advertised>(&seen);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    const std::string beacon = "0000feaa-0000-1000-8000-00805f9b34fb";
    const std::map<uint16_t, sdbus::Variant> manufacturer{
        {0x004C, sdbus::Variant(std::vector<uint8_t>{1, 2})}};
    const std::map<std::string, sdbus::Variant> service{{beacon, sdbus::Variant(std::vector<uint8_t>{9})}};
    const std::vector<std::string> uuids{"0000180d-0000-1000-8000-00805f9b34fb", beacon,
                                         "6e400001-b5a3-f393-e0a9-e50e24dcca9e"};
    Mock->EmitProperties(dev, "org.bluez.Device1",
                         {{"AdvertisingFlags", sdbus::Variant(std::vector<uint8_t>{0x06})},
                          {"UUIDs", sdbus::Variant(uuids)},
                          {"TxPower", sdbus::Variant(int16_t(-8))},
                          {"Name", sdbus::Variant(std::string("Sensor"))},
                          {"ServiceData", sdbus::Variant(service)},
                          {"ManufacturerData", sdbus::Variant(manufacturer)},
                          {"RSSI", sdbus::Variant(int16_t(-41))}});
    ASSERT_TRUE(seen.Signal.WaitFor(1));
    ASSERT_TRUE(Manager->CancelDiscovery());
    Manager->OnDiscoverLEDevice.Detach(&seen);
    const std::vector<uint8_t> want = {
        0x02, 0x01, 0x06,                    // flags
        0x05, 0x03, 0x0D, 0x18, 0xAA, 0xFE,  // 16-bit service UUIDs
        0x11, 0x07, 0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9,
        0xE0, 0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E,  // a 128-bit UUID, little-endian
        0x02, 0x0A, 0xF8,                                      // TX power -8 dBm
        0x07, 0x09, 'S',  'e',  'n',  's',  'o',  'r',         // name
        0x04, 0x16, 0xAA, 0xFE, 0x09,                          // service data of FEAA
        0x05, 0xFF, 0x4C, 0x00, 0x01, 0x02,                    // manufacturer data of 0x004C
    };
    std::lock_guard lock(seen.Mutex);
    EXPECT_EQ(seen.Last, want);
    EXPECT_EQ(seen.TxPower, -8);
    EXPECT_EQ(seen.ScanResponseAt, want.size()) << "BlueZ merges the scan response into the advertisement";
}

// BlueZ signals a field of a device it already knows only when it changed:
// an advertisement of a device listed before the run (by a back end that
// starts after BlueZ heard it) carries the name the list held.
TEST_F(TBluezTest, AnAdvertisementOfADeviceListedBeforeTheRunCarriesWhatTheListHeld) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:0B", "Listed", -60, false);
    WaitBluezIdle(DefaultDeadline, Manager.get());
    Manager = std::make_unique<bluez::TBluezManager>();  // lists BlueZ's objects anew
    TAdvertisementBytes seen;
    Manager->OnDiscoverLEDevice.Bind<&TAdvertisementBytes::Advertised>(&seen);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->AdvertiseManufacturerData(dev, -50, 0x004C, {1, 2});
    ASSERT_TRUE(seen.Signal.WaitFor(1));
    ASSERT_TRUE(Manager->CancelDiscovery());
    Manager->OnDiscoverLEDevice.Detach(&seen);
    const std::vector<uint8_t> want = {
        0x07, 0x09, 'L',  'i',  's',  't',  'e', 'd',  // name
        0x05, 0xFF, 0x4C, 0x00, 0x01, 0x02,            // manufacturer data of 0x004C
    };
    std::lock_guard lock(seen.Mutex);
    EXPECT_EQ(seen.Last, want);
}

TEST_F(TBluezTest, BluezVanishingEndsTheRunOnce) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:04", "Gone", 0, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->Advertise(dev, -40);
    ASSERT_TRUE(Events.AdvertSignal.WaitFor(1));
    Mock->Stop();
    ASSERT_TRUE(Events.EndSignal.WaitFor(1));
    // The end still lists what the run had seen before BlueZ went away.
    EXPECT_EQ(Events.Locked(Events.Ends)[0].size(), 1u);
    EXPECT_FALSE(Manager->CancelDiscovery());
    EXPECT_THROW(Manager->CurrentAdapter(), EBluetoothError);
    EXPECT_THROW(Manager->StartDiscovery(100, nullptr, false), EBluetoothError);
    // Neither the late cancel nor the refused start may add an end.
    EXPECT_EQ(Events.EndSignal.Count(), 1);
}

// BlueZ drops the object of a device it no longer sees: the back end forgets
// the device with it unless something holds it. A held device stays, and is
// the same object again when its path comes back.
TEST_F(TBluezTest, ADeviceWhoseObjectBluezRemovesGoesUnlessSomethingHoldsIt) {
    TDeviceWatch watch;
    watch.Attach(*Manager);  // in place of the recorder, which holds every device it sees
    const auto held_path = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:01", "Held", 0, false);
    const auto loose_path = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:02", "Loose", 0, false);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->Advertise(held_path, -40);
    Mock->Advertise(loose_path, -41);
    ASSERT_TRUE(watch.AdvertSignal.WaitFor(2));
    ASSERT_TRUE(Manager->CancelDiscovery());
    const auto held = watch.Device(u"C0FFEE000001").lock();
    const auto loose = watch.Device(u"C0FFEE000002");
    ASSERT_NE(held, nullptr);
    ASSERT_FALSE(loose.expired());
    // The events of the run, which hold the devices while they are raised, are over.
    ASSERT_TRUE(WaitBluezIdle(std::chrono::milliseconds(5000), Manager.get()));

    Mock->RemoveDevice(held_path);
    Mock->RemoveDevice(loose_path);
    ASSERT_TRUE(WaitBluezIdle(std::chrono::milliseconds(5000), Manager.get()));
    EXPECT_TRUE(loose.expired());
    EXPECT_EQ(held->DeviceName(), u"Held");

    // Both come back (announced, with an RSSI, as from an advertisement).
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->AddDevice(Adapter, "C0:FF:EE:00:00:01", "Held", -42);
    Mock->AddDevice(Adapter, "C0:FF:EE:00:00:02", "Loose", -43);
    ASSERT_TRUE(watch.AdvertSignal.WaitFor(4));
    ASSERT_TRUE(Manager->CancelDiscovery());
    EXPECT_EQ(watch.Device(u"C0FFEE000001").lock(), held);
    EXPECT_EQ(held->LastRSSI(), -42);
    const auto again = watch.Device(u"C0FFEE000002").lock();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->DeviceName(), u"Loose");
    EXPECT_EQ(again->LastRSSI(), -43);
    watch.Detach(*Manager);
}

// Stop and connect from inside the new-device handler must not deadlock.
class TReentrant {
   public:
    bluez::TBluezManager* Manager = nullptr;
    TSignal Done;
    // Written before Done is notified, so the test reads it only after waiting for Done.
    bool Connected = false;
    void OnDevice(TBluetoothLEManager&, TBluetoothLEDevice& d, int32_t, const TScanResponse*) {
        // Later advertisements are ignored once the first pass is complete.
        if (Done.Count() > 0) return;
        Manager->CancelDiscovery();
        // Has to connect and resolve services while the handler is still on the stack, so the
        // answers it needs must not depend on this handler returning.
        Connected = d.DiscoverServices();
        Done.Notify();
    }
};

TEST_F(TBluezTest, StopAndConnectFromInsideTheNewDeviceHandler) {
    const auto dev = Mock->AddDevice(Adapter, "AA:BB:CC:00:00:05", "Re", 0, false);
    Mock->AddService(dev, 1, "0000180f-0000-1000-8000-00805f9b34fb");
    TReentrant host;
    host.Manager = Manager.get();
    Manager->OnDiscoverLEDevice.Bind<&TReentrant::OnDevice>(&host);
    ASSERT_TRUE(Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false));
    Mock->Advertise(dev, -40);
    ASSERT_TRUE(host.Done.WaitFor(1, std::chrono::milliseconds(10000)));
    // The handler may still be on its way out: the manager goes only once it
    // has left (detaching waits for that), or its return touches a freed slot.
    Manager->OnDiscoverLEDevice.Detach(&host);
    EXPECT_TRUE(host.Connected);
    EXPECT_EQ(Events.EndSignal.Count(), 1);
}

}  // namespace
}  // namespace pelorin::test
