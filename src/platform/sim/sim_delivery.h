// Notified and indicated values of the virtual radio, raised on its delivery
// thread in the order the peripherals sent them.
#pragma once

#include <memory>

#include "platform/bluetooth_le.h"
#include "platform/work_queue.h"

namespace pelorin::platform::sim {

class TSimDevice;
class TSimCharacteristic;

struct TDelivery {
    std::shared_ptr<TSimDevice> Device;  // held until the value has been raised
    std::shared_ptr<TSimCharacteristic> Characteristic;
    TBytes Value;
};

// Stores the value in the characteristic and raises it as the device's
// OnCharacteristicRead with status 0.
struct TDeliverValue {
    void operator()(TDelivery& delivery) const;
};

using TSimDeliveryQueue = TDeliveryQueue<TDelivery, TDeliverValue>;

}  // namespace pelorin::platform::sim
