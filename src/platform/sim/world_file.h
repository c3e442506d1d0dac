// World files: the virtual radio's world as JSON (docs/world-files.md).
//
// LoadWorld reads and checks the whole text before it touches the world; a
// text that is not a world file leaves the world empty (the adapter present,
// no peripheral) and says why, naming the line and the field. Every size is
// bounded (WorldLimits) before anything is built. Runs on the caller's
// thread; takes the world lock only to swap the new world in.
//
// The loader's passes, in order: the bounds on the raw text
// (world_bounds.h), the JSON parser, the schema checks that read the world
// aside (world_schema.h), and here the world applied in place of the old
// one. An error names its line through the JSON pointer of its field
// (world_pointer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::platform::sim {

struct TWorldLimits {
    static constexpr size_t FileBytes = 4 * 1024 * 1024;
    static constexpr size_t Depth = 16;            // nested arrays and objects
    static constexpr size_t StringBytes = 4096;    // any string, as written in the file
    static constexpr size_t JsonValues = 1 << 20;  // values of every kind in the file
    static constexpr size_t Peripherals = 256;
    static constexpr size_t Services = 256;         // per peripheral
    static constexpr size_t Characteristics = 256;  // per service
    static constexpr size_t StreamValues = 100000;  // per characteristic
    static constexpr size_t LoopValuesPerMs = 1;    // a looped list's values over its period
    static constexpr size_t Faults = 16;            // per peripheral, and of the radio
    static constexpr size_t LinkSteps = 64;
    static constexpr size_t Descriptors = 16;
    static constexpr size_t ValueBytes = 512;
    static constexpr size_t NameBytes = 248;
    static constexpr size_t IdentifierBytes = 64;
    static constexpr uint32_t MaxMs = 24u * 3600u * 1000u;
};

// The version of the format this reader knows.
constexpr int WorldFormatMajor = 1;
constexpr int WorldFormatMinor = 1;

struct TWorldLoadResult {
    int Code = 0;         // PELORIN_SIM_WORLD_... (0: loaded)
    std::string Message;  // empty when loaded
};

// Checks `text` and, when it is a world file, makes it the world (as
// PelorinSim_Reset followed by building it). Never throws.
TWorldLoadResult LoadWorld(std::string_view text) noexcept;
// The same for the file at `path` (UTF-8); the message names the file.
TWorldLoadResult LoadWorldFromFile(const char* path) noexcept;

// Only checks `text` (for the fuzz target and tests): the result LoadWorld
// would give, without touching the world.
TWorldLoadResult CheckWorld(std::string_view text) noexcept;

// Loads the file PELORIN_SIM_WORLD names, if it is set; reports a failure
// on stderr. Called once, when the radio is made.
void LoadWorldFromEnvironment() noexcept;

}  // namespace pelorin::platform::sim
