// The virtual radio's clock for how long ago it saw a device: the steady
// clock plus an offset that only moves forward. Tests and benchmarks move it
// (through this internal header of the static library) to pass hours of
// scanning in a moment; run time-outs and advertising intervals keep the
// steady clock. Any thread.
#pragma once

#include <chrono>

namespace pelorin::platform::sim {

std::chrono::steady_clock::time_point SightingClockNow();

// Moves the clock forward by `by` (a negative duration does nothing).
void AdvanceSightingClock(std::chrono::steady_clock::duration by);

}  // namespace pelorin::platform::sim
