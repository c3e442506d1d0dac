// What the virtual radio's advertisements carry: the AD structures a
// peripheral sends (set by the control functions, or made from its services
// and name). Runs on the advertisement worker, under the world lock.
#pragma once

#include <memory>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/sim/sim_world.h"

namespace pelorin::platform::sim {

// The most bytes of AD structures an advertisement or a scan response
// carries: 31 in a legacy one, 1650 in an extended one.
constexpr size_t LegacyAdvertisingBytes = 31;
constexpr size_t ExtendedAdvertisingBytes = 1650;

// The advertisement the peripheral sends now. Without data set: the flags,
// its service UUIDs (as many as fit in 31 bytes, the lists marked incomplete
// when some did not) and a scan response with its name (shortened to fit).
// The same advertisement again while nothing it is made from changed.
std::shared_ptr<const TScanResponse> MakeAdvertisementLocked(TWorldPeripheral& peripheral)
    REQUIRES(World().Mutex);

// One advertisement carrying exactly `data`, as given (it may be malformed):
// a scan response when `scan_response`.
std::shared_ptr<const TScanResponse> MakeAdvertisement(TBytes data, bool scan_response, bool connectable);

}  // namespace pelorin::platform::sim
