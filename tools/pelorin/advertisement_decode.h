// Decodes an advertisement's AD structures for a reader: flags, TX power,
// the local name, service UUIDs with their SIG names, service data,
// manufacturer data with the company's name, and the beacon frames the tool
// knows (iBeacon; Eddystone UID, URL, TLM and EID). Every read is checked
// against the bytes given, never past them; a structure that does not parse
// as its type says is marked malformed and shown as hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::tool {

struct TAdItem {
    size_t offset = 0;           // of its length octet, in the record's bytes
    bool scan_response = false;  // it came in the scan response
    bool malformed = false;
    std::string text;       // "flags 06: general discoverable, no BR/EDR"
    nlohmann::json fields;  // {"kind": "flags", "type": 1, "offset": 0, "hex": "06", ...}
};

struct TDecodedAdvertisement {
    std::vector<TAdItem> items;  // in the order of the bytes
    bool Malformed() const;
    // {"malformed": false, "structures": [fields of each item]}
    nlohmann::json Json() const;
};

// The AD structures of `data`: those before `scan_response_at` are the
// advertisement's, the rest the scan response's (each part is walked on its
// own, as each may end in zero padding). A length octet of 0 ends a part; a
// length that runs past the end is reported malformed and ends it too.
TDecodedAdvertisement DecodeAdvertisement(std::span<const uint8_t> data, uint64_t scan_response_at);

// One structure's value (the bytes after its type octet).
TAdItem DecodeAdStructure(uint8_t type, std::span<const uint8_t> value);

// The payload of manufacturer data after the company identifier, and of
// service data after the UUID: the beacon frames, or nothing when the bytes
// are not one. A frame whose header matches but whose body does not parse
// comes back malformed.
std::optional<TAdItem> DecodeIBeacon(uint16_t company, std::span<const uint8_t> payload);
TAdItem DecodeEddystone(std::span<const uint8_t> payload);

// "Apple, Inc." for the most common company identifiers of the Bluetooth
// SIG; empty for the others.
std::string_view CompanyName(uint16_t company);
// "Heart Rate" for an assigned 16-bit UUID (services, characteristics,
// descriptors, and the members' service UUIDs seen in advertisements);
// empty for the others.
std::string_view Uuid16Name(uint16_t uuid);

// Bytes as text a terminal shows safely: valid UTF-8 stays, anything else
// and control characters become U+FFFD.
std::string PrintableText(std::span<const uint8_t> bytes);

}  // namespace pelorin::tool
