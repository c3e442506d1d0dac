// Advertisement data, service filters, write types and the MTU.
//
// The rows on PlatformContract and ConnectedContract hold for every back
// end. AdvertisingContract needs a world that scripts advertisement data
// (TWorldDriver::SetAdvertisementData), MtuContract one that scripts the MTU
// (SetMTU); a back end whose world cannot leaves them uninstantiated.
#include <algorithm>
#include <cstring>

#include "contract_suite.h"
#include "pelorin64.h"

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(AdvertisingContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MtuContract);

namespace pelorin::test {
namespace {

constexpr uint32_t NoLimit = 0xFFFFFFFFu;
const TBluetoothUUID HeartRate = BluetoothUUID16(0x180D);
const TBluetoothUUID Battery = BluetoothUUID16(0x180F);
const TBluetoothUUID CustomUUID = {
    0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};

TBluetoothUUID FromGuid(const TGUID& g) {
    TBluetoothUUID u{g.D1, g.D2, g.D3, {}};
    std::copy(g.D4, g.D4 + 8, u.D4);
    return u;
}

// The service UUIDs of an advertisement's lists.
std::vector<TBluetoothUUID> ServiceUUIDs(const TByteVector& data) {
    std::vector<TBluetoothUUID> out;
    TGUID g;
    for (uint64_t i = 0; PelorinAdServiceUUID(data.data(), data.size(), i, &g); ++i)
        out.push_back(FromGuid(g));
    return out;
}

std::string LocalName(const TByteVector& data, int* complete = nullptr) {
    const uint8_t* name = nullptr;
    uint64_t length = 0;
    int whole = 0;
    if (!PelorinAdLocalName(data.data(), data.size(), &name, &length, &whole)) return {};
    if (complete != nullptr) *complete = whole;
    return std::string(reinterpret_cast<const char*>(name), length);
}

// The structures of `data` up to the first malformed one: what a radio that
// parses advertisements passes on of it.
TByteVector WellFormed(const TByteVector& data) {
    size_t end = 0;
    while (end < data.size() && data[end] != 0 && end + 1 + data[end] <= data.size()) end += 1 + data[end];
    return TByteVector(data.begin(), data.begin() + std::ptrdiff_t(end));
}

TByteVector DataOf(const TSeenEvent& e) {
    return e.Advertisement && e.Advertisement->Data ? *e.Advertisement->Data : TByteVector();
}

// ---- every back end ---------------------------------------------------------

TEST_P(PlatformContract, AdvertisementDataIsWellFormedAndNamesTheDevicesServices) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    World->AddService(p, "180D");
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    Radio().CancelDiscovery();
    for (const auto& e : Log.Of(TEventKind::Advertisement)) {
        if (!e.Advertisement) continue;  // the radio passes no data
        const TByteVector data = DataOf(e);
        EXPECT_LE(e.Advertisement->ScanResponseAt, data.size());
        if (!e.Advertisement->Extended) {
            EXPECT_LE(data.size(), 62u);
        }
        // Every byte belongs to a structure: the walk ends at the end.
        uint64_t pos = 0, length = 0;
        uint8_t type = 0;
        const uint8_t* value = nullptr;
        while (PelorinAdNext(data.data(), data.size(), &pos, &type, &value, &length)) {
        }
        EXPECT_EQ(pos, data.size());
        const auto uuids = ServiceUUIDs(data);
        if (!uuids.empty()) {
            EXPECT_NE(std::find(uuids.begin(), uuids.end(), HeartRate), uuids.end());
        }
    }
}

TEST_P(ConnectedContract, AWriteOfAChosenTypeGoesOutAsThatTypeOrIsRefused) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 1, 0);  // write and write without response
    for (const auto type : {TBluetoothWriteType::WithResponse, TBluetoothWriteType::WithoutResponse}) {
        const bool with = type == TBluetoothWriteType::WithResponse;
        const int before_with = World->Writes(P, 1, 0, true), before_without = World->Writes(P, 1, 0, false);
        const size_t completions = Log.Count(TEventKind::Write);
        c.SetValue(Bytes({0x07}));
        bool issued = false;
        try {
            issued = device->WriteCharacteristicAs(c, type);
        } catch (const EBluetoothError&) {
        }
        if (issued) {
            ASSERT_TRUE(Log.WaitCount(TEventKind::Write, completions + 1));
        }
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
        EXPECT_EQ(World->Writes(P, 1, 0, with), (with ? before_with : before_without) + (issued ? 1 : 0));
        EXPECT_EQ(World->Writes(P, 1, 0, !with), with ? before_without : before_with)
            << "no write of the other type went out";
    }
}

TEST_P(ConnectedContract, TheMtuIsZeroWithoutALinkAndAnAttMtuWithOne) {
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->MTU(), 0u);
    ASSERT_NO_THROW(device->DiscoverServices());
    const uint16_t mtu = device->MTU();
    EXPECT_TRUE(mtu == 0 || (mtu >= 23 && mtu <= 517)) << mtu;
    device->Disconnect();
    EXPECT_EQ(device->MTU(), 0u);
}

