// The fake stack's world driver (winrt_world_driver.cpp), for the Windows
// back end's own suites beside the platform contract.
#pragma once

#include "world_driver.h"

namespace pelorin::test {

TWorldDriverFactory FakeStackWorld();

}  // namespace pelorin::test
