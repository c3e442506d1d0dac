// The world loader's schema checks: a parsed world file read into the world
// it describes, built aside (no other thread sees it yet) before world_file
// publishes it under the world lock. Every field is checked for its type, its
// range and its bounds (TWorldLimits); unknown fields are errors in a file of
// this reader's minor version or older.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "platform/sim/sim_world.h"
#include "platform/sim/world_driver.h"

namespace pelorin::platform::sim::loader {

struct TLoadedFault {
    int Kind = 0;
    TFault Fault;
    uint32_t AtMs = 0;  // armed this long after the load
};

// The world as read from the file, before it replaces the world.
struct TLoadedStream {
    size_t Service, Characteristic;
    TStreamSpec Spec;
};
struct TLoadedPeripheral {
    std::shared_ptr<TWorldPeripheral> Peripheral;
    std::vector<TLoadedStream> Streams;
    std::vector<TLinkStep> Link;
    std::optional<TText> LaterName;
    uint32_t NameAfterMs = 0;
    int32_t RssiJitter = 0;
    std::vector<TLoadedFault> Faults;
};
struct TLoadedWorld {
    bool AdapterPresent = true;
    uint64_t Seed = 1;
    std::vector<TLoadedFault> RadioFaults;
    std::vector<TLoadedPeripheral> Peripherals;
};

// Throws EWorldError with the JSON pointer of the field at fault.
TLoadedWorld ReadWorld(const nlohmann::json& doc);

}  // namespace pelorin::platform::sim::loader
