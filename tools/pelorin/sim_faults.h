// Faults of the virtual radio that the tool can stage (--sim-fault), so that
// its failure paths can be tried without a broken device.
#pragma once

#include <string>
#include <vector>

#include "library.h"

namespace pelorin::tool {

const std::vector<std::string>& SimFaultNames();

// Stages each named fault on every peripheral of the world (no-adapter: takes
// the adapter away). Throws Usage when the library is not the virtual radio.
void StageSimFaults(const TPelorinApi& api, const std::vector<std::string>& faults);

}  // namespace pelorin::tool
