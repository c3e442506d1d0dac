/*
 * Turns fault names into calls on the virtual radio. The Faults table feeds both SimFaultNames and
 * StageSimFaults, so a new row for a peripheral fault is listed and staged without further code.
 */
#include "sim_faults.h"

#include <utility>

#include "tool_error.h"

namespace pelorin::tool {

namespace {
// Marks the row that StageSimFaults handles separately, which relies on no peripheral fault having
// the code 0.
constexpr int NoAdapter = 0;  // not a peripheral fault
constexpr std::pair<const char*, int> Faults[] = {
    {"no-adapter", NoAdapter},
    {"unreachable", PELORIN_SIM_FAULT_UNREACHABLE},
    {"no-services", PELORIN_SIM_FAULT_DISCOVERY_EMPTY},
    {"read-fails", PELORIN_SIM_FAULT_READ_FAILS},
    {"write-fails", PELORIN_SIM_FAULT_WRITE_FAILS},
    {"subscribe-refused", PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED},
};
}  // namespace

const std::vector<std::string>& SimFaultNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, fault] : Faults) n.emplace_back(name);
        return n;
    }();
    return names;
}

void StageSimFaults(const TPelorinApi& api, const std::vector<std::string>& faults) {
    // Comes before the library check, so that a run without faults passes with any library. With
    // faults, the wrong library throws before anything is staged.
    if (faults.empty()) return;
    if (!api.IsVirtualRadio())
        throw TToolError(TExit::Usage, "--sim-fault needs the virtual radio library (Pelorin64Sim)");
    for (const auto& wanted : faults) {
        for (const auto& [name, fault] : Faults) {
            if (wanted != name) continue;
            if (fault == NoAdapter) {
                api.PelorinSim_SetAdapterPresent(0);
                continue;
            }
            // Every peripheral of the world: numbers run from 0 until one is refused.
            for (int p = 0; api.PelorinSim_InjectFault(p, fault, 0, -1) == 1; ++p) {
            }
        }
    }
}

}  // namespace pelorin::tool
