/*
 * Turns devices, services, characteristics, descriptors and values into text for a person and JSON
 * for a script, and finds the device or characteristic that the user named. Text passes device
 * names through Printable and is laid out to ScreenWidth; JSON keeps names as they came, with null
 * for none. Values go through one Decode for both forms, so the two agree on their meaning.
 * CharArgument needs no connection, but ResolveCharacteristic looks in the host's services, which
 * must be known by then.
 */
#include "show.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "advertisement_decode.h"
#include "decode.h"
#include "format.h"
#include "output.h"
#include "tool_error.h"

namespace pelorin::tool {

// A missing name is null, while "connectable" and "manufacturer" are left out when no
// advertisement told them. A company id without a known name keeps its number, with "company"
// null.
nlohmann::json DeviceJson(const TFoundDevice& d) {
    nlohmann::json j = {{"address", AddressText(d.id)}, {"id", d.id}, {"rssi", d.rssi}, {"name", nullptr}};
    if (!d.name.empty()) j["name"] = d.name;
    if (d.connectable) j["connectable"] = *d.connectable;
    if (d.maker) {
        const std::string_view company = CompanyName(*d.maker);
        j["manufacturer"] = {
            {"company_id", *d.maker},
            {"company", company.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(company))}};
    }
    return j;
}

std::string DisplayName(const TFoundDevice& d) {
    return d.name.empty() ? std::string(NoName) : Printable(d.name);
}

std::string DeviceLabel(const TFoundDevice& d) {
    // Leaves 30 columns for the address and the words around the label: a terminal of 60 gives the
    // name 30. The test keeps the unsigned subtraction from wrapping on narrow terminals, and the
    // cap of 50 below also holds when stdout is no terminal and the width is huge.
    const size_t room = ScreenWidth() > 30 ? ScreenWidth() - 30 : 10;
    std::string label = "\"";
    label += Cut(DisplayName(d), std::min<size_t>(room, 50));
    label += "\" (";
    label += AddressText(d.id);
    return label + ")";
}

namespace {
constexpr size_t AddressWidth = 17, RssiWidth = 4, ConnWidth = 4, MakerWidth = 18;

// Falls back to the id as four hex digits when the company has no known name, so 18 shows as
// "0012"; no maker at all gives an empty cell.
std::string MakerText(const std::optional<uint16_t>& maker) {
    if (!maker) return "";
    std::string name(CompanyName(*maker));
    if (!name.empty()) return name;
    char id[8];
    std::snprintf(id, sizeof id, "%04X", unsigned(*maker));
    return id;
}
}  // namespace

// Each call overwrites `connectable` with the flag of this advertisement, but a maker found
// earlier stays when this one carries none.
void NoteScanColumns(TFoundDevice& d, const TEvent& advertisement) {
    d.connectable = (advertisement.adv_flags & PELORIN_ADV_CONNECTABLE) != 0;
    uint64_t pos = 0, length = 0;
    uint8_t type = 0;
    const uint8_t* value = nullptr;
    const auto& bytes = advertisement.value;
    // `pos` carries the place in the data from one call to the next and has to start at 0. The
    // company id is the first two bytes, low byte first: 34 12 is 0x1234. Shorter manufacturer
    // data is passed over, and of several entries the last one counts.
    while (PelorinAdNext(bytes.data(), bytes.size(), &pos, &type, &value, &length))
        if (type == PELORIN_AD_MANUFACTURER && length >= 2) d.maker = uint16_t(value[0] | value[1] << 8);
}

// The columns and the gaps between them must stay the same as in DeviceRow, and both need the same
// `advertised`; RSSI is written out here at its width of 4.
std::string DeviceTableHeader(bool advertised) {
    std::string header = Column("ADDRESS", AddressWidth) + "  RSSI  ";
    if (advertised) header += Column("CONN", ConnWidth) + "  " + Column("MAKER", MakerWidth) + "  ";
    return header + "NAME";
}

std::string DeviceRow(const TFoundDevice& d, bool advertised) {
    char rssi[16];
    std::snprintf(rssi, sizeof rssi, "%*lld", int(RssiWidth), static_cast<long long>(d.rssi));
    std::string head = Column(AddressText(d.id), AddressWidth) + "  " + rssi + "  ";
    if (advertised) {
        // The question mark means that no advertisement has been noted for the device, which is
        // not the same as "no".
        const std::string conn = !d.connectable ? "?" : *d.connectable ? "yes" : "no";
        head += Column(conn, ConnWidth) + "  " + Column(MakerText(d.maker), MakerWidth) + "  ";
    }
    // The extra 1 keeps the last column free, so that a full row does not wrap: after a head of 25
    // columns, 80 leave 54 for the name. The name gets 10 columns where there is hardly any room,
    // even if the row then runs over.
    const size_t used = TextWidth(head) + 1;
    return head + Cut(DisplayName(d), ScreenWidth() > used + 10 ? ScreenWidth() - used : 10);
}

