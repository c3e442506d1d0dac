// Background runs: nothing while scanning, every new passing device in one
// array at the end.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery_fixture.h"

namespace pelorin::test {
namespace {

using BackgroundRun = TDiscoveryTest;

// Starts a background run, lets every queued advertisement arrive, stops it.
void RunInBackground(TPelorin* manager, TRunRecorder& host, const uint16_t* filter) {
    // A failed ASSERT returns from this helper only, so callers check the number of ends
    // themselves.
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(manager, &host, Forever, filter), 1u);
    ASSERT_EQ(PelorinSim_WaitIdle(IdleDeadlineMs), 1);
    ASSERT_EQ(BLEmanager_StopDiscovery(manager), 1u);
}

// Keeps the order of the records, so comparing two lists checks both which devices were reported
// and their order.
std::vector<std::u16string> Names(const std::vector<TUE_dev_rec>& records) {
    std::vector<std::u16string> names;
    for (const auto& r : records) names.push_back(NameOf(r));
    return names;
}

struct TFilterRunCase {
    const char* Label;
    std::optional<std::u16string> Filter;  // nothing: a null filter pointer
    // Plain pointers, so the text behind them must outlive the tests, as literals and PairAtTheCut
    // do.
    std::vector<const char*> Peripherals;  // names, null for a nameless one
    std::vector<std::u16string> Reported;
};

class BackgroundFilter : public TDiscoveryTest, public ::testing::WithParamInterface<TFilterRunCase> {};

TEST_P(BackgroundFilter, ReportsThePassingDevicesInThePlatformsOrder) {
    const auto& c = GetParam();
    // Added during the run and advertised one by one, so the order of first
    // advertisement is the order of the table.
    const std::optional<THostFilter> filter =
        c.Filter ? std::optional<THostFilter>(std::in_place, *c.Filter) : std::nullopt;
    // The filter's text lives in the optional above, which stays in scope until the run has been
    // stopped.
    ASSERT_EQ(
        BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, filter ? filter->Data() : nullptr),
        1u);
    for (size_t i = 0; i < c.Peripherals.size(); ++i) {
        // One digit completes a 12-digit identifier, for example 0000000000A1 for the second
        // peripheral. More than ten peripherals would make it longer.
        const std::string id = "0000000000A" + std::to_string(i);
        const int p = PelorinSim_AddPeripheral(id.c_str(), c.Peripherals[i], -40, 0);
        ASSERT_EQ(PelorinSim_Advertise(p), 1);
        // Waiting after each advertisement keeps two of them from arriving out of order.
        ASSERT_TRUE(Idle());
    }
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);

    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(Names(ends[0].Filled), c.Reported);
}

// 70 units, of which a record keeps the first 63.
const char* const Long70 = "0123456789012345678901234567890123456789012345678901234567890123456789";
// 62 units, then a character of two units across the cut.
const std::string PairAtTheCut = std::string(62, 'N') + "\xF0\x9F\x98\x80 Kit";

// A filter is split at commas, its pieces are trimmed and blank ones dropped, and a name passes if
// it contains any piece: "Beta" passes "xBetax". A filter with no piece left passes every device.
// A nameless device is reported as "<noname>", but that text is not what the filter is matched
// against, so "noname" reports nothing.
INSTANTIATE_TEST_SUITE_P(
    Filters, BackgroundFilter,
    ::testing::Values(
        TFilterRunCase{"NullFilterPassesAll", std::nullopt, {"Alpha", nullptr}, {u"Alpha", u"<noname>"}},
        TFilterRunCase{"EmptyFilterPassesAll", u"", {"Alpha", nullptr}, {u"Alpha", u"<noname>"}},
        TFilterRunCase{"BlankFilterPassesAll", u"  ,  , ", {"Alpha", nullptr}, {u"Alpha", u"<noname>"}},
        TFilterRunCase{
            "FragmentList", u" Alpha , ,Beta,", {"AlphaOne", "Gamma", "xBetax"}, {u"AlphaOne", u"xBetax"}},
        TFilterRunCase{"CaseSensitive", u"Sensor", {"MySensor2", "sensor-1"}, {u"MySensor2"}},
        TFilterRunCase{"NonameNeverMatched", u"noname", {nullptr}, {}},
        TFilterRunCase{"LongNameCutTo63", std::nullopt, {Long70}, {std::u16string(Long70, Long70 + 63)}},
        TFilterRunCase{"NameCutBeforeAPairAcrossUnit63",
                       std::nullopt,
                       {PairAtTheCut.c_str()},
                       {std::u16string(62, u'N')}},
        TFilterRunCase{"ReverseOrderKept", std::nullopt, {"Second", "First"}, {u"Second", u"First"}}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(BackgroundRun, AllFilteredOutGivesRoomForEveryDeviceAllZero) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    PelorinSim_AddPeripheral("0000000000C2", "Beta", -40, 0);
    const THostFilter filter(u"Nope");
    RunInBackground(Manager, Host, filter.Data());
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].Null);
    EXPECT_EQ(ends[0].Count, 0u);
    // Room counts the devices seen, not those that passed: two were seen, so there are two zeroed
    // records behind a count of 0.
    ASSERT_EQ(ends[0].Room.size(), 2u);
    for (const auto& r : ends[0].Room) EXPECT_TRUE(IsAllZero(r));
    // A device that fails the filter is not wrapped either.
    EXPECT_TRUE(Manager->DeviceList().empty());
}

