// Reading D-Bus values without trusting their types: a property of an
// unexpected type reads as absent, never as an exception.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <optional>
#include <string>

namespace pelorin::platform::bluez {

using TProperties = std::map<std::string, sdbus::Variant>;
using TInterfaces = std::map<std::string, TProperties>;
using TManagedObjects = std::map<sdbus::ObjectPath, TInterfaces>;

// A missing name and a value of another type both give nothing, so a caller cannot tell them
// apart.
template <class T>
std::optional<T> Property(const TProperties& props, const std::string& name) {
    const auto it = props.find(name);
    if (it == props.end()) return std::nullopt;
    try {
        // The match is exact, with no conversion: a uint16 property asked for as int16 reads as
        // absent. Asking first keeps an ordinary mismatch off the exception path.
        if (!it->second.containsValueOfType<T>()) return std::nullopt;
        return it->second.get<T>();
    } catch (...) {
        return std::nullopt;
    }
}

// The result points into the caller's map, so it must not outlive that map or the entry. Null
// means the object lacks the interface; one without properties gives a pointer to an empty map.
inline const TProperties* Interface(const TInterfaces& interfaces, const std::string& name) {
    const auto it = interfaces.find(name);
    return it == interfaces.end() ? nullptr : &it->second;
}

namespace names {
inline const std::string Service = "org.bluez";
inline const std::string Adapter = "org.bluez.Adapter1";
inline const std::string Device = "org.bluez.Device1";
inline const std::string GattService = "org.bluez.GattService1";
inline const std::string GattCharacteristic = "org.bluez.GattCharacteristic1";
inline const std::string GattDescriptor = "org.bluez.GattDescriptor1";
inline const std::string ObjectManager = "org.freedesktop.DBus.ObjectManager";
inline const std::string Properties = "org.freedesktop.DBus.Properties";
inline const std::string BusName = "org.freedesktop.DBus";
inline const std::string BusPath = "/org/freedesktop/DBus";
}  // namespace names

}  // namespace pelorin::platform::bluez
