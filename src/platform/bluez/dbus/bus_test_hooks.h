// Points where a test may hold the bus loop thread, to widen a race window
// of a few microseconds into one it can reach. None is set in the library's
// own use.
#pragma once

#include <atomic>

namespace pelorin::platform::dbus {

// The loop has failed the calls whose time-out ended and is about to work
// out how long it sleeps; `woke_on_time`: its last sleep ran to the time it
// had planned.
inline std::atomic<void (*)(bool woke_on_time)> LoopPlansItsSleepHook{nullptr};

}  // namespace pelorin::platform::dbus
