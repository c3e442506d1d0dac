// What the virtual radio keeps, for tests and benchmarks that link the
// static library: whether it still has a device object for an identifier,
// and its sighting clock, which they move forward to pass hours of scanning
// in a moment.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_manager.h"
#include "platform/sim/sim_world.h"

namespace pelorin::test {

// The radio's device object for `identifier` (ASCII), without a hold on it:
// expired once the radio has forgotten the device (or never had it).
inline std::weak_ptr<platform::TBluetoothLEDevice> RadioDevice(const std::string& identifier) {
    std::lock_guard lock(platform::sim::World().Mutex);
    const auto* radio = platform::sim::World().Radio;
    if (radio == nullptr) return {};
    return radio->FindDeviceLocked(platform::TText(identifier.begin(), identifier.end()));
}

// How many of `identifiers` the radio has a device object for.
inline size_t RadioDevicesKept(const std::vector<std::string>& identifiers) {
    size_t kept = 0;
    for (const auto& id : identifiers) kept += RadioDevice(id).expired() ? 0 : 1;
    return kept;
}

// Moves the radio's sighting clock forward: devices look unseen for `by` longer.
inline void PassTime(std::chrono::steady_clock::duration by) {
    platform::sim::AdvanceSightingClock(by);
}

}  // namespace pelorin::test
