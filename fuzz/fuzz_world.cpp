// The world-file loader: any bytes give a result code and, for a refused
// text, a message; nothing crashes, hangs or leaks. A text that loads once
// loads again to the same result (the loader keeps no state between loads).
#include <cstdlib>
#include <string_view>

#include "pelorin64_sim.h"
#include "platform/sim/world_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pelorin::platform::sim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto checked = CheckWorld(text);
    if (checked.Code < PELORIN_SIM_WORLD_LOADED || checked.Code > PELORIN_SIM_WORLD_FAILED) std::abort();
    if ((checked.Code == 0) != checked.Message.empty()) std::abort();
    const auto loaded = LoadWorld(text);
    if (loaded.Code != checked.Code) std::abort();
    // A refused text leaves the world empty; a loaded one is cleared for the next input.
    if (loaded.Code != 0 && PelorinSim_SetRssi(0, -1) != 0) std::abort();
    PelorinSim_Reset();
    return 0;
}
