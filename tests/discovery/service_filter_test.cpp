// The service filter: the next runs report only devices that advertise one
// of its services, and only when their name passes too; its bounds.
#include <string>
#include <vector>

#include "discovery_fixture.h"

namespace pelorin::test {
namespace {

// The first field carries the 16-bit service number and the rest is the Bluetooth base UUID, so
// this value matches the short form "180D" given to the simulated peripherals below.
const TGUID HeartRate = {0x180D, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
const TGUID Battery = {0x180F, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
// A full 128-bit UUID: the first three fields are integers and the last eight bytes follow the
// printed order, giving 6E400001-B5A3-F393-E0A9-E50E24DCCA9E.
const TGUID Custom = {0x6E400001, 0xB5A3, 0xF393, {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}};

struct TServiceFilterCase {
    const char* Label;
    std::vector<TGUID> Services;
    std::u16string Names;
    std::vector<std::u16string> Reported;
};

class ServiceFilter : public TDiscoveryTest, public ::testing::WithParamInterface<TServiceFilterCase> {};

// Each case sets the service filter before the start and hands the name filter to the start
// itself, then compares the names reported, in order, with those the case lists.
TEST_P(ServiceFilter, ReportsTheDevicesThatPassBothFilters) {
    const auto& c = GetParam();
    PelorinSim_AddService(PelorinSim_AddPeripheral("0000000000A1", "Heart A", -40, 0), "180D");
    PelorinSim_AddService(PelorinSim_AddPeripheral("0000000000A2", "Heart B", -40, 0), "180D");
    const int both = PelorinSim_AddPeripheral("0000000000A3", "Battery", -40, 0);
    PelorinSim_AddService(both, "180F");
    PelorinSim_AddService(both, "6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
    PelorinSim_AddPeripheral("0000000000A4", "Plain", -40, 0);
    // An empty list goes in as null with a count of 0, the pair that switches the filter off, so
    // the result does not hang on what data() returns for an empty vector.
    ASSERT_EQ(BLEmanager_SetServiceFilter(Manager, c.Services.empty() ? nullptr : c.Services.data(),
                                          c.Services.size()),
              1u);
    const THostFilter names(c.Names);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, names.Data()), 1u);
    // The run settles before it is stopped, so a device missing from the list was filtered out and
    // not merely late.
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    std::vector<std::u16string> reported;
    for (const auto& r : Host.FoundRecords()) reported.push_back(NameOf(r));
    EXPECT_EQ(reported, c.Reported);
}

// In BothFiltersPass the services let through Heart A, Heart B and Battery, and the name filter
// "B" then drops Heart A. Heart B stays although its B is not the first letter. In
// Any128BitOrOther the one device has both services and is still reported once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceFilter,
    ::testing::Values(
        TServiceFilterCase{"NoFilter", {}, u"", {u"Heart A", u"Heart B", u"Battery", u"Plain"}},
        TServiceFilterCase{"OneService", {HeartRate}, u"", {u"Heart A", u"Heart B"}},
        TServiceFilterCase{"Any128BitOrOther", {Custom, Battery}, u"", {u"Battery"}},
        TServiceFilterCase{"BothFiltersPass", {HeartRate, Battery}, u"B", {u"Heart B", u"Battery"}},
        TServiceFilterCase{"NameFilterAlone", {}, u"Pl", {u"Plain"}},
        TServiceFilterCase{
            "NoDeviceHasIt", {{0x1812, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}}}, u"", {}}),
    [](const auto& info) { return std::string(info.param.Label); });

using ServiceFilterBounds = TDiscoveryTest;

// A valid heart-rate filter is set first; after the refused calls a run must still report Heart
// and not Plain, which shows that none of them replaced or cleared it.
TEST_F(ServiceFilterBounds, CountsAboveTheMostAndNullArraysAreRefusedAndLeaveTheFilter) {
    PelorinSim_AddService(PelorinSim_AddPeripheral("0000000000A1", "Heart", -40, 0), "180D");
    PelorinSim_AddPeripheral("0000000000A2", "Plain", -40, 0);
    ASSERT_EQ(BLEmanager_SetServiceFilter(Manager, &HeartRate, 1), 1u);
    const std::vector<TGUID> many(10'000, Battery);
    EXPECT_EQ(BLEmanager_SetServiceFilter(Manager, many.data(), many.size()), 0u);
    EXPECT_EQ(BLEmanager_SetServiceFilter(Manager, many.data(), PELORIN_SERVICE_FILTER_MAX + 1), 0u);
    EXPECT_EQ(BLEmanager_SetServiceFilter(Manager, nullptr, 1), 0u);
    // A count this large would overflow if multiplied by the size of a TGUID, so it has to be
    // refused by the count itself, before the array is read.
    EXPECT_EQ(BLEmanager_SetServiceFilter(Manager, many.data(), UINT64_MAX), 0u);
    EXPECT_EQ(BLEmanager_SetServiceFilter(nullptr, &HeartRate, 1), 0u);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    // This has to stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(Host.FoundRecords().size(), 1u) << "the heart-rate filter stayed";
    EXPECT_EQ(NameOf(Host.FoundRecords()[0]), u"Heart");
}

TEST_F(ServiceFilterBounds, TheMostIsTakenAndACountOfZeroSwitchesTheFilterOff) {
    PelorinSim_AddService(PelorinSim_AddPeripheral("0000000000A1", "Heart", -40, 0), "180D");
    PelorinSim_AddPeripheral("0000000000A2", "Plain", -40, 0);
    std::vector<TGUID> most(PELORIN_SERVICE_FILTER_MAX, Battery);
    // The only entry that matches a device sits in the last slot, so Heart is found only if the
    // whole array is taken.
    most.back() = HeartRate;
    ASSERT_EQ(BLEmanager_SetServiceFilter(Manager, most.data(), most.size()), 1u);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.FoundRecords().size(), 1u);
    // Off for the next run, not for this one.
    ASSERT_EQ(BLEmanager_SetServiceFilter(Manager, nullptr, 0), 1u);
    // More advertising within the same run: Plain would be reported here if the change of filter
    // took effect at once.
    PelorinSim_AdvertiseBurst(1, 3);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Host.FoundRecords().size(), 1u) << "a run keeps the filter it started with";
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    // The fixture's records add up over both runs: one from the filtered run, then Heart again and
    // Plain from the unfiltered one, 1 + 2 = 3.
    EXPECT_EQ(Host.FoundRecords().size(), 3u);
}

TEST_F(ServiceFilterBounds, AnUnalignedArrayIsRead) {
    PelorinSim_AddService(PelorinSim_AddPeripheral("0000000000A1", "Heart", -40, 0), "180D");
    // The buffer starts on an 8-byte boundary, so bytes + 1 is certain to be misaligned for a
    // TGUID.
    alignas(8) unsigned char bytes[1 + sizeof(TGUID)] = {};
    std::memcpy(bytes + 1, &HeartRate, sizeof HeartRate);
    ASSERT_EQ(BLEmanager_SetServiceFilter(Manager, reinterpret_cast<const TGUID*>(bytes + 1), 1), 1u);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(Host.FoundRecords().size(), 1u);
}

}  // namespace
}  // namespace pelorin::test
