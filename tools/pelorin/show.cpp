#include "show.h"

#include <algorithm>
#include <cstdio>

#include "decode.h"
#include "format.h"
#include "output.h"
#include "tool_error.h"

namespace pelorin::tool {

nlohmann::json DeviceJson(const TFoundDevice& d) {
    return {{"address", AddressText(d.id)}, {"id", d.id}, {"rssi", d.rssi}, {"name", d.name}};
}

std::string DeviceLabel(const TFoundDevice& d) {
    constexpr size_t NameRoom = 50;
    std::string label = "\"";
    label += Cut(d.name, NameRoom);
    label += "\" (";
    label += AddressText(d.id);
    return label + ")";
}

namespace {
constexpr size_t AddressWidth = 17, RssiWidth = 4;
}

std::string DeviceTableHeader() {
    return Column("ADDRESS", AddressWidth) + "  RSSI  NAME";
}

std::string DeviceRow(const TFoundDevice& d) {
    char rssi[16];
    std::snprintf(rssi, sizeof rssi, "%*lld", int(RssiWidth), static_cast<long long>(d.rssi));
    const std::string head = Column(AddressText(d.id), AddressWidth) + "  " + rssi + "  ";
    const size_t room = ScreenWidth - 1 - TextWidth(head);
    return head + Cut(d.name, room);
}

std::string UuidShortText(const TGUID& uuid) {
    if (auto short_uuid = ShortUuid(uuid)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", unsigned(*short_uuid));
        return buf;
    }
    return UuidText(uuid);
}

std::string CharLabel(const TCharInfo& c) {
    const std::string name = c.name.empty() ? "characteristic" : c.name;
    return name + " (" + ServCharText(c.serv_char) + ", " + UuidShortText(c.uuid) + ")";
}

std::vector<std::string> CharHeading(const TFoundDevice& d, const TCharInfo& c) {
    std::vector<std::string> lines{DeviceLabel(d)};
    const std::string name = c.name.empty() ? "(no name)" : c.name;
    AppendFitting(lines, "  " + ServCharText(c.serv_char) + "  " + name + "  " + UuidShortText(c.uuid),
                  PropertiesText(c.properties), "          ");
    return lines;
}

namespace {

// A descriptor's value as text: printable ASCII quoted, anything else hex.
std::string DescriptorValueText(const std::vector<uint8_t>& value) {
    bool text = !value.empty();
    for (uint8_t b : value) text = text && b >= 0x20 && b < 0x7F;
    if (!text) return value.empty() ? "(empty)" : HexText(value);
    // Appended piece by piece: GCC 12 at -O3 takes a quote + string + quote
    // for an overlapping copy (-Wrestrict).
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back('"');
    quoted.append(value.begin(), value.end());
    quoted.push_back('"');
    return quoted;
}

}  // namespace

nlohmann::json DescriptorsJson(const std::vector<TDescriptorInfo>& descriptors) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : descriptors) {
        nlohmann::json j = {{"index", d.index}, {"name", d.name}, {"uuid", UuidText(d.uuid)}};
        if (d.value) {
            j["hex"] = HexText(*d.value);
            j["bytes"] = *d.value;
        } else {
            j["hex"] = nullptr;
        }
        list.push_back(std::move(j));
    }
    return list;
}

nlohmann::json ServicesJson(const std::vector<TServiceInfo>& services) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t s = 0; s < services.size(); ++s) {
        nlohmann::json chars = nlohmann::json::array();
        for (const auto& c : services[s].characteristics) {
            chars.push_back({{"servchar", ServCharText(c.serv_char)},
                             {"name", c.name},
                             {"uuid", UuidText(c.uuid)},
                             {"properties", PropertyNames(c.properties)},
                             {"descriptor", c.properties}});
            if (c.descriptors) chars.back()["descriptors"] = DescriptorsJson(*c.descriptors);
        }
        list.push_back({{"position", s},
                        {"name", services[s].name},
                        {"uuid", UuidText(services[s].uuid)},
                        {"characteristics", chars}});
    }
    return list;
}

void AppendFitting(std::vector<std::string>& lines, const std::string& head, const std::string& tail,
                   const std::string& indent) {
    if (tail.empty()) {
        lines.push_back(head);
    } else if (TextWidth(head) + 2 + TextWidth(tail) < ScreenWidth) {
        lines.push_back(head + "  " + tail);
    } else {
        lines.push_back(head);
        lines.push_back(indent + tail);
    }
}

