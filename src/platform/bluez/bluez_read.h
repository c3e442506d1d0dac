// Reading BlueZ's busiest messages in place: a device's advertisements and
// states, notified values, and the object list at start.
//
// sdbus-c++ reads a property set into a map of variants, and every variant
// is a message of its own that the value is copied into. These readers walk
// the received message with sd-bus instead, take only the properties the
// back end uses, and skip the rest. A property of an unexpected type reads
// as absent, as with Property() (dbus_values.h). A message of the wrong
// shape throws TReadError.
#pragma once

#include <sdbus-c++/sdbus-c++.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluez/dbus_values.h"

namespace pelorin::platform::bluez {

struct TReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The sd-bus message under an sdbus-c++ one; reads from either advance the
// same position.
sd_bus_message* RawMessage(sdbus::Message& message);

// The org.bluez.Device1 properties the back end uses.
struct TDeviceProperties {
    std::optional<std::string> Address;
    std::optional<std::string> Name;
    std::optional<int16_t> RSSI;
    std::optional<int16_t> TxPower;
    std::optional<bool> Connected;
    std::optional<bool> ServicesResolved;
    std::optional<std::vector<uint8_t>> AdvertisingFlags;
    std::optional<std::vector<std::string>> UUIDs;
    // Entries whose value is not a byte array are left out.
    std::optional<std::map<uint16_t, std::vector<uint8_t>>> ManufacturerData;
    std::optional<std::map<std::string, std::vector<uint8_t>>> ServiceData;
    // A change that takes the RSSI away (BlueZ does when its discovery stops).
    bool RSSIInvalidated = false;
};

// Reads a property set (a{sv}) of Device1 at the message's position.
void ReadDeviceProperties(sd_bus_message* m, TDeviceProperties& into);
// Reads the rest of a Device1 PropertiesChanged after its changed set: the
// names of the properties it invalidates (as).
void ReadInvalidatedDeviceProperties(sd_bus_message* m, TDeviceProperties& into);

// One object's interfaces (a{sa{sv}}), as far as the back end keeps them.
struct TObjectInterfaces {
    bool Adapter = false;                     // it is an org.bluez.Adapter1
    std::optional<TDeviceProperties> Device;  // its org.bluez.Device1
    TInterfaces Gatt;                         // its GATT interfaces, whole
};

// Reads an a{sa{sv}} at the message's position.
void ReadObjectInterfaces(sdbus::Message& message, TObjectInterfaces& into);

// An object of GetManagedObjects' answer.
struct TObject {
    std::string Path;
    TObjectInterfaces Interfaces;
};

// Reads GetManagedObjects' answer (a{oa{sa{sv}}}).
std::vector<TObject> ReadManagedObjects(sdbus::Message& reply);

// A change (a{sv} at the message's position) that sets Value to a byte
// array and nothing else: the notified value, pointing into the message.
// Nothing for any other change (the position is then anywhere: rewind).
struct TBytesView {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};
std::optional<TBytesView> ReadValueOnlyChange(sd_bus_message* m);

}  // namespace pelorin::platform::bluez
