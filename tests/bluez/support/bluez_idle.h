// Waiting until the BlueZ back end has nothing left to do: every request it
// sent has been answered, every signal BlueZ sent so far has been handled,
// and every event queued from them has been raised.
#pragma once

#include <chrono>

namespace pelorin::platform::bluez {
class TBluezManager;
}

namespace pelorin::test {

// True once idle; false when `deadline` passed first. `manager` is the back
// end whose signals are waited for: the process's own when null (a test's
// own manager must be named, or its signals are not waited for).
bool WaitBluezIdle(std::chrono::milliseconds deadline, platform::bluez::TBluezManager* manager = nullptr);

}  // namespace pelorin::test