std::vector<std::string> ServiceTree(const std::vector<TServiceInfo>& services) {
    constexpr size_t NameWidth = 30;
    std::vector<std::string> lines;
    for (size_t s = 0; s < services.size(); ++s) {
        const TServiceInfo& service = services[s];
        char position[32];
        std::snprintf(position, sizeof position, "[%zu] ", s);
        AppendFitting(lines, position + service.name, UuidShortText(service.uuid), "    ");
        const auto& chars = service.characteristics;
        if (chars.empty()) lines.push_back("    (no characteristics)");
        for (size_t c = 0; c < chars.size(); ++c) {
            const bool last = c + 1 == chars.size();
            const std::string branch = last ? "  └─ " : "  ├─ ";
            const std::string indent = last ? "             " : "  │          ";
            const std::string name = chars[c].name.empty() ? "(no name)" : chars[c].name;
            const std::string head = branch + ServCharText(chars[c].serv_char) + "  ";
            const std::string props = PropertiesText(chars[c].properties);
            if (ShortUuid(chars[c].uuid)) {
                AppendFitting(lines, head + Column(name, NameWidth) + "  " + UuidShortText(chars[c].uuid),
                              props, indent);
            } else {
                lines.push_back(head + name);
                AppendFitting(lines, indent + UuidText(chars[c].uuid), props, indent);
            }
            if (!chars[c].descriptors) continue;
            // Each descriptor under its characteristic: position, name, UUID
            // and, when read, the value.
            for (const auto& d : *chars[c].descriptors) {
                const std::string dname = d.name.empty() ? "(no name)" : d.name;
                std::string dhead = indent + "· [" + std::to_string(d.index) + "] ";
                if (ShortUuid(d.uuid)) {
                    dhead += UuidShortText(d.uuid) + "  " + dname;
                } else {
                    lines.push_back(dhead + dname);
                    dhead = indent + "    " + UuidText(d.uuid);
                }
                if (!d.value) {
                    lines.push_back(Cut(dhead, ScreenWidth - 1));
                    continue;
                }
                const std::string value = DescriptorValueText(*d.value);
                if (TextWidth(dhead) + 2 + TextWidth(value) < ScreenWidth) {
                    lines.push_back(dhead + "  " + value);
                } else {
                    lines.push_back(Cut(dhead, ScreenWidth - 1));
                    lines.push_back(Cut(indent + "    " + value, ScreenWidth - 1));
                }
            }
        }
    }
    return lines;
}

namespace {
std::optional<TDecoded> Decode(const TCharInfo& c, std::span<const uint8_t> value) {
    auto short_uuid = ShortUuid(c.uuid);
    return short_uuid ? DecodeValue(*short_uuid, value) : std::nullopt;
}
}  // namespace

nlohmann::json ValueJson(const TCharInfo& c, std::span<const uint8_t> value) {
    nlohmann::json j = {{"hex", HexText(value)}, {"bytes", std::vector<uint8_t>(value.begin(), value.end())}};
    if (auto d = Decode(c, value)) {
        j["decoded"] = d->text;
        j["fields"] = d->fields;
    }
    return j;
}

std::string DecodedText(const TCharInfo& c, std::span<const uint8_t> value) {
    auto d = Decode(c, value);
    return d ? d->text : std::string();
}

std::string ValueText(const TCharInfo& c, std::span<const uint8_t> value) {
    const std::string decoded = DecodedText(c, value);
    return HexText(value) + (decoded.empty() ? "" : "  (" + decoded + ")");
}

TFoundDevice FindAndConnect(THost& host, const std::string& query, uint32_t scan_timeout_ms, TOutput& out) {
    out.Progress("looking for \"" + query + "\" ...");
    const TFoundDevice device = host.FindDevice(query, scan_timeout_ms);
    out.Doc()["device"] = DeviceJson(device);
    out.Progress("connecting to " + DeviceLabel(device) + " ...");
    host.Connect(device);
    out.ClearProgress();
    return device;
}

uint16_t ServCharArgument(const std::string& text) {
    auto sc = ParseServChar(text);
    if (!sc) throw TToolError(TExit::Usage, "\"" + text + "\" is not a ServChar (four hex digits, 0x0102)");
    return *sc;
}

}  // namespace pelorin::tool
