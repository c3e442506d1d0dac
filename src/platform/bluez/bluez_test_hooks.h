// Points where a test may hold a thread of the back end, to widen a race
// window of a few microseconds into one it can reach. None is set in the
// library's own use.
#pragma once

#include <atomic>

namespace pelorin::platform::bluez {

// A request holds a reference to the bus session and is about to be sent. A
// request that waited behind another on its object is sent on the thread
// that answered the one before it: the bus loop thread.
inline std::atomic<void (*)()> RequestHoldsSessionHook{nullptr};

}  // namespace pelorin::platform::bluez
