/*
 * Formats a found device's advertisement in three ways: a one-line row, indented detail lines and
 * JSON. The row reads just the lengths and flags of the event, while the lines and the JSON each
 * run DecodeAdvertisement on its bytes. AppendWrapped fits the decoded texts to the screen width.
 * AdvertisementRow and AdvertisementJson need an event with at least one device, as they take the
 * first without a check.
 */
#include "advertisement_show.h"

#include <algorithm>
#include <cstdio>

#include "advertisement_decode.h"
#include "format.h"
#include "show.h"

namespace pelorin::tool {

namespace {

constexpr size_t AddressWidth = 17, RssiWidth = 4;

// `lead` + `text` in lines of at most ScreenWidth() - 1 columns, broken after
// ", " where it can (so that a name in a list stays whole), else at blanks;
// the lines after the first begin with `more`.
void AppendWrapped(std::vector<std::string>& lines, const std::string& lead, const std::string& text,
                   const std::string& more) {
    // One column fewer than the screen, the same limit that AdvertisementRow keeps.
    const size_t Width = ScreenWidth() - 1;
    std::vector<std::string> rows{lead};
    for (size_t at = 0; at < text.size();) {
        const size_t comma = text.find(", ", at);
        const size_t end = comma == std::string::npos ? text.size() : comma + 2;
        std::string piece = text.substr(at, end - at);
        // A row that holds no more than its indent is not broken, which would leave an empty line.
        // The + 1 allows for the blank after a comma, which is stripped below. A piece too long
        // for a row of its own is left to Wrap.
        if (rows.back().size() > more.size() && TextWidth(rows.back()) + TextWidth(piece) > Width + 1)
            rows.push_back(more);
        rows.back() += piece;
        at = end;
    }
    for (auto& row : rows) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        const std::string wrapped = Wrap(row, Width, more);
        // The <= lets an empty row still produce one line. Without a further newline the end is
        // the text's size, and the next start lies past it, which ends the loop.
        for (size_t start = 0; start <= wrapped.size();) {
            const size_t end = std::min(wrapped.find('\n', start), wrapped.size());
            lines.push_back(wrapped.substr(start, end - start));
            start = end + 1;
        }
    }
}

}  // namespace

std::string AdvertisementSummary(const TEvent& e) {
    const uint64_t count = e.value.size();
    // Limited to the size so that the subtraction below cannot wrap: 31 bytes with a split at 40
    // print as "31+0 B".
    const uint64_t at = std::min<uint64_t>(e.scan_response_at, count);
    char text[64];
    std::snprintf(text, sizeof text, "adv %llu+%llu B", static_cast<unsigned long long>(at),
                  static_cast<unsigned long long>(count - at));
    std::string what = text;
    what += (e.adv_flags & PELORIN_ADV_CONNECTABLE) ? ", connectable" : ", not connectable";
    if (e.adv_flags & PELORIN_ADV_SCAN_RESPONSE) what += ", scan response";
    if (e.adv_flags & PELORIN_ADV_EXTENDED) what += ", extended";
    return what;
}

std::string AdvertisementRow(const TEvent& e) {
    const TFoundDevice& d = e.devices.front();
    char rssi[16];
    std::snprintf(rssi, sizeof rssi, "%*lld", int(RssiWidth), static_cast<long long>(d.rssi));
    const std::string head = Column(AddressText(d.id), AddressWidth) + "  " + rssi + "  ";
    // The summary gets the columns that the head leaves, so the row stays on one line.
    return head + Cut(AdvertisementSummary(e), ScreenWidth() - 1 - TextWidth(head));
}

std::vector<std::string> AdvertisementLines(const TEvent& e, const std::string& indent) {
    const TDecodedAdvertisement decoded = DecodeAdvertisement(e.value, e.scan_response_at);
    std::vector<std::string> lines;
    bool in_scan_response = false;
    for (const auto& item : decoded.items) {
        // The decoder delivers the scan response's items last, so one heading before the first of
        // them is enough.
        if (item.scan_response && !in_scan_response) {
            lines.push_back(indent + "scan response:");
            in_scan_response = true;
        }
        // A frame decoded from the structure's bytes follows on a line of its own.
        std::string first = item.text, rest;
        // AddFrame joins a beacon frame to its structure with a newline. The part after it is
        // wrapped separately, two columns further in.
        if (auto nl = first.find('\n'); nl != std::string::npos) {
            rest = first.substr(nl + 1);
            first.resize(nl);
        }
        AppendWrapped(lines, indent, first, indent + "    ");
        if (!rest.empty()) AppendWrapped(lines, indent + "  ", rest, indent + "    ");
    }
    // Reached for an empty record and for one that is all zero padding.
    if (decoded.items.empty()) lines.push_back(indent + "(no AD structures)");
    return lines;
}

nlohmann::json AdvertisementJson(const TEvent& e) {
    const TFoundDevice& d = e.devices.front();
    nlohmann::json j = {{"address", AddressText(d.id)},
                        {"rssi", d.rssi},
                        {"hex", HexText(e.value)},
                        {"scan_response_at", e.scan_response_at},
                        {"connectable", (e.adv_flags & PELORIN_ADV_CONNECTABLE) != 0},
                        {"scan_response", (e.adv_flags & PELORIN_ADV_SCAN_RESPONSE) != 0},
                        {"extended", (e.adv_flags & PELORIN_ADV_EXTENDED) != 0}};
    // The marker for "no TX power" becomes null, so a reader does not take it for a measured
    // level.
    j["tx_power"] =
        e.tx_power == PELORIN_ADV_TXPOWER_NONE ? nlohmann::json(nullptr) : nlohmann::json(e.tx_power);
    j["decoded"] = DecodeAdvertisement(e.value, e.scan_response_at).Json();
    return j;
}

}  // namespace pelorin::tool