// ---- back ends whose world scripts advertisement data ---------------------

TEST_P(AdvertisingContract, WithoutDataTheAdvertisementCarriesTheServicesAndTheScanResponseTheName) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    World->AddService(p, "180D");
    World->AddService(p, "180F");
    World->AddService(p, Custom);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    Radio().CancelDiscovery();
    const auto e = Log.Of(TEventKind::Advertisement)[0];
    ASSERT_TRUE(e.Advertisement);
    const auto& adv = *e.Advertisement;
    const TByteVector data = DataOf(e);
    EXPECT_TRUE(adv.Connectable);
    EXPECT_FALSE(adv.Extended);
    EXPECT_TRUE(adv.HasScanResponse);
    EXPECT_EQ(adv.TxPower, TScanResponse::NoTxPower);
    ASSERT_LE(adv.ScanResponseAt, 31u);
    const TByteVector advertised(data.begin(), data.begin() + std::ptrdiff_t(adv.ScanResponseAt));
    const TByteVector scan_response(data.begin() + std::ptrdiff_t(adv.ScanResponseAt), data.end());
    EXPECT_EQ(ServiceUUIDs(advertised), (std::vector<TBluetoothUUID>{HeartRate, Battery, CustomUUID}));
    uint8_t flags = 0;
    EXPECT_TRUE(PelorinAdFlags(advertised.data(), advertised.size(), &flags));
    int complete = 0;
    EXPECT_EQ(LocalName(scan_response, &complete), "Alpha");
    EXPECT_EQ(complete, 1);
}

TEST_P(AdvertisingContract, ANameLongerThanAScanResponseHoldsIsShortened) {
    World->AddPeripheral("A00000000001", std::string(40, 'n'), -40);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    Radio().CancelDiscovery();
    const auto e = Log.Of(TEventKind::Advertisement)[0];
    ASSERT_TRUE(e.Advertisement);
    const TByteVector data = DataOf(e);
    const TByteVector scan_response(data.begin() + std::ptrdiff_t(e.Advertisement->ScanResponseAt),
                                    data.end());
    EXPECT_LE(scan_response.size(), 31u);
    int complete = 1;
    EXPECT_EQ(LocalName(scan_response, &complete), std::string(29, 'n'));
    EXPECT_EQ(complete, 0);
}

struct TDataCase {
    const char* Label;
    TByteVector Advertisement;
    TByteVector ScanResponse;
    int32_t TxPower;
    bool Extended;
};

const std::vector<TDataCase>& DataCases() {
    static const std::vector<TDataCase> cases = {
        {"ManufacturerDataAndTxPower",
         {0x02, 0x01, 0x06, 0x02, 0x0A, 0xF4, 0x05, 0xFF, 0x59, 0x00, 0x01, 0x02},
         {0x05, 0x09, 'E', 'c', 'h', 'o'},
         -12,
         false},
        {"NoScanResponse", {0x03, 0x03, 0x0F, 0x18}, {}, TScanResponse::NoTxPower, false},
        {"Extended",
         [] {
             TByteVector v = {0xF0, 0xFF, 0x59, 0x00};
             v.resize(0xF1, 0xAB);
             return v;
         }(),
         {},
         TScanResponse::NoTxPower,
         true},
        {"Malformed", {0x09, 0xFF, 0x59}, {0x00, 0x00}, TScanResponse::NoTxPower, false},
    };
    return cases;
}

TEST_P(AdvertisingContract, DataSetIsCarriedAsSetWithItsScanResponse) {
    for (const auto& c : DataCases()) {
        SCOPED_TRACE(c.Label);
        World->Reset();
        const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
        ASSERT_TRUE(World->SetAdvertisementData(p, c.Advertisement, c.ScanResponse));
        HookRadio();
        const size_t before = Log.Count(TEventKind::Advertisement);
        ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
        ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, before + 1));
        Radio().CancelDiscovery();
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
        const auto e = Log.Of(TEventKind::Advertisement)[before];
        ASSERT_TRUE(e.Advertisement);
        const bool raw = World->PassesMalformedData();
        const TByteVector advertisement = raw ? c.Advertisement : WellFormed(c.Advertisement);
        const TByteVector scan_response = raw ? c.ScanResponse : WellFormed(c.ScanResponse);
        TByteVector expected = advertisement;
        expected.insert(expected.end(), scan_response.begin(), scan_response.end());
        EXPECT_EQ(DataOf(e), expected);
        EXPECT_EQ(e.Advertisement->ScanResponseAt, advertisement.size());
        EXPECT_EQ(e.Advertisement->HasScanResponse, !scan_response.empty());
        EXPECT_EQ(e.Advertisement->TxPower, c.TxPower);
        EXPECT_EQ(e.Advertisement->Extended, c.Extended);
    }
}

