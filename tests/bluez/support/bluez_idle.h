// Waiting until the BlueZ back end has nothing left to do: every request it
// sent has been answered, every signal BlueZ sent so far has been handled,
// and every event queued from them has been raised.
#pragma once

#include <chrono>

namespace pelorin::test {

// True once idle; false when `deadline` passed first.
bool WaitBluezIdle(std::chrono::milliseconds deadline);

}  // namespace pelorin::test
