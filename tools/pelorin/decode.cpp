#include "decode.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "format.h"

namespace pelorin::tool {

namespace {

// Makes no bounds check: the caller must know that at + 1 lies inside v. The bytes 34 12 give
// 0x1234.
uint16_t U16(std::span<const uint8_t> v, size_t at) {
    return uint16_t(v[at] | (v[at + 1] << 8));
}
// Needs four checked bytes from `at`. Each is widened before its shift, since a byte of 0x80 or
// more shifted by 24 as an int would reach the sign bit.
uint32_t U32(std::span<const uint8_t> v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

struct TFloatParts {
    int32_t mantissa;
    int exponent;
};

// Only the low 24 bits decide; the exponent byte is ignored, so 0x057FFFFF is "NaN" too.
std::optional<const char*> ReservedFloat(uint32_t raw) {
    switch (raw & 0x00FFFFFFu) {
        case 0x007FFFFF:
            return "NaN";
        case 0x00800000:
            return "NRes";
        case 0x007FFFFE:
            return "+INF";
        case 0x00800002:
            return "-INF";
        case 0x00800001:
            return "reserved";
        default:
            return std::nullopt;
    }
}

TFloatParts FloatParts(uint32_t raw) {
    int32_t mantissa = int32_t(raw & 0x00FFFFFFu);
    // Bit 23 is the sign, so taking off 2^24 extends it to 32 bits: 0xFFFFFE becomes -2.
    if (mantissa & 0x00800000) mantissa -= 0x01000000;
    // The cast to int8_t gives the exponent its sign: 0xFF00016E yields mantissa 366 and exponent
    // -1.
    return {mantissa, int(int8_t(raw >> 24))};
}

// Walks the optional fields in order, with `at` on the next unread byte; a flagged field that does
// not fit makes the whole value malformed. The bytes 16 48 00 04 have the flags for contact and
// intervals, and give "72 bpm, contact, RR 1000 ms".
std::optional<TDecoded> HeartRate(std::span<const uint8_t> v) {
    if (v.size() < 2) return std::nullopt;
    const uint8_t flags = v[0];
    size_t at = 1;
    TDecoded d;
    unsigned bpm;
    if (flags & 0x01) {
        if (v.size() < 3) return std::nullopt;
        bpm = U16(v, at);
        at += 2;
    } else {
        bpm = v[at++];
    }
    d.text = std::to_string(bpm) + " bpm";
    d.fields["bpm"] = bpm;
    // Bit 0x02 counts only when bit 0x04 is set; otherwise contact is left out rather than shown
    // as missing.
    if (flags & 0x04) {
        const bool contact = flags & 0x02;
        d.text += contact ? ", contact" : ", no contact";
        d.fields["contact"] = contact;
    }
    if (flags & 0x08) {
        if (v.size() < at + 2) return std::nullopt;
        const unsigned kj = U16(v, at);
        at += 2;
        d.text += ", " + std::to_string(kj) + " kJ";
        d.fields["energy_kj"] = kj;
    }
    if (flags & 0x10) {
        nlohmann::json rr = nlohmann::json::array();
        std::string text;
        // The intervals fill the rest of the value, in units of 1/1024 second: 819 becomes 799.8
        // and rounds to 800 ms. A single byte left over is ignored.
        for (; at + 2 <= v.size(); at += 2) {
            const long ms = std::lround(U16(v, at) * 1000.0 / 1024.0);
            rr.push_back(ms);
            if (!text.empty()) text += ' ';
            text += std::to_string(ms);
        }
        if (!text.empty()) d.text += ", RR " + text + " ms";
        d.fields["rr_ms"] = rr;
    }
    return d;
}

// The value byte is the index into these tables, so the order of the names must not change.
constexpr const char* SensorLocations[] = {"other", "chest", "wrist", "finger", "hand", "ear lobe", "foot"};
constexpr const char* TemperatureTypes[] = {"unknown",  "armpit", "body",   "ear", "finger",
                                            "GI tract", "mouth",  "rectum", "toe", "tympanum"};

std::optional<TDecoded> Temperature(std::span<const uint8_t> v) {
    // One byte of flags and four of temperature are the least: 00 6E 01 00 FF reads as 36.6 °C.
    if (v.size() < 5) return std::nullopt;
    const uint8_t flags = v[0];
    const uint32_t raw = U32(v, 1);
    const char* unit = (flags & 0x01) ? "°F" : "°C";
    TDecoded d;
    d.text = Ieee11073FloatText(raw) + " " + unit;
    if (auto value = Ieee11073FloatValue(raw)) {
        d.fields["value"] = *value;
    } else {
        // JSON has no NaN or infinity, so a reserved value is null here while the text still names
        // it.
        d.fields["value"] = nullptr;
    }
    d.fields["unit"] = (flags & 0x01) ? "F" : "C";
    size_t at = 5;
    if (flags & 0x02) {
        // The time takes seven bytes: two for the year, then month, day, hour, minute and second.
        if (v.size() < at + 7) return std::nullopt;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(U16(v, at)), v[at + 2],
                      v[at + 3], v[at + 4], v[at + 5], v[at + 6]);
        d.text += std::string(", at ") + buf;
        d.fields["time"] = buf;
        at += 7;
    }
    if (flags & 0x04) {
        if (v.size() < at + 1) return std::nullopt;
        // Zero or a number past the table adds no type, but the reading itself is kept.
        if (v[at] > 0 && v[at] < std::size(TemperatureTypes)) {
            d.text += std::string(", ") + TemperatureTypes[v[at]];
            d.fields["type"] = TemperatureTypes[v[at]];
        }
    }
    return d;
}

std::optional<TDecoded> Percent(std::span<const uint8_t> v) {
    if (v.size() != 1) return std::nullopt;
    return TDecoded{std::to_string(v[0]) + " %", {{"percent", v[0]}}};
}

std::optional<TDecoded> Named(std::span<const uint8_t> v, std::span<const char* const> names) {
    if (v.size() != 1 || v[0] >= names.size()) return std::nullopt;
    return TDecoded{names[v[0]], {{"text", names[v[0]]}}};
}

// A little-endian integer in units of 10^exponent, as "21.06".
std::optional<TDecoded> Scaled(std::span<const uint8_t> v, bool is_signed, int decimals, const char* unit,
                               const char* field) {
    if (v.size() != 2) return std::nullopt;
    // The step through int16_t carries the sign: 0xFF9C gives -100, which is -1.00 with two
    // decimals.
    const int32_t raw = is_signed ? int32_t(int16_t(U16(v, 0))) : int32_t(U16(v, 0));
    const double value = raw / std::pow(10.0, decimals);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return TDecoded{std::string(buf) + " " + unit, {{field, value}}};
}

std::optional<TDecoded> Text(std::span<const uint8_t> v) {
    std::string s(v.begin(), v.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();  // some devices pad with zeros
    // Compared as unsigned, so UTF-8 bytes from 0x80 up pass. A zero in the middle counts as a
    // control character and refuses the value.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    // nlohmann::json rejects malformed UTF-8 when dumped; test it here.
    try {
        (void)nlohmann::json(s).dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return TDecoded{"\"" + s + "\"", {{"text", s}}};
}

// The Appearance value: a category (bits 15..6) and a subcategory (5..0).
std::optional<TDecoded> Appearance(std::span<const uint8_t> v) {
    if (v.size() != 2) return std::nullopt;
    static constexpr struct {
        uint16_t category;
        const char* name;
    } Categories[] = {
        {0, "unknown"},
        {1, "phone"},
        {2, "computer"},
        {3, "watch"},
        {4, "clock"},
        {5, "display"},
        {6, "remote control"},
        {7, "eye-glasses"},
        {8, "tag"},
        {9, "keyring"},
        {10, "media player"},
        {11, "barcode scanner"},
        {12, "thermometer"},
        {13, "heart rate sensor"},
        {14, "blood pressure"},
        {15, "human interface device"},
        {16, "glucose meter"},
        {17, "running walking sensor"},
        {18, "cycling"},
        {49, "pulse oximeter"},
        {50, "weight scale"},
        {81, "outdoor sports activity"},
    };
    static constexpr struct {
        uint16_t value;
        const char* name;
    } Subcategories[] = {
        {0x00C1, "sports watch"},     {0x0301, "ear thermometer"}, {0x0341, "heart rate belt"},
        {0x03C1, "keyboard"},         {0x03C2, "mouse"},           {0x03C3, "joystick"},
        {0x03C4, "gamepad"},          {0x0481, "in-shoe"},         {0x0482, "on-shoe"},
        {0x04C1, "cycling computer"}, {0x04C2, "speed sensor"},    {0x04C3, "cadence sensor"},
    };
    const uint16_t value = uint16_t(v[0] | v[1] << 8);
    const uint16_t category = value >> 6, sub = value & 0x3F;
    std::string text;
    for (const auto& c : Categories)
        if (c.category == category) text = c.name;
    if (text.empty()) text = "category " + std::to_string(category);
    std::string sub_name;
    for (const auto& s : Subcategories)
        if (s.value == value) sub_name = s.name;
    if (!sub_name.empty())
        text += ": " + sub_name;
    else if (sub != 0)
        text += ", subcategory " + std::to_string(sub);
    return TDecoded{text, {{"category", category}, {"subcategory", sub}, {"appearance", text}}};
}

// The Characteristic Presentation Format descriptor: format, exponent, unit,
// namespace and description.
std::optional<TDecoded> PresentationFormat(std::span<const uint8_t> v) {
    if (v.size() != 7) return std::nullopt;
    static constexpr std::pair<uint8_t, const char*> Formats[] = {
        {0x01, "boolean"}, {0x02, "2-bit"},  {0x03, "nibble"}, {0x04, "uint8"},   {0x05, "uint12"},
        {0x06, "uint16"},  {0x07, "uint24"}, {0x08, "uint32"}, {0x09, "uint48"},  {0x0A, "uint64"},
        {0x0B, "uint128"}, {0x0C, "sint8"},  {0x0D, "sint12"}, {0x0E, "sint16"},  {0x0F, "sint24"},
        {0x10, "sint32"},  {0x11, "sint48"}, {0x12, "sint64"}, {0x13, "sint128"}, {0x14, "float32"},
        {0x15, "float64"}, {0x16, "SFLOAT"}, {0x17, "FLOAT"},  {0x18, "duint16"}, {0x19, "utf8s"},
        {0x1A, "utf16s"},  {0x1B, "struct"},
    };
    static constexpr std::pair<uint16_t, const char*> Units[] = {
        {0x2700, "unitless"},   {0x2701, "metre"},          {0x2702, "kilogram"},
        {0x2703, "second"},     {0x2704, "ampere"},         {0x2705, "kelvin"},
        {0x2728, "volt"},       {0x272F, "degree Celsius"}, {0x27A7, "beats per minute"},
        {0x27AD, "percentage"},
    };
    std::string format = "format " + std::to_string(v[0]);
    for (const auto& [n, name] : Formats)
        if (n == v[0]) format = name;
    const int exponent = int8_t(v[1]);
    const uint16_t unit = uint16_t(v[2] | v[3] << 8), description = uint16_t(v[5] | v[6] << 8);
    char unit_hex[8];
    std::snprintf(unit_hex, sizeof unit_hex, "%04X", unsigned(unit));
    std::string unit_name = std::string("unit ") + unit_hex;
    for (const auto& [n, name] : Units)
        if (n == unit) unit_name = name;
    std::string text = format + ", " + unit_name;
    if (exponent != 0) text += ", exponent " + std::to_string(exponent);
    return TDecoded{text,
                    {{"format", format},
                     {"exponent", exponent},
                     {"unit", unit_hex},
                     {"unit_name", unit_name},
                     {"namespace", v[4]},
                     {"description", description}}};
}

}  // namespace

std::optional<TDecoded> DecodeDescriptor(uint16_t uuid16, std::span<const uint8_t> value) {
    if (uuid16 == 0x2904) return PresentationFormat(value);
    return std::nullopt;
}

std::optional<TDecoded> DecodeText(std::span<const uint8_t> value) {
    if (value.empty()) return std::nullopt;
    auto d = Text(value);
    if (!d) return std::nullopt;
    // C1 controls and the text's direction are no text either.
    if (Printable(d->fields["text"].get<std::string>()) != d->fields["text"].get<std::string>())
        return std::nullopt;
    return d;
}

std::string Ieee11073FloatText(uint32_t raw) {
    if (auto reserved = ReservedFloat(raw)) return *reserved;
    const auto [mantissa, exponent] = FloatParts(raw);
    // The sign is taken off here and put back at the end, so that zeros can be inserted in front
    // of the digits.
    std::string digits = std::to_string(mantissa < 0 ? -int64_t(mantissa) : int64_t(mantissa));
    if (exponent >= 0) {
        if (mantissa != 0) digits.append(size_t(exponent), '0');
    } else {
        const size_t decimals = size_t(-exponent);
        // Leaves at least one digit before the point: mantissa 5 with exponent -2 becomes "005"
        // and then "0.05".
        if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
        const size_t point = digits.size() - decimals;
        digits = digits.substr(0, point) + "." + digits.substr(point);
    }
    return (mantissa < 0 ? "-" : "") + digits;
}

std::optional<double> Ieee11073FloatValue(uint32_t raw) {
    if (ReservedFloat(raw)) return std::nullopt;
    const auto [mantissa, exponent] = FloatParts(raw);
    // Dividing by an exact power of ten rounds once: 366 / 10 is the double 36.6.
    return exponent >= 0 ? mantissa * std::pow(10.0, exponent) : mantissa / std::pow(10.0, -exponent);
}

std::optional<TDecoded> DecodeValue(uint16_t uuid16, std::span<const uint8_t> value) {
    switch (uuid16) {
        case 0x2A37:
            return HeartRate(value);
        case 0x2A1C:  // temperature measurement
        case 0x2A1E:  // intermediate temperature
            return Temperature(value);
        case 0x2A19:
            return Percent(value);
        case 0x2A38:
            return Named(value, SensorLocations);
        case 0x2A21:
            return Scaled(value, false, 0, "s", "seconds");  // measurement interval
        case 0x2A6E:
            return Scaled(value, true, 2, "°C", "celsius");  // temperature
        case 0x2A6F:
            return Scaled(value, false, 2, "%", "percent");  // humidity
        case 0x2A1D:
            return Named(value, TemperatureTypes);
        case 0x2A01:
            return Appearance(value);
        case 0x2A00:  // device name
        case 0x2A24:  // model number
        case 0x2A25:  // serial number
        case 0x2A26:  // firmware revision
        case 0x2A27:  // hardware revision
        case 0x2A28:  // software revision
        case 0x2A29:  // manufacturer name
            return Text(value);
        default:
            return std::nullopt;
    }
}

}  // namespace pelorin::tool