// A UUID with a 16-bit form is given as its four hex digits, such as 2A19, any other in full.
std::string UuidShortText(const TGUID& uuid) {
    if (auto short_uuid = ShortUuid(uuid)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", unsigned(*short_uuid));
        return buf;
    }
    return UuidText(uuid);
}

std::string CharLabel(const TCharInfo& c) {
    const std::string name = c.name.empty() ? "characteristic" : Printable(c.name);
    return name + " (" + ServCharText(c.serv_char) + ", " + UuidShortText(c.uuid) + ")";
}

std::vector<std::string> CharHeading(const TFoundDevice& d, const TCharInfo& c) {
    std::vector<std::string> lines{DeviceLabel(d)};
    const std::string name = c.name.empty() ? "(no name)" : Printable(c.name);
    // The properties move to a line of their own, indented, when they do not fit beside the UUID.
    AppendFitting(lines, "  " + ServCharText(c.serv_char) + "  " + name + "  " + UuidShortText(c.uuid),
                  PropertiesText(c.properties), "          ");
    return lines;
}

namespace {

// A descriptor's value as text: printable ASCII quoted, anything else hex.
std::string DescriptorValueText(const std::vector<uint8_t>& value) {
    // An empty value starts as "not text", or the loop would leave it as text and show a bare pair
    // of quotes. One byte outside 0x20 to 0x7E turns the whole value to hex: 41 42 is "AB" in
    // quotes, 41 42 00 is hex.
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

namespace {
// A name as JSON: null for none (the library's "<noname service>" included).
nlohmann::json NameJson(const std::string& name) {
    if (name.empty() || name == "<noname service>") return nullptr;
    return name;
}
}  // namespace

// A null "hex" with no "bytes" means that the value was not read; a value read as empty still has
// its "bytes", an empty array.
nlohmann::json DescriptorsJson(const std::vector<TDescriptorInfo>& descriptors) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : descriptors) {
        nlohmann::json j = {{"index", d.index}, {"name", NameJson(d.name)}, {"uuid", UuidText(d.uuid)}};
        if (d.value) {
            j["hex"] = HexText(*d.value);
            j["bytes"] = *d.value;
            // Only descriptors with a 16-bit UUID can be decoded; for others, and when the decoder
            // gives nothing, both keys are left out.
            if (auto decoded =
                    ShortUuid(d.uuid) ? DecodeDescriptor(*ShortUuid(d.uuid), *d.value) : std::nullopt) {
                j["decoded"] = decoded->text;
                j["fields"] = decoded->fields;
            }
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
            chars.push_back(CharacteristicJson(c));
            // The raw bits stand beside the names that CharacteristicJson gives. "descriptors" is
            // missing when the characteristic has no descriptor list, and an empty array when the
            // list is there but empty.
            chars.back()["property_bits"] = c.properties;
            if (c.descriptors) chars.back()["descriptors"] = DescriptorsJson(*c.descriptors);
        }
        // The position is the index from 0, the same number that forms the high byte of a ServChar
        // in ResolveCharacteristic.
        list.push_back({{"position", s},
                        {"name", NameJson(services[s].name)},
                        {"uuid", UuidText(services[s].uuid)},
                        {"characteristics", chars}});
    }
    return list;
}

// Puts head and tail on one line when they fit, else the tail on a second line after `indent`. The
// comparison is strict to keep the last column free: on 80 columns a head of 40 takes a tail of 37
// (79 in all), while one of 38 goes below. Neither part is ever cut, so a long one can still run
// over.
void AppendFitting(std::vector<std::string>& lines, const std::string& head, const std::string& tail,
                   const std::string& indent) {
    if (tail.empty()) {
        lines.push_back(head);
    } else if (TextWidth(head) + 2 + TextWidth(tail) < ScreenWidth()) {
        lines.push_back(head + "  " + tail);
    } else {
        lines.push_back(head);
        lines.push_back(indent + tail);
    }
}

