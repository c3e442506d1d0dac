// The BlueZ back end's one lock. It guards the manager's state and that of
// its devices and characteristics; the back end is one object per process,
// so its lock is one too. Never held while a bus call waits for its answer
// or while an event is raised.
#pragma once

#include "platform/thread_safety.h"

namespace pelorin::platform::bluez {

TStdMutex& BluezLock();

}  // namespace pelorin::platform::bluez
