// The world-file control functions (include/pelorin64_sim.h), the demo world
// and PELORIN_SIM_WORLD. None of them lets an exception out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelorin64_sim.h"
#include "platform/sim/world_file.h"

namespace pelorin::platform::sim {

// The demo world's file, built into the library (demo_world_text.cpp is
// generated from examples/worlds/demo.json).
extern const char* const DemoWorldText;

namespace {

// The last load's message on each thread: a plain buffer, so that nothing
// has to be destroyed when a thread ends.
thread_local char LastMessage[1024];

int Remember(const TWorldLoadResult& result) noexcept {
    const size_t n = std::min(result.Message.size(), sizeof LastMessage - 1);
    std::memcpy(LastMessage, result.Message.data(), n);
    LastMessage[n] = '\0';
    return result.Code;
}

}  // namespace

void LoadWorldFromEnvironment() noexcept {
    const char* path = std::getenv("PELORIN_SIM_WORLD");
    if (path == nullptr || *path == '\0') return;
    if (Remember(LoadWorldFromFile(path)) != PELORIN_SIM_WORLD_LOADED)
        std::fprintf(stderr, "Pelorin64Sim: PELORIN_SIM_WORLD: %s (the world is empty)\n", LastMessage);
}

}  // namespace pelorin::platform::sim

using namespace pelorin::platform::sim;

extern "C" {

int PELORIN_CALL PelorinSim_LoadWorldFile(const char* path) {
    return Remember(LoadWorldFromFile(path));
}

int PELORIN_CALL PelorinSim_LoadWorldText(const char* text) {
    if (text == nullptr) return Remember({PELORIN_SIM_WORLD_SYNTAX, "no text (null)"});
    return Remember(LoadWorld(std::string_view(text, std::strlen(text))));
}

const char* PELORIN_CALL PelorinSim_LastError(void) {
    return LastMessage;
}

void PELORIN_CALL PelorinSim_LoadDemoWorld(void) {
    LoadWorld(DemoWorldText);
}

}  // extern "C"