// Builds the tree as finished lines without printing them: a line for each service, its
// characteristics as branches, and their descriptors below. The numbers in brackets are positions
// from 0.
std::vector<std::string> ServiceTree(const std::vector<TServiceInfo>& services) {
    constexpr size_t NameWidth = 30;
    std::vector<std::string> lines;
    for (size_t s = 0; s < services.size(); ++s) {
        const TServiceInfo& service = services[s];
        char position[32];
        std::snprintf(position, sizeof position, "[%zu] ", s);
        AppendFitting(lines, position + Printable(service.name), UuidShortText(service.uuid), "    ");
        const auto& chars = service.characteristics;
        if (chars.empty()) lines.push_back("    (no characteristics)");
        for (size_t c = 0; c < chars.size(); ++c) {
            const bool last = c + 1 == chars.size();
            // The last characteristic closes the branch, and the lines under it are indented with
            // blanks; under the others the indent carries the bar on to the next branch. Both
            // indents must be equally wide, or the continuation lines shift.
            const std::string branch = last ? "  └─ " : "  ├─ ";
            const std::string indent = last ? "             " : "  │          ";
            const std::string name = chars[c].name.empty() ? "(no name)" : Printable(chars[c].name);
            const std::string head = branch + ServCharText(chars[c].serv_char) + "  ";
            const std::string props = PropertiesText(chars[c].properties);
            // A short UUID fits in a column after the name. A full one has 36 characters, so it
            // goes on the next line and the properties follow it there.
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
                const std::string dname = d.name.empty() ? "(no name)" : Printable(d.name);
                std::string dhead = indent + "· [" + std::to_string(d.index) + "] ";
                if (ShortUuid(d.uuid)) {
                    dhead += UuidShortText(d.uuid) + "  " + dname;
                } else {
                    // With a full UUID the name is written out at once, and the UUID line becomes
                    // the head that the value is added to below.
                    lines.push_back(dhead + dname);
                    dhead = indent + "    " + UuidText(d.uuid);
                }
                if (!d.value) {
                    // A descriptor that was not read ends without a value; one read as empty shows
                    // "(empty)".
                    lines.push_back(Cut(dhead, ScreenWidth() - 1));
                    continue;
                }
                std::string value = DescriptorValueText(*d.value);
                if (auto decoded =
                        ShortUuid(d.uuid) ? DecodeDescriptor(*ShortUuid(d.uuid), *d.value) : std::nullopt)
                    value += "  (" + decoded->text + ")";
                // The same fitting rule as in AppendFitting, but here the two separate lines are
                // also cut to the width, since a descriptor's value can be long.
                if (TextWidth(dhead) + 2 + TextWidth(value) < ScreenWidth()) {
                    lines.push_back(dhead + "  " + value);
                } else {
                    lines.push_back(Cut(dhead, ScreenWidth() - 1));
                    lines.push_back(Cut(indent + "    " + value, ScreenWidth() - 1));
                }
            }
        }
    }
    return lines;
}

namespace {
// Tries the decoder for the 16-bit UUID first. Text is tried only for a full UUID or a 16-bit one
// without a known name; a value of a known characteristic that its decoder does not take gives
// nothing, rather than numbers misread as letters.
std::optional<TDecoded> Decode(const TCharInfo& c, std::span<const uint8_t> value) {
    auto short_uuid = ShortUuid(c.uuid);
    if (auto d = short_uuid ? DecodeValue(*short_uuid, value) : std::nullopt) return d;
    // Neither decoded nor known to be numbers: text, when it reads as text.
    if (!short_uuid || Uuid16Name(*short_uuid).empty()) return DecodeText(value);
    return std::nullopt;
}
}  // namespace

// Hex and bytes are present for every value; "decoded" and "fields" only when Decode gave
// something, so a script has to test for them.
nlohmann::json ValueJson(const TCharInfo& c, std::span<const uint8_t> value) {
    nlohmann::json j = {{"hex", HexText(value)}, {"bytes", std::vector<uint8_t>(value.begin(), value.end())}};
    if (auto d = Decode(c, value)) {
        j["decoded"] = d->text;
        j["fields"] = d->fields;
    }
    return j;
}

// Empty when the value has no decoded form, which AppendFitting and ValueText take as nothing to
// add. The text may hold what the device sent, hence Printable.
std::string DecodedText(const TCharInfo& c, std::span<const uint8_t> value) {
    auto d = Decode(c, value);
    return d ? Printable(d->text) : std::string();
}

std::string ValueText(const TCharInfo& c, std::span<const uint8_t> value) {
    const std::string decoded = DecodedText(c, value);
    return HexText(value) + (decoded.empty() ? "" : "  (" + decoded + ")");
}

TFoundDevice Find(THost& host, const TCommandLine& line, TOutput& out) {
    const TDeviceQuery query = ParseDeviceQuery(line.device, line.first);
    out.Progress("looking for \"" + Printable(line.device) + "\" ...");
    const TFoundDevice device = host.FindDevice(query, line.scan_timeout_ms);
    out.ClearProgress();
    // Recorded as soon as the device is found, so that the document still names it when a later
    // step fails. If FindDevice throws, the progress line is left for TOutput::Fail to clear.
    out.Doc()["device"] = DeviceJson(device);
    return device;
}

