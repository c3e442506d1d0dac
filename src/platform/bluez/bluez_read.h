// Reading BlueZ's busiest messages in place: a device's advertisements and
// states, notified values, and the object list at start.
//
// These readers walk the received message, take only the properties the
// back end uses, and skip the rest. A property of an unexpected type reads
// as absent, as with Property() (dbus_values.h). A message of the wrong
// shape throws TWireError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluez/bluez_names.h"

namespace pelorin::platform::bluez {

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
void ReadDeviceProperties(TWireReader& r, TDeviceProperties& into);
// Reads the rest of a Device1 PropertiesChanged after its changed set: the
// names of the properties it invalidates (as).
void ReadInvalidatedDeviceProperties(TWireReader& r, TDeviceProperties& into);

// One object's interfaces (a{sa{sv}}), as far as the back end keeps them.
struct TObjectInterfaces {
    bool Adapter = false;                     // it is an org.bluez.Adapter1
    std::optional<TDeviceProperties> Device;  // its org.bluez.Device1
    TInterfaces Gatt;                         // its GATT interfaces, whole
};

// Reads an a{sa{sv}} at the message's position.
void ReadObjectInterfaces(TWireReader& r, TObjectInterfaces& into);

// An object of GetManagedObjects' answer.
struct TObject {
    std::string Path;
    TObjectInterfaces Interfaces;
};

// Reads GetManagedObjects' answer (a{oa{sa{sv}}}).
std::vector<TObject> ReadManagedObjects(const TMessage& reply);

// A change (a{sv} at the reader's position) that sets Value to a byte
// array and nothing else: the notified value, pointing into the message.
// Nothing for any other change (the reader is then anywhere: read again
// from a fresh one).
struct TBytesView {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};
std::optional<TBytesView> ReadValueOnlyChange(TWireReader& r);

}  // namespace pelorin::platform::bluez
