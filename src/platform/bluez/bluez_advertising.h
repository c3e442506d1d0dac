// What BlueZ tells of a device's advertisements, re-encoded as the AD
// structures of the Bluetooth Core Specification for the advertisement
// event. BlueZ hands over the fields it parsed (Flags, UUIDs, TxPower,
// ManufacturerData, ServiceData, the name) with the advertisement and its
// scan response merged; the structures are written in this order: flags,
// complete lists of 16-, 32- and 128-bit service UUIDs, TX power level,
// complete local name, service data (16-, 32-, 128-bit UUIDs, each in
// BlueZ's order), manufacturer data (by company identifier). A field longer
// than one structure holds is cut to fit; the whole is not cut to 31 bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/bluez/bluez_read.h"

namespace pelorin::platform::bluez {

struct TBluezAdvertisement {
    std::vector<uint8_t> Flags;
    std::vector<std::string> UUIDs;
    std::optional<int16_t> TxPower;
    std::map<uint16_t, std::vector<uint8_t>> ManufacturerData;
    std::map<std::string, std::vector<uint8_t>> ServiceData;
    std::string Name;  // UTF-8, as BlueZ gives it

    // Takes the advertising fields present in `props` (a Device1 property
    // set or change); true when there was any.
    bool Update(const TDeviceProperties& props);
    // The AD structures.
    std::vector<uint8_t> Encode() const;
};

}  // namespace pelorin::platform::bluez
