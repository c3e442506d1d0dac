// D-Bus property values as a client keeps them, read without trusting
// their types: a property of an unexpected type reads as absent, never as an
// exception.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/bluez/dbus/dbus_wire.h"

namespace pelorin::platform::dbus {

struct TObjectPath {
    std::string Path;
    bool operator==(const TObjectPath&) const = default;
};

// A property's value, of the common property types. A value of any
// other type is kept as std::monostate.
using TValue = std::variant<std::monostate, bool, uint8_t, int16_t, uint16_t, int32_t, uint32_t, std::string,
                            TObjectPath, std::vector<uint8_t>, std::vector<std::string>>;
using TProperties = std::map<std::string, TValue>;
using TInterfaces = std::map<std::string, TProperties>;
using TManagedObjects = std::map<std::string, TInterfaces>;

template <class T>
std::optional<T> Property(const TProperties& props, const std::string& name) {
    const auto it = props.find(name);
    if (it == props.end()) return std::nullopt;
    if (const auto* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

inline const TProperties* Interface(const TInterfaces& interfaces, const std::string& name) {
    const auto it = interfaces.find(name);
    return it == interfaces.end() ? nullptr : &it->second;
}

// The variant at the reader's position.
TValue ReadVariantValue(TWireReader& r);
// A property set (a{sv}) at the reader's position.
TProperties ReadProperties(TWireReader& r);
// A list of texts (as) at the reader's position.
std::vector<std::string> ReadStrings(TWireReader& r);
// An empty property set (a{sv}), as a call's "no options".
void WriteNoProperties(TWireWriter& w);

namespace names {
inline const std::string ObjectManager = "org.freedesktop.DBus.ObjectManager";
inline const std::string Properties = "org.freedesktop.DBus.Properties";
inline const std::string BusName = "org.freedesktop.DBus";
inline const std::string BusPath = "/org/freedesktop/DBus";
}  // namespace names

}  // namespace pelorin::platform::dbus
