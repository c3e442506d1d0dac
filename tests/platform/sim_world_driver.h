// The contract suite's world driver for the virtual radio.
#pragma once

#include "world_driver.h"

namespace pelorin::test {

TWorldDriverFactory SimWorldDriverFactory();

}  // namespace pelorin::test
