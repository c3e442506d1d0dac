// The control functions for advertisement data and the MTU refuse what
// they cannot take: unknown peripherals, too many bytes, a null pointer with
// a count, an MTU outside 23..517.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pelorin64_sim.h"
#include "support/sim_fixture.h"

namespace pelorin::test {
namespace {

// Runs one table of calls against the simulator's C control functions, with one generated test per
// row. The test body adds a single peripheral, hands its number to the row's call and compares the
// integer that comes back with the row's answer, where 1 means taken and 0 refused. The rows share
// nothing but constant bytes, so their order does not matter.
struct TControlCase {
    const char* Label;
    std::function<int(int peripheral)> Call;
    int Answer;
};

// The vector is a temporary in the rows that use it. It lives until the end of the full
// expression, so data() stays valid for the whole call and no longer.
std::vector<uint8_t> Bytes(size_t n) {
    return std::vector<uint8_t>(n, 0x01);
}

class AdvertisingControl : public TSimFixtureWith<::testing::TestWithParam<TControlCase>> {};

TEST_P(AdvertisingControl, AnswersAsDocumented) {
    // The number must be 0 and the only one in use, since the rows build missing numbers from it:
    // p + 1 gives 1 and p + 7 gives 7.
    const int p = PelorinSim_AddPeripheral("A00000000001", "Alpha", -40, 0);
    ASSERT_EQ(p, 0);
    EXPECT_EQ(GetParam().Call(p), GetParam().Answer);
}

// Static storage lets the captureless lambdas below use the array.
const uint8_t Three[3] = {0x02, 0x01, 0x06};

// Limits are tested in pairs: 1650 bytes are taken and 1651 refused, 23 is taken and 22 refused,
// 517 is taken and 518 refused. The labels become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvertisingControl,
    ::testing::Values(
        TControlCase{"DataSet", [](int p) { return PelorinSim_SetAdvertisementData(p, Three, 3, 1); }, 1},
        TControlCase{"DataBackToMade",
                     [](int p) { return PelorinSim_SetAdvertisementData(p, nullptr, 0, 1); }, 1},
        TControlCase{"ExtendedData",
                     [](int p) { return PelorinSim_SetAdvertisementData(p, Bytes(1650).data(), 1650, 1); },
                     1},
        TControlCase{"DataTooLong",
                     [](int p) { return PelorinSim_SetAdvertisementData(p, Bytes(1651).data(), 1651, 1); },
                     0},
        TControlCase{"DataOfNoPeripheral",
                     [](int p) { return PelorinSim_SetAdvertisementData(p + 1, Three, 3, 1); }, 0},
        TControlCase{"DataOfANegativeNumber",
                     [](int) { return PelorinSim_SetAdvertisementData(-1, Three, 3, 1); }, 0},
        TControlCase{"ScanResponseSet", [](int p) { return PelorinSim_SetScanResponse(p, Three, 3); }, 1},
        TControlCase{"ScanResponseTooLong",
                     [](int p) { return PelorinSim_SetScanResponse(p, Bytes(1651).data(), 1651); }, 0},
        TControlCase{"ScanResponseOfNoPeripheral",
                     [](int p) { return PelorinSim_SetScanResponse(p + 7, Three, 3); }, 0},
        TControlCase{"AdvertiseWithoutAScan", [](int p) { return PelorinSim_AdvertiseData(p, Three, 3, 0); },
                     0},
        TControlCase{"AdvertiseNullWithACount",
                     [](int p) { return PelorinSim_AdvertiseData(p, nullptr, 3, 0); }, 0},
        TControlCase{"AdvertiseTooLong",
                     [](int p) { return PelorinSim_AdvertiseData(p, Bytes(1651).data(), 1651, 0); }, 0},
        TControlCase{"MtuLowest", [](int p) { return PelorinSim_SetMTU(p, 23); }, 1},
        TControlCase{"MtuHighest", [](int p) { return PelorinSim_SetMTU(p, 517); }, 1},
        TControlCase{"MtuTooLow", [](int p) { return PelorinSim_SetMTU(p, 22); }, 0},
        TControlCase{"MtuTooHigh", [](int p) { return PelorinSim_SetMTU(p, 518); }, 0},
        TControlCase{"MtuOfNoPeripheral", [](int p) { return PelorinSim_SetMTU(p + 1, 100); }, 0}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace pelorin::test
