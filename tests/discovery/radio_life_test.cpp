// Managers living and dying on several threads at once: a free never waits
// for, and never ends, a run of another manager, however the lives overlap.
#include <atomic>
#include <future>
#include <thread>

#include "discovery_fixture.h"
#include "platform/bluetooth_le.h"

namespace pelorin::test {
namespace {

constexpr std::chrono::seconds LoopDeadline{90};

// One thread makes and frees managers as fast as it can while another runs
// discoveries, each on a manager of its own life, so the count of managers
// keeps dropping to zero and rising again under both. Each run is held until
// the other thread has freed a few more managers: a free that waited for the
// run would hold both up. Every run reports its device and exactly one end,
// and every free returns.
struct TOverlapCase {
    const char* Label;
    // The discovering thread's runs; Forever: stopped by it. A timed run is
    // long enough for its first advertisement to arrive on a loaded machine.
    uint32_t TimeoutMs;
    int Runs;
};

class OverlappingLives : public TSimFixtureWith<::testing::TestWithParam<TOverlapCase>> {};

TEST_P(OverlappingLives, EveryRunReportsItsDeviceAndOneEndAndEveryFreeReturns) {
    PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 1);
    std::atomic<bool> discovering{true};
    std::atomic<int> frees{0};

    // Makes and frees managers until the runs are over.
    auto churn = std::async(std::launch::async, [&] {
        while (discovering.load()) {
            TPelorin* m = BLEmanager_create();
            if (m == nullptr) return false;
            BLEmanager_free(m);
            frees.fetch_add(1);
        }
        return true;
    });

    auto discover = std::async(std::launch::async, [&] {
        const uint32_t timeout = GetParam().TimeoutMs;
        for (int run = 0; run < GetParam().Runs; ++run) {
            TPelorin* m = BLEmanager_create();
            if (m == nullptr) return ::testing::AssertionFailure() << "run " << run << ": no manager";
            TRunRecorder host;
            host.Assign(m);
            if (BLEmanager_StartDiscoveryLive(m, &host, timeout, nullptr) != 1u)
                return ::testing::AssertionFailure() << "run " << run << ": the start failed";
            if (!host.FoundSignal.WaitFor(1))
                return ::testing::AssertionFailure() << "run " << run << ": the device was not reported";
            const int freed = frees.load();
            if (!WaitUntil([&] { return frees.load() >= freed + 3; }, std::chrono::milliseconds(2000)))
                return ::testing::AssertionFailure() << "run " << run << ": a free waited for this run";
            if (timeout == Forever) BLEmanager_StopDiscovery(m);
            if (!host.EndSignal.WaitFor(1))
                return ::testing::AssertionFailure() << "run " << run << ": the run did not end";
            BLEmanager_free(m);
            if (host.EndCount() != 1)
                return ::testing::AssertionFailure() << "run " << run << ": " << host.EndCount() << " ends";
        }
        return ::testing::AssertionSuccess();
    });

    ASSERT_EQ(discover.wait_for(LoopDeadline), std::future_status::ready) << "the runs did not finish";
    EXPECT_TRUE(discover.get());
    discovering = false;
    ASSERT_EQ(churn.wait_for(LoopDeadline), std::future_status::ready)
        << "a free did not return (" << frees.load() << " returned)";
    EXPECT_TRUE(churn.get());
    EXPECT_GT(frees.load(), 0);
    // A free that met a radio thread still in a callback left it to a later
    // free: this one joins what is left.
    ASSERT_EQ(PelorinSim_WaitIdle(IdleDeadlineMs), 1);
    BLEmanager_free(BLEmanager_create());
    EXPECT_FALSE(platform::TBluetoothLEManager::Current().HasRunningThreads());
}

INSTANTIATE_TEST_SUITE_P(Runs, OverlappingLives,
                         ::testing::Values(TOverlapCase{"Timed", 50, 40},
                                           TOverlapCase{"Unlimited", Forever, 2000}),
                         [](const auto& info) { return std::string(info.param.Label); });

// A manager freed while another manager's unlimited run goes on returns at
// once and leaves that run going: its device keeps being reported.
TEST(OtherManagersRun, AFreeNeitherWaitsForItNorEndsIt) {
    PelorinSim_Reset();
    const int p = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    TPelorin* runner = BLEmanager_create();
    ASSERT_NE(runner, nullptr);
    TRunRecorder host;
    host.Assign(runner);
    ASSERT_EQ(BLEmanager_StartDiscoveryInBackground(runner, &host, Forever, nullptr), 1u);
    for (int i = 0; i < 50; ++i) {
        auto freed = std::async(std::launch::async, [] {
            TPelorin* other = BLEmanager_create();
            BLEmanager_free(other);
        });
        ASSERT_EQ(freed.wait_for(LoopDeadline), std::future_status::ready)
            << "free " << i << " did not return";
    }
    ASSERT_EQ(PelorinSim_Advertise(p), 1) << "the run is no longer going";
    ASSERT_EQ(PelorinSim_WaitIdle(IdleDeadlineMs), 1);
    ASSERT_EQ(BLEmanager_StopDiscovery(runner), 1u);
    const auto ends = host.Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].Count, 1u);
    BLEmanager_free(runner);
}

}  // namespace
}  // namespace pelorin::test
