// Shared pieces of the subcommands' output: devices, the service tree,
// characteristic labels and values, as text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "cli.h"
#include "host.h"
#include "output.h"

namespace pelorin::tool {

nlohmann::json DeviceJson(const TFoundDevice& d);
// The device's name made printable, or <noname>.
std::string DisplayName(const TFoundDevice& d);
// "Pelorin HRM" (A1:B2:C3:D4:E5:F6), the name cut to fit a line.
std::string DeviceLabel(const TFoundDevice& d);

// Notes what the scan table shows of a device's advertisement: whether it
// takes connections, and the company of its manufacturer data (an
// advertisement without any keeps the one seen before).
void NoteScanColumns(TFoundDevice& d, const TEvent& advertisement);
// The scan table: header and one row per device. With `advertised`, the
// CONN and MAKER columns ("?" and blank where no advertisement told).
std::string DeviceTableHeader(bool advertised);
std::string DeviceRow(const TFoundDevice& d, bool advertised);
// "180D" for a standard UUID, the full text otherwise.
std::string UuidShortText(const TGUID& uuid);
// "Battery Level (0x0100, 2A19)"
std::string CharLabel(const TCharInfo& c);
// The lines that name a device's characteristic before its values:
//   "Pelorin HRM" (A1:B2:C3:D4:E5:F6)
//     0x0200  Battery Level  2A19  read, notify
std::vector<std::string> CharHeading(const TFoundDevice& d, const TCharInfo& c);

nlohmann::json ServicesJson(const std::vector<TServiceInfo>& services);
// A characteristic's descriptors: position, name, UUID, and the value (hex,
// bytes) or null when it was not read.
nlohmann::json DescriptorsJson(const std::vector<TDescriptorInfo>& descriptors);
// The service table as a tree, each line at most ScreenWidth columns.
std::vector<std::string> ServiceTree(const std::vector<TServiceInfo>& services);

// {"hex": "06 48", "bytes": [6, 72], "decoded": "72 bpm", "fields": {...}}
nlohmann::json ValueJson(const TCharInfo& c, std::span<const uint8_t> value);
// "72 bpm", or empty when the tool cannot decode it.
std::string DecodedText(const TCharInfo& c, std::span<const uint8_t> value);
// "06 48  (72 bpm)"
std::string ValueText(const TCharInfo& c, std::span<const uint8_t> value);

// Joins `head` and `tail` with two blanks when that fits the screen, else
// puts `tail` on a line of its own after `indent`.
void AppendFitting(std::vector<std::string>& lines, const std::string& head, const std::string& tail,
                   const std::string& indent);

// Finds the command line's device (a short scan) and reports it. Throws.
TFoundDevice Find(THost& host, const TCommandLine& line, TOutput& out);
// Finds the device, connects and reports it. Throws.
TFoundDevice FindAndConnect(THost& host, const TCommandLine& line, TOutput& out);
// A characteristic as the command line names it: by ServChar ("0x0102"), by
// UUID ("2A19", "6E400002", or 128 bits), or by four hex digits that may be
// either (a UUID when a characteristic of the device has it, else a ServChar).
struct TCharArgument {
    std::string text;
    std::optional<uint16_t> serv_char;
    std::optional<std::string> uuid;  // as UuidText writes it
};
// Parses it; throws Usage.
TCharArgument CharArgument(const std::string& text);
// The characteristic it names on the connected device; throws NoSuchChar, and
// Ambiguous (with the list) when several have the UUID.
const TCharInfo& ResolveCharacteristic(const THost& host, const TCharArgument& which);
// {"servchar": "0x0200", "name": "Battery Level", "uuid": ..., "properties": [...]}
nlohmann::json CharacteristicJson(const TCharInfo& c);

}  // namespace pelorin::tool
