// Advertisements as the scan and adv commands show them: a row with the
// address, RSSI and the record's sizes and bits, then the decoded AD
// structures below it; and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host.h"

namespace pelorin::tool {

// "C0:FF:EE:00:00:01   -52  adv 13+20 B, connectable, scan response", cut to
// a line.
std::string AdvertisementRow(const TEvent& e);
// "adv 13+20 B, connectable, scan response": the bytes of the advertisement
// and of its scan response, and the record's bits.
std::string AdvertisementSummary(const TEvent& e);
// The decoded structures, one or more lines each, beginning with `indent`
// and at most ScreenWidth - 1 columns wide where words allow; those of the
// scan response after a line "scan response:".
std::vector<std::string> AdvertisementLines(const TEvent& e, const std::string& indent);
// The record's fields, its bytes as hex, and "decoded": the structures.
nlohmann::json AdvertisementJson(const TEvent& e);

}  // namespace pelorin::tool
