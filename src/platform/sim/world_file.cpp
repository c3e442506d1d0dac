/*
 * Turns world-file text into the live simulated world, or into a code and a message saying where
 * the text is wrong. Text passes through Parse, which touches no world state, and then Apply,
 * which swaps the world under its lock. Errors travel as EWorldError up to the noexcept entry
 * points, where Describe words them. Checking stops after Parse, while a load that fails there or
 * in Apply leaves an empty world.
 */
#include "platform/sim/world_file.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "pelorin64_sim.h"
#include "platform/sim/sim_manager.h"
#include "platform/sim/sim_world.h"
#include "platform/sim/world_bounds.h"
#include "platform/sim/world_driver.h"
#include "platform/sim/world_error.h"
#include "platform/sim/world_pointer.h"
#include "platform/sim/world_schema.h"

namespace pelorin::platform::sim {

namespace {

using json = nlohmann::json;
using TClock = std::chrono::steady_clock;
using loader::CheckWorldBounds;
using loader::EWorldError;
using loader::Fail;
using loader::ReadWorld;
using loader::TLoadedFault;
using loader::TLoadedWorld;

TLoadedWorld Parse(std::string_view text) {
    if (text.size() > TWorldLimits::FileBytes)
        Fail(PELORIN_SIM_WORLD_TOO_LARGE, "",
             "the file is larger than " + std::to_string(TWorldLimits::FileBytes) + " bytes");
    // Has to come before json::parse, which would otherwise build nested values of unbounded depth
    // and number.
    CheckWorldBounds(text);
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // nlohmann counts the bytes read, the failing one included.
        const size_t at = e.byte > 0 ? std::min(size_t(e.byte - 1), text.size()) : 0;
        std::string what = e.what();
        // Cuts nlohmann's own prefix, position included, since Describe puts the line in front
        // from the offset passed here.
        if (auto p = what.find("syntax error"); p != std::string::npos) what = what.substr(p);
        Fail(PELORIN_SIM_WORLD_SYNTAX, "", "not JSON: " + what, at);
    } catch (const json::exception& e) {
        // A number too large for any C++ type (out_of_range) ends the parse
        // with no position.
        Fail(PELORIN_SIM_WORLD_SYNTAX, "", std::string("not JSON: ") + e.what());
    }
    return ReadWorld(doc);
}

std::string Describe(const EWorldError& e, std::string_view text) {
    std::string message;
    const size_t offset = e.Offset ? *e.Offset : OffsetOfPointer(text, e.Path);
    if (e.Offset || !e.Path.empty()) message = "line " + std::to_string(LineOf(text, offset)) + ": ";
    if (!e.Path.empty()) message += e.Path + ": ";
    return message + e.What;
}

// Replaces the world with `loaded`, as PelorinSim_Reset and then building it.
void Apply(TLoadedWorld& loaded) {
    // Before the lock is taken: this call locks the same mutex itself and joins a thread that
    // needs it to finish.
    StopWorldDriver(true);
    TLock lock(World().Mutex);
    ClearWorld();
    World().AdapterPresent = loaded.AdapterPresent;
    // One instant serves the whole load, so fault and name delays count from the same zero.
    const auto now = TClock::now();
    auto arm = [&](TFaults& faults, const TLoadedFault& f) {
        // One slot per kind: a later fault of the same kind replaces the earlier one. With AtMs
        // 500 it starts half a second after the load; with 0, From stays as the fault brought it.
        auto& armed = faults[size_t(f.Kind)] = f.Fault;
        if (f.AtMs > 0) armed.From = now + std::chrono::milliseconds(f.AtMs);
    };
    for (const auto& f : loaded.RadioFaults) arm(World().RadioFaults, f);
    SeedWorldLocked(loaded.Seed);
    for (auto& lp : loaded.Peripherals) {
        auto& p = lp.Peripheral;
        for (const auto& f : lp.Faults) arm(p->Faults, f);
        World().Peripherals.push_back(p);
        for (auto& s : lp.Streams)
            RegisterStreamLocked(p, p->Services[s.Service]->Characteristics[s.Characteristic],
                                 std::move(s.Spec));
        RegisterLinkScriptLocked(p, std::move(lp.Link));
        RegisterAdvertisingLocked(*p, std::move(lp.LaterName),
                                  now + std::chrono::milliseconds(lp.NameAfterMs), lp.RssiJitter);
        // Comes last, once the peripheral's faults, streams, link script and advertising are in
        // place.
        if (World().Radio != nullptr) World().Radio->PeripheralAppearedLocked(p);
    }
}

}  // namespace

TWorldLoadResult CheckWorld(std::string_view text) noexcept {
    try {
        Parse(text);
        return {};
    } catch (const EWorldError& e) {
        // Describe allocates and may throw in turn; the code is then still returned, without a
        // message.
        try {
            return {e.Code, Describe(e, text)};
        } catch (...) {
            return {e.Code, {}};
        }
    } catch (const std::bad_alloc&) {
        return {PELORIN_SIM_WORLD_FAILED, "out of memory while reading the world"};
    } catch (...) {
        return {PELORIN_SIM_WORLD_FAILED, "the world cannot be read"};
    }
}

TWorldLoadResult LoadWorld(std::string_view text) noexcept {
    TWorldLoadResult result;
    try {
        // Parsed before any lock is taken, so the old world stays in use until the text has proved
        // valid.
        auto loaded = Parse(text);
        Apply(loaded);
        return result;
    } catch (const EWorldError& e) {
        result.Code = e.Code;
        try {
            result.Message = Describe(e, text);
        } catch (...) {
        }
    } catch (...) {
        result.Code = PELORIN_SIM_WORLD_FAILED;
        result.Message = "out of memory while loading the world";
    }
    // Whatever went wrong, the world is left empty.
    try {
        // Apply may have stopped halfway, so the driver's registrations are dropped along with the
        // peripherals.
        StopWorldDriver(true);
        TLock lock(World().Mutex);
        ClearWorld();
    } catch (...) {
    }
    return result;
}

TWorldLoadResult LoadWorldFromFile(const char* path) noexcept {
    try {
        std::string text;
        bool read = false;
        if (path != nullptr) {
            if (std::FILE* f = std::fopen(path, "rb")) {
                char buffer[65536];
                size_t n;
                read = true;
                while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
                    text.append(buffer, n);
                    // Stops at most one buffer past the limit, which is enough for Parse to refuse
                    // the text as too large.
                    if (text.size() > TWorldLimits::FileBytes) break;
                }
                // A read error also ends the loop with 0 bytes, so it is told from the end of the
                // file here, while f is still open.
                read = std::ferror(f) == 0;
                std::fclose(f);
            }
        }
        TWorldLoadResult result;
        if (!read) {
            result = {PELORIN_SIM_WORLD_NO_FILE, "cannot read the file"};
            // LoadWorld is not reached on this path, so the world is emptied here to match its
            // other failures.
            StopWorldDriver(true);
            TLock lock(World().Mutex);
            ClearWorld();
        } else {
            result = LoadWorld(text);
        }
        if (result.Code != 0)
            result.Message = std::string(path != nullptr ? path : "(null)") + ": " + result.Message;
        return result;
    } catch (...) {
        return {PELORIN_SIM_WORLD_FAILED, "out of memory while reading the world file"};
    }
}

}  // namespace pelorin::platform::sim