// Adds the connection to Find. The device is returned by value, so it stays usable whatever the
// host does with its own list.
TFoundDevice FindAndConnect(THost& host, const TCommandLine& line, TOutput& out) {
    const TFoundDevice device = Find(host, line, out);
    out.Progress("connecting to " + DeviceLabel(device) + " ...");
    try {
        host.Connect(device);
    } catch (const TToolError& e) {
        // Its advertisements said so: the reason, rather than the failure.
        if (e.Code() != TExit::ConnectFailed || device.connectable != false) throw;
        throw TToolError(TExit::ConnectFailed,
                         DeviceLabel(device) + " is not connectable: it only advertises (see 'pelorin adv " +
                             AddressText(device.id) + "')");
    }
    out.ClearProgress();
    return device;
}

// Reads the argument without knowing the device, so it may leave two readings open. "0x0102" is a
// ServChar only, a full UUID is a UUID only, and four bare digits such as "2A19" can be both;
// ResolveCharacteristic settles which. On return at least one of the two is set.
TCharArgument CharArgument(const std::string& text) {
    TCharArgument a{text, std::nullopt, std::nullopt};
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        a.serv_char = ParseServChar(text);
    } else if (auto uuid = ParseUuid(text)) {
        // Stored in the form UuidText gives, because ResolveCharacteristic compares the UUIDs as
        // text.
        a.uuid = UuidText(*uuid);
        if (text.size() == 4) a.serv_char = ParseServChar(text);
    }
    if (!a.serv_char && !a.uuid)
        throw TToolError(TExit::Usage,
                         "\"" + Printable(text) +
                             "\" names no characteristic: give its ServChar (0x0102: service 1, "
                             "characteristic 2) or its UUID (2A19, or all 128 bits)");
    return a;
}

// The UUID goes first and the ServChar is the fallback. The result refers into host.Services(), so
// it must not be used after that list changes or the host is gone.
const TCharInfo& ResolveCharacteristic(const THost& host, const TCharArgument& which) {
    if (which.uuid) {
        std::vector<const TCharInfo*> found;
        for (const auto& s : host.Services())
            for (const auto& c : s.characteristics)
                if (UuidText(c.uuid) == *which.uuid) found.push_back(&c);
        if (found.size() == 1) return *found.front();
        // The same UUID may occur more than once on a device. No pick is made; the error lists the
        // ServChar of each one to choose from.
        if (found.size() > 1) {
            std::string message = Printable(which.text) + " is the UUID of " + std::to_string(found.size()) +
                                  " characteristics; name one by its ServChar:";
            for (const auto* c : found)
                message += "\n  " + ServCharText(c->serv_char) + "  " +
                           (c->name.empty() ? "(no name)" : Printable(c->name));
            throw TToolError(TExit::Ambiguous, message);
        }
        // With a ServChar at hand the search goes on: "0102" matching no UUID is then taken as
        // service 1, characteristic 2.
        if (!which.serv_char)
            throw TToolError(TExit::NoSuchChar, "no characteristic of this device has the UUID " +
                                                    *which.uuid + " (see 'pelorin explore')");
    }
    // The high byte is the service and the low byte the characteristic, both counted from 0:
    // 0x0102 gives s = 1 and c = 2. The ServChar is set here, since CharArgument sets it whenever
    // there is no UUID. Both indexes are checked before use, as they come from what the user
    // typed.
    const size_t s = *which.serv_char >> 8, c = *which.serv_char & 0xFF;
    const auto& services = host.Services();
    if (*which.serv_char != PELORIN_SERVCHAR_NONE && s < services.size() &&
        c < services[s].characteristics.size())
        return services[s].characteristics[c];
    throw TToolError(
        TExit::NoSuchChar,
        ServCharText(*which.serv_char) + " names no characteristic of this device" +
            (which.uuid ? ", nor is " + Printable(which.text) + " the UUID of one" : std::string()) +
            " (see 'pelorin explore')");
}

// The part that describes the characteristic alone; ServicesJson adds the raw property bits and
// the descriptors to it.
nlohmann::json CharacteristicJson(const TCharInfo& c) {
    return {{"servchar", ServCharText(c.serv_char)},
            {"name", NameJson(c.name)},
            {"uuid", UuidText(c.uuid)},
            {"properties", PropertyNames(c.properties)}};
}

}  // namespace pelorin::tool
