// Names of the standard Bluetooth SIG services, characteristics and
// descriptors, for the UUIDName of platform objects.
#pragma once

#include "platform/bluetooth_le.h"

namespace pelorin::platform {

// The SIG's name for a UUID of the Bluetooth Base UUID form whose 16-bit
// value is assigned, else empty text.
TText StandardUUIDName(const TBluetoothUUID& uuid);

}  // namespace pelorin::platform
