// A run's service filter, for every back end that applies it to the
// advertisements it receives (BlueZ applies it in the daemon instead).
#pragma once

#include <vector>

#include "platform/bluetooth_le.h"

namespace pelorin::platform {

// True when `filter` is empty or the advertisement's data (advertisement and
// scan response alike) names one of its services in a service UUID list or
// with service data.
bool PassesServiceFilter(const TScanResponse& advertisement, const std::vector<TBluetoothUUID>& filter);

}  // namespace pelorin::platform
