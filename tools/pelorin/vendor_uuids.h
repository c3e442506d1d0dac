// Names of the vendor-defined 128-bit UUIDs people meet most, for the
// services and characteristics the library names none of.
#pragma once

#include <string_view>

#include "pelorin64.h"

namespace pelorin::tool {

// "Nordic UART Service"; empty for a UUID the tool does not know.
std::string_view VendorUuidName(const TGUID& uuid);

}  // namespace pelorin::tool