TEST_F(BackgroundRun, NoDeviceSeenGivesANullArray) {
    RunInBackground(Manager, Host, nullptr);
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    // Null here, unlike a run whose devices were all filtered out, which gets an array with a
    // count of 0. A host must check the count before it reads the array.
    EXPECT_TRUE(ends[0].Null);
    EXPECT_EQ(ends[0].Count, 0u);
}

TEST_F(BackgroundRun, ReportsTheRSSIOfTheLatestAdvertisement) {
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, nullptr), 1u);
    // The advertisement at -40 must be in before the change, so that the second one updates a
    // device already seen.
    ASSERT_TRUE(Idle());
    PelorinSim_SetRssi(p, -80);
    ASSERT_EQ(PelorinSim_Advertise(p), 1);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_EQ(ends[0].Count, 1u);
    // The run ends with -80. In a live run the device's record keeps the RSSI it was found with.
    EXPECT_EQ(ends[0].Filled[0].RSSI, -80);
    EXPECT_EQ(NameOf(ends[0].Filled[0]), u"Alpha");
    // The reported handle is the manager's own listed device, not a copy.
    EXPECT_EQ(ends[0].Filled[0].DevRef, Manager->DeviceList().at(0));
}

TEST_F(BackgroundRun, IdentifiersAreWholeValuesAndBadOnesAreSkipped) {
    // Six texts give three IDs: "0001" repeats "1", while "XYZ" and "A1:B2" do not parse, the
    // latter for its colon.
    for (const char* id : {"1", "100000001", "0001", "XYZ", "FFFFFFFFFFFFFFFF", "A1:B2"}) {
        PelorinSim_AddPeripheral(id, "Alpha", -40, 0);
    }
    RunInBackground(Manager, Host, nullptr);
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    std::vector<uint64_t> ids;
    for (const auto& r : ends[0].Filled) ids.push_back(r.ID);
    // "0001" is the same ID as "1"; the texts that are not hexadecimal are left out.
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 0x100000001u, 0xFFFFFFFFFFFFFFFFu}));
    // Repeated and unreadable identifiers take no room, unlike devices that fail the filter.
    EXPECT_EQ(ends[0].Room.size(), 3u);
    EXPECT_TRUE(Manager->DeviceKnown(1));
    EXPECT_TRUE(Manager->DeviceKnown(0x100000001u));
    // Cut to 32 bits, 0x100000001 would be 1 and merge with the first device. This value shares
    // only its upper half, so it must stay unknown.
    EXPECT_FALSE(Manager->DeviceKnown(0x100000000u));
    EXPECT_FALSE(Manager->DeviceKnown(2));
}

TEST_F(BackgroundRun, StopReportsTheDevicesSeenSoFarInsideTheCall) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(Idle());
    // Checked before the stop, to show that the report comes from the stop and not from the
    // advertisement.
    EXPECT_EQ(Host.EndCount(), 0u);
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    // The end callback ran on the caller's thread, so it is over when the stop returns. A host
    // that holds a lock across the stop must not take it again in that callback.
    EXPECT_EQ(ends[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(ends[0].Count, 1u);
    EXPECT_EQ(Host.FoundSignal.Count(), 0);
}

TEST_F(BackgroundRun, ATimeOutEndsTheRunOnTheTimerThreadOnce) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, 30, nullptr), 1u);
    ASSERT_TRUE(Host.EndSignal.WaitFor(1));
    // Stopping a run that has already timed out still answers 1 and makes no second end callback.
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    ASSERT_TRUE(Idle());
    const auto ends = Host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    // A time-out reports from another thread than a stop does, so a host's end callback must cope
    // with both.
    EXPECT_NE(ends[0].Thread, std::this_thread::get_id());
}

TEST_F(BackgroundRun, WithANullRefWrapsAndReportsNothing) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, nullptr, Forever, nullptr), 1u);
    // The device is advertised and seen before the stop, so the empty list below is not for want
    // of a device.
    ASSERT_TRUE(Idle());
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(Host.EndCount(), 0u);
    EXPECT_TRUE(Manager->DeviceList().empty());
}

TEST_F(BackgroundRun, WithoutAnEndCallbackWrapsAndReportsNothing) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    // Cleared after the fixture's setup had assigned it. The reference is still given, so this
    // isolates the missing callback from the null reference of the test above.
    BLEmanager_AssignOnDiscoveryEnd(Manager, nullptr);
    RunInBackground(Manager, Host, nullptr);
    EXPECT_EQ(Host.EndCount(), 0u);
    // With nobody to report to, no device object is made, so none is left in the manager's list.
    EXPECT_TRUE(Manager->DeviceList().empty());
}

}  // namespace
}  // namespace pelorin::test
