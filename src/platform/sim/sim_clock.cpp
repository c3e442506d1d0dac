/*
 * Adds an atomic offset in clock ticks to the steady clock; relaxed order is enough because the
 * offset publishes no other data.
 */
#include "platform/sim/sim_clock.h"

#include <atomic>

namespace pelorin::platform::sim {

namespace {
using TClock = std::chrono::steady_clock;
std::atomic<TClock::rep> Offset{0};
}  // namespace

TClock::time_point SightingClockNow() {
    return TClock::now() + TClock::duration(Offset.load(std::memory_order_relaxed));
}

void AdvanceSightingClock(TClock::duration by) {
    if (by.count() > 0) Offset.fetch_add(by.count(), std::memory_order_relaxed);
}

}  // namespace pelorin::platform::sim
