/*
 * Turns the raw bytes of an advertisement into items that carry both a readable text and JSON
 * fields. DecodeAdvertisement walks the length-type-value structures of the advertisement, then
 * those of the scan response, and passes each complete one to DecodeAdStructure, which picks a
 * decoder by type. Service data and manufacturer data may hold a beacon frame, which is decoded
 * separately and joined to its structure by AddFrame. The decoders share no changing state: they
 * build an item with Item or Malformed, and the callers add the type, hex, offset and part. Names
 * come from constant tables that are searched by bisection.
 */
#include "advertisement_decode.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "format.h"
#include "pelorin64.h"
#include "platform/uuid_name_table.h"

namespace pelorin::tool {

namespace {

// The name is a view of a string literal, so CompanyName can return it without a copy or a
// lifetime to watch.
struct TCompany {
    uint16_t id;
    std::string_view name;
};

// The most common company identifiers of the Bluetooth SIG's assigned
// numbers, sorted by number.
constexpr TCompany Companies[] = {
    {0x0000, "Ericsson AB"},
    {0x0001, "Nokia Mobile Phones"},
    {0x0002, "Intel Corp."},
    {0x0003, "IBM Corp."},
    {0x0004, "Toshiba Corp."},
    {0x0005, "3Com"},
    {0x0006, "Microsoft"},
    {0x0007, "Lucent"},
    {0x0008, "Motorola"},
    {0x000A, "Qualcomm Technologies International, Ltd."},
    {0x000D, "Texas Instruments Inc."},
    {0x000F, "Broadcom Corporation"},
    {0x001D, "Qualcomm"},
    {0x0025, "NXP Semiconductors"},
    {0x0030, "ST Microelectronics"},
    {0x003F, "Bluetooth SIG, Inc"},
    {0x0046, "MediaTek, Inc."},
    {0x0048, "Marvell Technology Group Ltd."},
    {0x004C, "Apple, Inc."},
    {0x0056, "Sony Ericsson Mobile Communications"},
    {0x0057, "Harman International Industries, Inc."},
    {0x0059, "Nordic Semiconductor ASA"},
    {0x005D, "Realtek Semiconductor Corporation"},
    {0x0065, "HP, Inc."},
    {0x006B, "Polar Electro Oy"},
    {0x0075, "Samsung Electronics Co. Ltd."},
    {0x0078, "Nike, Inc."},
    {0x0087, "Garmin International, Inc."},
    {0x008A, "Jawbone"},
    {0x009E, "Bose Corporation"},
    {0x00C4, "LG Electronics"},
    {0x00E0, "Google"},
    {0x0118, "Radius Networks, Inc."},
    {0x012D, "Sony Corporation"},
    {0x0154, "Pebble Technology"},
    {0x0157, "Anhui Huami Information Technology Co., Ltd."},
    {0x015D, "Estimote, Inc."},
    {0x0171, "Amazon.com Services, LLC"},
    {0x01DA, "Logitech International SA"},
    {0x02E5, "Espressif Incorporated"},
    {0x02FF, "Silicon Laboratories"},
    {0x038F, "Xiaomi Inc."},
    {0x0499, "Ruuvi Innovations Ltd."},
    {0x0822, "Adafruit Industries"},
    {0xFFFF, "no company (for tests)"},
};
// CompanyName searches with std::lower_bound, which can miss entries in an unsorted table. This
// makes an entry put in the wrong place a compile error.
static_assert(std::is_sorted(std::begin(Companies), std::end(Companies),
                             [](const TCompany& a, const TCompany& b) { return a.id < b.id; }));

// 16-bit service UUIDs the SIG assigned to its members, as advertisements
// carry them; sorted by number.
constexpr assigned::TAssignedName MemberUuids[] = {
    {0xFD6F, "Exposure Notification"},
    {0xFE03, "Amazon.com Services, LLC"},
    {0xFE2C, "Google LLC"},
    {0xFE95, "Xiaomi Inc."},
    {0xFE9F, "Google LLC"},
    {0xFEAA, "Google LLC"},
    {0xFEAF, "Nest Labs Inc."},
    {0xFEED, "Tile, Inc."},
};
// The same guard for the binary search in Uuid16Name.
static_assert(std::is_sorted(std::begin(MemberUuids), std::end(MemberUuids),
                             [](const auto& a, const auto& b) { return a.Number < b.Number; }));

// Compared with the short form of a service UUID, so it applies whichever width the advertisement
// used, as long as ShortUuid yields a short form.
constexpr uint16_t EddystoneUuid = 0xFEAA;
constexpr uint16_t AppleCompany = 0x004C;

// Four digits and the terminator need 5 bytes of the buffer. Leading zeros are kept, so 0x4C gives
// "004C".
std::string Hex16(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unsigned(v));
    return buf;
}

std::string Hex8(uint8_t v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", unsigned(v));
    return buf;
}

// Hex digits without separators: "00112233".
std::string HexRun(std::span<const uint8_t> bytes) {
    std::string out;
    // Hex8 pads to two digits, so the result has exactly two characters per byte, which
    // BigEndianUuidText relies on when it cuts at fixed positions.
    for (uint8_t b : bytes) out += Hex8(b);
    return out;
}

// 16 bytes in the order written (big-endian) as a UUID.
std::string BigEndianUuidText(std::span<const uint8_t, 16> b) {
    // The fixed extent of 16 guarantees 32 digits, cut into groups of 8, 4, 4, 4 and 12.
    const std::string h = HexRun(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

// The caller must have checked that two bytes are there. The beacon frames store their numbers
// this way round, so 01 02 gives 0x0102 = 258, whereas the company identifier in Manufacturer has
// its low byte first.
uint16_t BigEndian16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Widening to 32 bits comes before the shift, so a first byte of 0x80 or more does not end up in
// the sign bit of an int. The caller must have checked for four bytes.
uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string Dbm(int v) {
    return std::to_string(v) + " dBm";
}

TAdItem Item(const std::string& kind, std::string text) {
    TAdItem item;
    item.text = std::move(text);
    // The double braces make a JSON object with one member, so the decoders can go on to add keys
    // by name.
    item.fields = {{"kind", kind}};
    return item;
}

// The kind is kept even on failure, so a reader of the JSON still learns what the bytes claimed to
// be. The hex is left out when there are no bytes, which avoids empty parentheses.
TAdItem Malformed(const std::string& kind, const std::string& what, std::span<const uint8_t> bytes) {
    TAdItem item = Item(kind, what + ": malformed");
    if (!bytes.empty()) item.text += " (" + HexText(bytes) + ")";
    item.malformed = true;
    return item;
}

// Gives the four digits and the name when there is a short form, such as "FEAA Google LLC", the
// digits alone when no table knows it, and the full UUID text otherwise.
std::string UuidLabel(const TGUID& uuid) {
    if (auto short_uuid = ShortUuid(uuid)) {
        const std::string_view name = Uuid16Name(*short_uuid);
        return Hex16(*short_uuid) + (name.empty() ? "" : " " + std::string(name));
    }
    return UuidText(uuid);
}

nlohmann::json UuidJson(const TGUID& uuid) {
    nlohmann::json j = {{"uuid", UuidText(uuid)}};
    // "short" and "name" are left out when they do not apply, so a consumer must test for these
    // keys. "uuid" is there in either case.
    if (auto short_uuid = ShortUuid(uuid)) {
        j["short"] = Hex16(*short_uuid);
        if (auto name = Uuid16Name(*short_uuid); !name.empty()) j["name"] = std::string(name);
    }
    return j;
}

// A beacon frame found in the structure's bytes: on a line of its own below
// `head`, in place of the hex that stays only when the frame is malformed.
void AddFrame(TAdItem& item, const std::string& head, const TAdItem& frame, const char* key) {
    // Relies on `head` ending in ": ", as both callers build it. A different ending would cost the
    // last two characters of the label.
    if (!frame.malformed) item.text = head.substr(0, head.size() - 2);  // without ": "
    // The newline is what AdvertisementLines looks for to put the frame on a line of its own.
    item.text += "\n" + frame.text;
    item.fields[key] = frame.fields;
    // A bad frame makes the whole structure count as malformed, and so the whole advertisement in
    // TDecodedAdvertisement::Malformed.
    item.malformed = frame.malformed;
}

TAdItem Flags(std::span<const uint8_t> v) {
    if (v.size() != 1) return Malformed("flags", "flags", v);
    static constexpr std::string_view Names[] = {"limited discoverable", "general discoverable", "no BR/EDR",
                                                 "BR/EDR controller", "BR/EDR host"};
    std::string names;
    nlohmann::json list = nlohmann::json::array();
    for (size_t bit = 0; bit < std::size(Names); ++bit) {
        // The shift binds before the &, so this tests one bit at a time. For 0x06 bits 1 and 2 are
        // set, which gives "general discoverable, no BR/EDR". Bits 5 to 7 have no name here and
        // show up in the hex number alone.
        if (!(v[0] >> bit & 1)) continue;
        names += (names.empty() ? "" : ", ") + std::string(Names[bit]);
        list.push_back(Names[bit]);
    }
    TAdItem item = Item("flags", "flags " + Hex8(v[0]) + (names.empty() ? "" : ": " + names));
    item.fields["flags"] = v[0];
    item.fields["names"] = list;
    return item;
}

TAdItem TxPower(std::span<const uint8_t> v) {
    if (v.size() != 1) return Malformed("tx_power", "tx power", v);
    // The octet is a signed number: 0xF4 is 244 unsigned, but means -12 dBm.
    const int dbm = int8_t(v[0]);
    TAdItem item = Item("tx_power", "tx power " + Dbm(dbm));
    item.fields["dbm"] = dbm;
    return item;
}

TAdItem LocalName(bool complete, std::span<const uint8_t> v) {
    // The cleaned text goes into the JSON as well, because nlohmann::json by default throws on
    // invalid UTF-8 when it is written out.
    const std::string name = PrintableText(v);
    TAdItem item = Item("local_name", std::string(complete ? "name" : "short name") + " \"" + name + "\"");
    item.fields["name"] = name;
    item.fields["complete"] = complete;
    return item;
}

TAdItem ServiceList(uint8_t type, std::span<const uint8_t> v) {
    // The comparisons depend on the type numbers rising from the 16-bit lists through the 32-bit
    // to the 128-bit ones. DecodeAdStructure calls this for those six types alone, so the last
    // case means 16 bytes.
    const size_t size = type <= PELORIN_AD_UUID16_COMPLETE ? 2 : type <= PELORIN_AD_UUID32_COMPLETE ? 4 : 16;
    const bool complete = (type & 1) != 0;  // the complete lists have odd types
    std::string text = complete ? "services" : "services (incomplete)";
    nlohmann::json list = nlohmann::json::array();
    // The bound admits whole UUIDs only. With 5 bytes of 2-byte UUIDs it takes those at 0 and 2
    // and stops at 4, since 4 + 2 > 5.
    for (size_t k = 0; k + size <= v.size(); k += size) {
        const TGUID uuid = PelorinAdUUID(v.data() + k, size);
        text += (k == 0 ? " " : ", ") + UuidLabel(uuid);
        list.push_back(UuidJson(uuid));
    }
    if (list.empty()) text += " none";
    TAdItem item = Item("services", text);
    item.fields["complete"] = complete;
    item.fields["uuids"] = list;
    // Leftover bytes mark the item malformed, but the UUIDs decoded before them stay in the text
    // and in the list.
    if (v.size() % size != 0) {
        item.malformed = true;
        item.text += "; malformed: a UUID cut short";
    }
    return item;
}

TAdItem ServiceData(uint8_t type, std::span<const uint8_t> v) {
    const size_t size = type == PELORIN_AD_SERVICE_DATA16 ? 2 : type == PELORIN_AD_SERVICE_DATA32 ? 4 : 16;
    // Must come before PelorinAdUUID and subspan, which both need `size` bytes. A value of exactly
    // that size passes and has an empty payload.
    if (v.size() < size) return Malformed("service_data", "service data", v);
    const TGUID uuid = PelorinAdUUID(v.data(), size);
    const auto payload = v.subspan(size);
    const std::string head = "service data " + UuidLabel(uuid) + ": ";
    TAdItem item = Item("service_data", head + (payload.empty() ? "no bytes" : HexText(payload)));
    item.fields["service"] = UuidJson(uuid);
    item.fields["data"] = HexText(payload);
    // A UUID without a short form compares unequal, so it is not tried as Eddystone. An empty
    // payload under this UUID is tried, and comes back malformed.
    if (ShortUuid(uuid) == EddystoneUuid) AddFrame(item, head, DecodeEddystone(payload), "eddystone");
    return item;
}

TAdItem Manufacturer(std::span<const uint8_t> v) {
    if (v.size() < 2) return Malformed("manufacturer_data", "manufacturer data", v);
    // The low byte comes first: 4C 00 is company 0x004C.
    const uint16_t company = uint16_t(v[1] << 8 | v[0]);
    const auto payload = v.subspan(2);
    const std::string_view name = CompanyName(company);
    const std::string head = "mfr " + Hex16(company) + (name.empty() ? "" : " " + std::string(name)) + ": ";
    TAdItem item = Item("manufacturer_data", head + (payload.empty() ? "no bytes" : HexText(payload)));
    item.fields["company_id"] = company;
    // An unknown company gives null and not a missing key, so "company" is present in all items
    // that got past the length check.
    item.fields["company"] = name.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(name));
    item.fields["data"] = HexText(payload);
    // Data that does not start as an iBeacon yields nothing here and keeps its plain hex text.
    if (auto beacon = DecodeIBeacon(company, payload)) AddFrame(item, head, *beacon, "ibeacon");
    return item;
}

// Names for types whose value has no decoder here and is shown as hex. The empty result makes
// DecodeAdStructure print the type number instead.
std::string_view AdTypeName(uint8_t type) {
    switch (type) {
        case 0x0D:
            return "class of device";
        case 0x10:
            return "device ID";
        case 0x12:
            return "connection interval range";
        case 0x14:
            return "solicited services (16-bit)";
        case 0x15:
            return "solicited services (128-bit)";
        case 0x17:
            return "public target address";
        case 0x18:
            return "random target address";
        case 0x19:
            return "appearance";
        case 0x1A:
            return "advertising interval";
        case 0x1B:
            return "LE device address";
        case 0x1C:
            return "LE role";
        case 0x1F:
            return "solicited services (32-bit)";
        case 0x24:
            return "URI";
        case 0x2C:
            return "broadcast name";
        default:
            return {};
    }
}

// Eddystone-URL's scheme prefixes and expansion codes.
constexpr std::string_view UrlSchemes[] = {"http://www.", "https://www.", "http://", "https://"};
// The position in the table is the code in the frame, so the order must not change: 0x00 is
// ".com/" and 0x07 is ".com".
constexpr std::string_view UrlExpansions[] = {".com/", ".org/", ".edu/", ".net/", ".info/", ".biz/", ".gov/",
                                              ".com",  ".org",  ".edu",  ".net",  ".info",  ".biz",  ".gov"};

}  // namespace

// Worked out from the items at each call, so it follows any change to them. An advertisement
// without items is not malformed.
bool TDecodedAdvertisement::Malformed() const {
    return std::any_of(items.begin(), items.end(), [](const TAdItem& i) { return i.malformed; });
}

nlohmann::json TDecodedAdvertisement::Json() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& i : items) list.push_back(i.fields);
    return {{"malformed", Malformed()}, {"structures", list}};
}