TEST_P(AdvertisingContract, AnAdvertisementSentWithDataCarriesExactlyThoseBytes) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    HookRadio();
    ASSERT_TRUE(Radio().StartDiscovery(NoLimit, nullptr, false));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 1));
    const TByteVector hostile = {0x00, 0xFF, 0x10};
    ASSERT_TRUE(World->AdvertiseData(p, hostile, false));
    ASSERT_TRUE(World->AdvertiseData(p, {0x05, 0x09, 'E', 'c', 'h', 'o'}, true));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Advertisement, 3));
    Radio().CancelDiscovery();
    const auto seen = Log.Of(TEventKind::Advertisement);
    ASSERT_TRUE(seen[1].Advertisement && seen[2].Advertisement);
    EXPECT_EQ(DataOf(seen[1]), World->PassesMalformedData() ? hostile : WellFormed(hostile));
    EXPECT_FALSE(seen[1].Advertisement->HasScanResponse);
    EXPECT_EQ(LocalName(DataOf(seen[2])), "Echo");
    EXPECT_TRUE(seen[2].Advertisement->HasScanResponse);
    EXPECT_EQ(seen[2].Advertisement->ScanResponseAt, 0u);
}

// One run with a service filter and the identifiers it sees.
struct TFilterCase {
    const char* Label;
    std::vector<TBluetoothUUID> Filter;
    std::vector<std::string> Seen;
};

TEST_P(AdvertisingContract, AServiceFilterPassesOnlyDevicesAdvertisingOneOfItsServices) {
    const std::vector<TFilterCase> cases = {
        {"None", {}, {"A00000000001", "A00000000002", "A00000000003", "A00000000004", "A00000000005"}},
        {"HeartRate", {HeartRate}, {"A00000000001"}},
        {"BatteryOrCustom", {Battery, CustomUUID}, {"A00000000002", "A00000000004"}},
        {"Unadvertised", {BluetoothUUID16(0x1812)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        World->Reset();
        // 1: heart rate; 2: battery; 3: nothing; 4: custom in service data
        // only; 5: battery in its GATT database but not in its advertisement.
        World->AddService(World->AddPeripheral("A00000000001", "One", -40), "180D");
        World->AddService(World->AddPeripheral("A00000000002", "Two", -40), "180F");
        World->AddPeripheral("A00000000003", "Three", -40);
        const int four = World->AddPeripheral("A00000000004", "Four", -40);
        TByteVector service_data = {0x12, 0x21};
        for (int i = 7; i >= 0; --i) service_data.push_back(CustomUUID.D4[i]);
        for (const uint8_t b :
             {uint8_t(CustomUUID.D3), uint8_t(CustomUUID.D3 >> 8), uint8_t(CustomUUID.D2),
              uint8_t(CustomUUID.D2 >> 8), uint8_t(CustomUUID.D1), uint8_t(CustomUUID.D1 >> 8),
              uint8_t(CustomUUID.D1 >> 16), uint8_t(CustomUUID.D1 >> 24)})
            service_data.push_back(b);
        service_data.push_back(0x01);
        ASSERT_TRUE(World->SetAdvertisementData(four, service_data, {}));
        const int five = World->AddPeripheral("A00000000005", "Five", -40);
        World->AddService(five, "180F");
        ASSERT_TRUE(World->SetAdvertisementData(five, {0x02, 0x01, 0x06}, {}));
        HookRadio();
        ASSERT_TRUE(Radio().StartDiscovery(NoLimit, &c.Filter, false));
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
        std::vector<TText> ended;
        const size_t ends = Log.Count(TEventKind::End);
        Radio().CancelDiscovery();
        ASSERT_EQ(Log.Count(TEventKind::End), ends + 1);
        const auto end = Log.Of(TEventKind::End).back();
        for (const auto& d : end.Devices) ended.push_back(d->Identifier());
        std::vector<TText> expected;
        for (const auto& s : c.Seen) expected.push_back(Text(s));
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(ended, expected);
    }
}

// ---- back ends whose world scripts the MTU --------------------------------

// A radio may tell the MTU only through a characteristic of the link (as
// BlueZ does): the peripherals here have one.
TEST_P(MtuContract, TheMtuIsTheOneTheLinkReached) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, "2A38", Read, false);
    ASSERT_TRUE(World->SetMTU(p, 247));
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->MTU(), 0u);
    ASSERT_NO_THROW(device->DiscoverServices());
    EXPECT_EQ(device->MTU(), 247u);
    device->Disconnect();
    EXPECT_EQ(device->MTU(), 0u);
    EXPECT_FALSE(World->SetMTU(p, 22));
    EXPECT_FALSE(World->SetMTU(p, 518));
}

TEST_P(MtuContract, TheMtuFollowsANewExchangeOnTheOpenLink) {
    const int p = World->AddPeripheral("A00000000001", "Alpha", -40);
    const int s = World->AddService(p, "180D");
    World->AddCharacteristic(p, s, "2A38", Read, false);
    auto* device = Find("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_NO_THROW(device->DiscoverServices());
    ASSERT_TRUE(World->SetMTU(p, 185));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(device->MTU(), 185u);
    ASSERT_TRUE(World->SetMTU(p, 64));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(device->MTU(), 64u);
}

}  // namespace
}  // namespace pelorin::test
