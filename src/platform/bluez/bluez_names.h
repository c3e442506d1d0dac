// BlueZ's names on the bus, and the D-Bus client (platform/bluez/dbus/, which
// knows nothing of BlueZ) as the back end speaks through it.
#pragma once

#include <string>
#include <string_view>

#include "platform/bluez/dbus/dbus_message.h"
#include "platform/bluez/dbus/dbus_values.h"

namespace pelorin::platform::bluez {

using namespace pelorin::platform::dbus;  // the layer below: its types read as the back end's own

namespace names {
// The bus's own names.
using dbus::names::BusName;
using dbus::names::BusPath;
using dbus::names::ObjectManager;
using dbus::names::Properties;

inline const std::string Service = "org.bluez";
inline const std::string Adapter = "org.bluez.Adapter1";
inline const std::string Device = "org.bluez.Device1";
inline const std::string GattService = "org.bluez.GattService1";
inline const std::string GattCharacteristic = "org.bluez.GattCharacteristic1";
inline const std::string GattDescriptor = "org.bluez.GattDescriptor1";
}  // namespace names

// A service's, characteristic's or descriptor's interface.
inline bool IsGattInterface(std::string_view name) {
    return name == names::GattService || name == names::GattCharacteristic || name == names::GattDescriptor;
}

}  // namespace pelorin::platform::bluez
