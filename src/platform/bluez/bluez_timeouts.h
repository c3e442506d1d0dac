// How long the back end waits for BlueZ. Every bus call has a time-out.
#pragma once

#include <chrono>

namespace pelorin::platform::bluez {

struct TBluezTimeouts {
    // A plain method call (discovery start and stop, object lists, disconnect).
    std::chrono::milliseconds Call{10000};
    // Device1.Connect.
    std::chrono::milliseconds Connect{30000};
    // From the connection to ServicesResolved.
    std::chrono::milliseconds Resolve{30000};
    // A characteristic read or write.
    std::chrono::milliseconds Request{30000};
    // StartNotify and StopNotify.
    std::chrono::milliseconds Notify{30000};
    // A device whose object BlueZ removed (it forgets temporary devices 30 s
    // after it last saw them, and non-connectable ones when discovery
    // stops): how long a service discovery scans for it to come back before
    // it raises that the device is not reachable.
    std::chrono::milliseconds Rediscover{10000};
};

TBluezTimeouts BluezTimeouts();
// For tests, which shorten the waits; the library itself never changes them.
void SetBluezTimeouts(const TBluezTimeouts& timeouts);

}  // namespace pelorin::platform::bluez
