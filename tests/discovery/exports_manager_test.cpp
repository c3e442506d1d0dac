// The frame of the manager exports: null handles, and results that are
// exactly 0 or 1 in the whole 64 bits.
#include <atomic>
#include <functional>
#include <string>

#include "discovery_fixture.h"

namespace pelorin::test {
namespace {

// Call returns the full 64-bit result, so stray upper bits would fail the comparison. The
// std::function lets exports with different parameters share one table.
struct TNullCase {
    const char* Label;
    std::function<uint64_t()> Call;
};

class ManagerExportsWithANullHandle : public ::testing::TestWithParam<TNullCase> {};

TEST_P(ManagerExportsWithANullHandle, AnswerExactlyZero) {
    // No fixture stands behind these tests, so each one resets the virtual radio itself.
    PelorinSim_Reset();
    EXPECT_EQ(GetParam().Call(), 0u);
}

const TUEstring EmptyFilter = {};

INSTANTIATE_TEST_SUITE_P(
    Exports, ManagerExportsWithANullHandle,
    ::testing::Values(
        TNullCase{"StartDiscoveryLive",
                  [] { return BLEmanager_StartDiscoveryLive(nullptr, nullptr, 0, EmptyFilter); }},
        TNullCase{"StartDiscoveryInBackground",
                  [] { return BLEmanager_StartDiscoveryInBackground(nullptr, nullptr, 0, nullptr); }},
        TNullCase{"StopDiscovery", [] { return BLEmanager_StopDiscovery(nullptr); }}),
    [](const auto& info) { return std::string(info.param.Label); });

// These exports return nothing to compare; the test passes if every call comes back, with a real
// callback as well as with a null one.
TEST(ManagerExportsWithANullHandleReturningNothing, DoNothing) {
    PelorinSim_Reset();
    BLEmanager_free(nullptr);
    BLEmanager_AssignOnNewDeviceFound(nullptr, &TRunRecorder::OnFound);
    BLEmanager_AssignOnDiscoveryEnd(nullptr, &TRunRecorder::OnEnd);
    BLEmanager_AssignOnNewDeviceFound(nullptr, nullptr);
    BLEmanager_AssignOnDiscoveryEnd(nullptr, nullptr);
}

using ManagerExportResults = TDiscoveryTest;

TEST_F(ManagerExportResults, SuccessIsExactlyOneAndFailureExactlyZero) {
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    EXPECT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, nullptr), 1u);
    // The number -1 stands in place of a peripheral's, and the last argument limits the fault to
    // one use, so only the next cancel raises.
    ASSERT_EQ(PelorinSim_InjectFault(-1, PELORIN_SIM_FAULT_CANCEL_RAISES, 0, 1), 1);
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 0u);
    ASSERT_EQ(PelorinSim_InjectFault(-1, PELORIN_SIM_FAULT_SCAN_RAISES, 0, 1), 1);
    EXPECT_EQ(BLEmanager_StartDiscoveryInBackground(Manager, &Host, Forever, nullptr), 0u);
    // Neither the failed stop nor the failed start may block the manager: the next live run starts
    // and stops normally.
    EXPECT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    EXPECT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
}

// CountA and CountB ignore their ref, so their counters live at namespace scope. They are atomic
// because the test polls them while callbacks may be running.
std::atomic<int> FoundByA{0};
std::atomic<int> FoundByB{0};
void PELORIN_CALL CountA(void*, PUE_dev_rec) {
    ++FoundByA;
}
void PELORIN_CALL CountB(void*, PUE_dev_rec) {
    ++FoundByB;
}

TEST_F(ManagerExportResults, AssigningReplacesAndNullSwitchesOff) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    BLEmanager_AssignOnNewDeviceFound(Manager, &CountA);
    BLEmanager_AssignOnDiscoveryEnd(Manager, nullptr);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(WaitUntil([] { return FoundByA == 1; }));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    // The ref is not null in this run, so the missing end is due to the cleared callback alone.
    EXPECT_EQ(Host.EndCount(), 0u);

    BLEmanager_AssignOnNewDeviceFound(Manager, &CountB);
    BLEmanager_AssignOnDiscoveryEnd(Manager, &TRunRecorder::OnEnd);
    // A new start frees the earlier run's devices, so Alpha counts as new again and is reported to
    // CountB.
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, &Host, Forever, nullptr), 1u);
    ASSERT_TRUE(WaitUntil([] { return FoundByB == 1; }));
    ASSERT_EQ(BLEmanager_StopDiscovery(Manager), 1u);
    // CountA stays at 1 because the second assignment replaced it rather than adding to it. The
    // single end comes from the second run.
    EXPECT_EQ(FoundByA, 1);
    EXPECT_EQ(Host.EndCount(), 1u);
}

}  // namespace
}  // namespace pelorin::test
