// The platform contract suite run against the virtual radio.
#include "contract_suite.h"
#include "sim_world_driver.h"

namespace pelorin::test {

PELORIN_INSTANTIATE_PLATFORM_CONTRACT(Sim, SimWorldDriverFactory());
PELORIN_INSTANTIATE_ADVERTISING_CONTRACT(Sim, SimWorldDriverFactory());
PELORIN_INSTANTIATE_DESCRIPTOR_CONTRACT(Sim, SimWorldDriverFactory());

}  // namespace pelorin::test
