// Waiting until the BlueZ back end has nothing left to do: every request it
// sent has been answered, every signal BlueZ sent so far has been handled,
// and every event queued from them has been raised.
#pragma once

#include <chrono>

#include "platform/bluez/bluez_manager.h"

namespace pelorin::test {

// True once `manager` is idle; false when `deadline` passed first.
bool WaitBluezIdle(platform::bluez::TBluezManager& manager, std::chrono::milliseconds deadline);
// The same for the process-wide manager, when it exists.
bool WaitBluezIdle(std::chrono::milliseconds deadline);

}  // namespace pelorin::test
