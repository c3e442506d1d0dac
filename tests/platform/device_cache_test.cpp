// The device cache that both radios keep their devices in: what a sweep
// forgets, how often it sweeps, and what a sighting and ForgetNow do. Time
// is given to it, so hours pass here in no time.
#include "platform/device_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::test {
namespace {

using namespace std::chrono_literals;
using platform::DeviceForgetAge;
using platform::DeviceSweepInterval;

struct TDevice {};
using TCache = platform::TDeviceCache<std::string, TDevice>;
using TClock = TCache::TClock;
using TForgotten = std::vector<TCache::TDevicePtr>;

const TClock::time_point T0 = TClock::time_point{} + 1h;

TCache::TDevicePtr Make() {
    return std::make_shared<TDevice>();
}
bool LetGo(const TDevice&) {
    return true;
}

struct TSweepCase {
    const char* Label;
    TClock::duration Unseen;  // since the last sighting, when the sweep runs
    bool HeldElsewhere;
    bool BackEndLetsGo;
    bool Forgotten;
};

class DeviceCacheSweep : public ::testing::TestWithParam<TSweepCase> {};

TEST_P(DeviceCacheSweep, ForgetsADeviceOnlyWhenUnheldLetGoAndUnseenForTheAge) {
    const auto& c = GetParam();
    TCache cache;
    TCache::TDevicePtr hold = cache.Sighted("A", T0, Make);
    if (!c.HeldElsewhere) hold.reset();
    TForgotten forgotten;
    cache.Sweep(
        T0 + c.Unseen, [&](const TDevice&) { return c.BackEndLetsGo; }, forgotten);
    EXPECT_EQ(forgotten.size(), c.Forgotten ? 1u : 0u);
    EXPECT_EQ(cache.Find("A") == nullptr, c.Forgotten);
    EXPECT_EQ(cache.Size(), c.Forgotten ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCacheSweep,
    ::testing::Values(TSweepCase{"UnseenForTheAge", DeviceForgetAge, false, true, true},
                      TSweepCase{"SeenWithinTheAge", DeviceForgetAge - 1ns, false, true, false},
                      TSweepCase{"HeldElsewhere", 10 * DeviceForgetAge, true, true, false},
                      TSweepCase{"KeptByTheBackEnd", 10 * DeviceForgetAge, false, false, false}),
    [](const auto& info) { return std::string(info.param.Label); });

// A device that something took a reference to after the cache forgot it
// breaks what the cache relies on: the process ends saying so.
TEST(DeviceCacheForgotten, ADeviceHeldElsewhereWhenLetGoEndsTheProcess) {
    EXPECT_DEATH(
        {
            TCache cache;
            cache.Sighted("A", T0, Make);
            TCache::TDevicePtr taken;
            {
                platform::TForgottenDevices<TDevice> forgotten;
                cache.Sweep(T0 + DeviceForgetAge, LetGo, forgotten);
                if (!forgotten.empty()) taken = forgotten.front();
            }
        },
        "a device forgotten while something else held it");
}

TEST(DeviceCache, ASightingKeepsTheObjectAndStartsItsAgeOver) {
    TCache cache;
    const TDevice* first = cache.Sighted("A", T0, Make).get();
    EXPECT_EQ(cache.Sighted("A", T0 + DeviceForgetAge / 2, Make).get(), first);
    cache.Seen("A", T0 + DeviceForgetAge);
    cache.Seen("B", T0 + DeviceForgetAge);  // not cached: nothing happens
    TForgotten forgotten;
    cache.Sweep(T0 + 2 * DeviceForgetAge - 1ns, LetGo, forgotten);
    EXPECT_EQ(cache.Find("A").get(), first);
    cache.Sweep(T0 + 2 * DeviceForgetAge, LetGo, forgotten);
    EXPECT_EQ(cache.Find("A"), nullptr);
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(forgotten[0].get(), first);  // handed back, still alive until the caller drops it
}

TEST(DeviceCache, SweepsAtMostOnceInASweepInterval) {
    TCache cache;
    cache.Sighted("A", T0, Make);
    TForgotten forgotten;
    const auto first = T0 + DeviceForgetAge;
    cache.SweepIfDue(first, LetGo, forgotten);  // the first call sweeps
    EXPECT_EQ(forgotten.size(), 1u);
    cache.Sighted("B", T0, Make);
    cache.SweepIfDue(first + DeviceSweepInterval - 1ns, LetGo, forgotten);
    EXPECT_EQ(cache.Size(), 1u);
    cache.SweepIfDue(first + DeviceSweepInterval, LetGo, forgotten);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(forgotten.size(), 2u);
}

TEST(DeviceCache, ForgetNowIgnoresTheAgeButNeitherAHolderNorTheBackEnd) {
    TCache cache;
    cache.Sighted("loose", T0, Make);
    const auto held = cache.Sighted("held", T0, Make);
    cache.Sighted("kept", T0, Make);
    TForgotten forgotten;
    EXPECT_TRUE(cache.ForgetNow("loose", LetGo, forgotten));
    EXPECT_FALSE(cache.ForgetNow("held", LetGo, forgotten));
    EXPECT_FALSE(cache.ForgetNow(
        "kept", [](const TDevice&) { return false; }, forgotten));
    EXPECT_FALSE(cache.ForgetNow("unknown", LetGo, forgotten));
    EXPECT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(cache.Size(), 2u);
}

TEST(DeviceCache, AFailedMakeLeavesNoEntry) {
    TCache cache;
    EXPECT_THROW(cache.Sighted("A", T0, []() -> TCache::TDevicePtr { throw std::bad_alloc(); }),
                 std::bad_alloc);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_NE(cache.Sighted("A", T0, Make), nullptr);
}

}  // namespace
}  // namespace pelorin::test