std::string_view CompanyName(uint16_t company) {
    const auto* it = std::lower_bound(std::begin(Companies), std::end(Companies), company,
                                      [](const TCompany& c, uint16_t id) { return c.id < id; });
    // The search stops at the first number not below the one asked for, so equality must be
    // checked. Asking for 0x0009 lands on 0x000A and has to give an empty name.
    return it != std::end(Companies) && it->id == company ? it->name : std::string_view();
}

std::string_view Uuid16Name(uint16_t uuid) {
    // The assigned names take precedence; the members' table is consulted when they have none.
    if (auto name = assigned::AssignedUUIDName(uuid); !name.empty()) return name;
    const auto* it = std::lower_bound(std::begin(MemberUuids), std::end(MemberUuids), uuid,
                                      [](const auto& m, uint16_t n) { return m.Number < n; });
    return it != std::end(MemberUuids) && it->Number == uuid ? it->Name : std::string_view();
}

std::string PrintableText(std::span<const uint8_t> bytes) {
    return Printable(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Nothing means "not an iBeacon", whereas a malformed item means that the two header bytes match
// but the length is wrong. The size test comes first because p[0] and p[1] are read right after
// it.
std::optional<TAdItem> DecodeIBeacon(uint16_t company, std::span<const uint8_t> p) {
    // Apple's manufacturer data of type 0x02, length 0x15.
    if (company != AppleCompany || p.size() < 2 || p[0] != 0x02 || p[1] != 0x15) return std::nullopt;
    // 2 header bytes, 16 of UUID, 2 of major, 2 of minor and 1 of power make 23. All the fixed
    // offsets below rest on this check.
    if (p.size() != 23) return Malformed("ibeacon", "iBeacon", p);
    const std::string uuid = BigEndianUuidText(p.subspan<2, 16>());
    const uint16_t major = BigEndian16(&p[18]), minor = BigEndian16(&p[20]);
    // Signed, as in TxPower: 0xC5 is 197 unsigned and means -59 dBm.
    const int power = int8_t(p[22]);
    TAdItem item = Item("ibeacon", "iBeacon " + uuid + " major " + std::to_string(major) + " minor " +
                                       std::to_string(minor) + ", " + Dbm(power) + " at 1 m");
    item.fields["uuid"] = uuid;
    item.fields["major"] = major;
    item.fields["minor"] = minor;
    item.fields["measured_power_dbm"] = power;
    return item;
}

TAdItem DecodeEddystone(std::span<const uint8_t> p) {
    if (p.empty()) return Malformed("eddystone", "Eddystone", p);
    const uint8_t frame = p[0];
    if (frame == 0x00) {  // UID: TX power, 10-byte namespace, 6-byte instance, 2 reserved
        // 1 + 1 + 10 + 6 bytes make 18. The 2 reserved bytes may be absent, and when present they
        // are accepted but not shown.
        if (p.size() != 18 && p.size() != 20) return Malformed("uid", "Eddystone UID", p);
        const int tx = int8_t(p[1]);
        const std::string ns = HexRun(p.subspan(2, 10)), instance = HexRun(p.subspan(12, 6));
        TAdItem item = Item(
            "uid", "Eddystone UID namespace " + ns + " instance " + instance + ", " + Dbm(tx) + " at 0 m");
        item.fields["namespace"] = ns;
        item.fields["instance"] = instance;
        item.fields["tx_power_dbm"] = tx;
        return item;
    }
    if (frame == 0x10) {  // URL: TX power, scheme, encoded URL
        // The length is tested before p[2] is read, and the scheme before it is used as an index.
        // Three bytes are enough: the URL is then the scheme alone.
        if (p.size() < 3 || p[2] >= std::size(UrlSchemes)) return Malformed("url", "Eddystone URL", p);
        std::string url(UrlSchemes[p[2]]);
        for (uint8_t c : p.subspan(3)) {
            if (c < std::size(UrlExpansions))
                url += UrlExpansions[c];
            else if (c > 0x20 && c < 0x7F)
                url += char(c);
            else
                return Malformed("url", "Eddystone URL", p);
        }
        const int tx = int8_t(p[1]);
        TAdItem item = Item("url", "Eddystone URL " + url + ", " + Dbm(tx) + " at 0 m");
        item.fields["url"] = url;
        item.fields["tx_power_dbm"] = tx;
        return item;
    }
    if (frame == 0x20) {  // TLM
        if (p.size() < 2) return Malformed("tlm", "Eddystone TLM", p);
        if (p[1] == 0x01) {  // encrypted: 12 bytes, salt, check
            // The 2 header bytes and 16 encrypted ones make 18. The text shows the first 12 of
            // those 16, while the "encrypted" field holds all of them, salt and check included.
            if (p.size() != 18) return Malformed("tlm", "Eddystone TLM (encrypted)", p);
            TAdItem item = Item("tlm", "Eddystone TLM (encrypted) " + HexRun(p.subspan(2, 12)));
            item.fields["version"] = 1;
            item.fields["encrypted"] = HexRun(p.subspan(2));
            return item;
        }
        // 2 header bytes, 2 of voltage, 2 of temperature and two 4-byte counters make 14. Versions
        // other than 0 and 1 end here as malformed.
        if (p[1] != 0x00 || p.size() != 14) return Malformed("tlm", "Eddystone TLM", p);
        const uint16_t mv = BigEndian16(&p[2]);
        const uint16_t raw_temp = BigEndian16(&p[4]);
        const uint32_t count = BigEndian32(&p[6]), tenths = BigEndian32(&p[10]);
        std::string text = "Eddystone TLM ";
        text += mv == 0 ? "battery not reported" : std::to_string(mv) + " mV";
        // Starts with an empty text because text and fields are built side by side; the finished
        // text is put in near the end.
        TAdItem item = Item("tlm", "");
        item.fields["version"] = 0;
        item.fields["battery_mv"] = mv == 0 ? nlohmann::json(nullptr) : nlohmann::json(mv);
        // Must be tested before the conversion, which would turn this marker into a
        // plausible-looking -128 °C.
        if (raw_temp == 0x8000) {  // not reported
            text += ", temperature not reported";
            item.fields["temperature_c"] = nullptr;
        } else {
            // Signed fixed point with 8 fraction bits: 0x1980 is 6528, and 6528 / 256 = 25.5.
            // 0xFF00 gives -1.
            const double celsius = int16_t(raw_temp) / 256.0;
            char buf[32];
            std::snprintf(buf, sizeof buf, ", %.2f °C", celsius);
            text += buf;
            item.fields["temperature_c"] = celsius;
        }
        char up[48];
        // Integer division and remainder keep the tenth exact: 1234 becomes "123.4 s".
        std::snprintf(up, sizeof up, ", up %u.%u s", unsigned(tenths / 10), unsigned(tenths % 10));
        text += ", " + std::to_string(count) + " advertisements" + up;
        item.text = text;
        item.fields["advertisements"] = count;
        item.fields["uptime_tenths_s"] = tenths;
        return item;
    }
    if (frame == 0x30) {  // EID: TX power, 8-byte ephemeral identifier
        // 1 frame byte, 1 of power and 8 of identifier make 10.
        if (p.size() != 10) return Malformed("eid", "Eddystone EID", p);
        const int tx = int8_t(p[1]);
        const std::string eid = HexRun(p.subspan(2, 8));
        TAdItem item = Item("eid", "Eddystone EID " + eid + ", " + Dbm(tx) + " at 0 m");
        item.fields["eid"] = eid;
        item.fields["tx_power_dbm"] = tx;
        return item;
    }
    // An unknown frame type is reported as it is, not as malformed. The check for an empty payload
    // above guarantees that subspan(1) is valid, even if it leaves no bytes.
    TAdItem item = Item("unknown", "Eddystone frame " + Hex8(frame) + ": " + HexText(p.subspan(1)));
    item.fields["frame"] = frame;
    return item;
}

TAdItem DecodeAdStructure(uint8_t type, std::span<const uint8_t> v) {
    TAdItem item;
    switch (type) {
        case PELORIN_AD_FLAGS:
            item = Flags(v);
            break;
        case PELORIN_AD_TX_POWER:
            item = TxPower(v);
            break;
        case PELORIN_AD_NAME_SHORT:
            item = LocalName(false, v);
            break;
        case PELORIN_AD_NAME_COMPLETE:
            item = LocalName(true, v);
            break;
        case PELORIN_AD_UUID16_INCOMPLETE:
        case PELORIN_AD_UUID16_COMPLETE:
        case PELORIN_AD_UUID32_INCOMPLETE:
        case PELORIN_AD_UUID32_COMPLETE:
        case PELORIN_AD_UUID128_INCOMPLETE:
        case PELORIN_AD_UUID128_COMPLETE:
            item = ServiceList(type, v);
            break;
        case PELORIN_AD_SERVICE_DATA16:
        case PELORIN_AD_SERVICE_DATA32:
        case PELORIN_AD_SERVICE_DATA128:
            item = ServiceData(type, v);
            break;
        case PELORIN_AD_MANUFACTURER:
            item = Manufacturer(v);
            break;
        default: {
            const std::string_view name = AdTypeName(type);
            item = Item("other", (name.empty() ? "type " + Hex8(type) : std::string(name)) + ": " +
                                     (v.empty() ? "no bytes" : HexText(v)));
        }
    }
    // Added here for all decoders, malformed results included. Nested beacon frames and the
    // "truncated" items of DecodeAdvertisement do not pass through here, so their JSON has no
    // "type" or "hex".
    item.fields["type"] = type;
    item.fields["hex"] = HexText(v);
    return item;
}

TDecodedAdvertisement DecodeAdvertisement(std::span<const uint8_t> data, uint64_t scan_response_at) {
    TDecodedAdvertisement out;
    // The minimum is taken in 64 bits before narrowing. A split position past the end makes all
    // the bytes the advertisement's and leaves the scan response empty.
    const size_t split = size_t(std::min<uint64_t>(scan_response_at, data.size()));
    for (const bool scan_response : {false, true}) {
        // Positions in the loop count from the start of the part; adding this makes the reported
        // offset count from the start of the whole record.
        const size_t begin = scan_response ? split : 0;
        const auto part = scan_response ? data.subspan(split) : data.first(split);
        for (size_t pos = 0; pos < part.size();) {
            const size_t length = part[pos];
            TAdItem item;
            // Both malformed cases leave this true, since without a usable length there is no
            // telling where the next structure starts.
            bool ends = true;
            if (length == 0) {
                // Zero padding ends the part; anything else after it is not.
                const auto rest = part.subspan(pos + 1);
                if (std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; })) break;
                item = Malformed("truncated", "bytes after a zero length", part.subspan(pos));
            } else if (length > part.size() - pos - 1) {
                item = Malformed("truncated",
                                 "a length of " + std::to_string(length) + " with " +
                                     std::to_string(part.size() - pos - 1) + " bytes left",
                                 part.subspan(pos));
            } else {
                // The length includes the type octet, so the value is one byte shorter. For 02 01
                // 06 the type is 01, the value is 06 and the next structure starts 3 bytes on. A
                // length of 1 gives an empty value.
                item = DecodeAdStructure(part[pos + 1], part.subspan(pos + 2, length - 1));
                ends = false;
            }
            item.offset = begin + pos;
            item.scan_response = scan_response;
            item.fields["offset"] = item.offset;
            item.fields["scan_response"] = scan_response;
            out.items.push_back(std::move(item));
            // Leaves the inner loop alone, so a broken advertisement does not keep the scan
            // response from being decoded.
            if (ends) break;
            pos += length + 1;
        }
    }
    return out;
}

}  // namespace pelorin::tool
