// Decodes the values of the standard characteristics the tool knows: heart
// rate measurement, temperature measurement, battery level, body sensor
// location, temperature type, measurement interval, environmental
// temperature and humidity, and the text characteristics.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

namespace pelorin::tool {

struct TDecoded {
    std::string text;       // "72 bpm, contact"
    nlohmann::json fields;  // {"bpm": 72, "contact": true}
};

// Nothing when the characteristic is not one the tool knows or the value is
// malformed (too short, bad text).
std::optional<TDecoded> DecodeValue(uint16_t uuid16, std::span<const uint8_t> value);

// A descriptor's value the tool knows (the Characteristic Presentation
// Format); nothing otherwise.
std::optional<TDecoded> DecodeDescriptor(uint16_t uuid16, std::span<const uint8_t> value);
// A value of a characteristic the tool does not know, as text when it is
// printable UTF-8 (zeros at its end dropped); nothing otherwise.
std::optional<TDecoded> DecodeText(std::span<const uint8_t> value);

// An IEEE-11073 32-bit FLOAT (24-bit signed mantissa, 8-bit signed exponent of
// ten) as decimal text, exact: mantissa 366, exponent -1 gives "36.6". The
// reserved values give "NaN", "NRes", "+INF", "-INF" and "reserved".
std::string Ieee11073FloatText(uint32_t raw);
// The same as a number; nothing for the reserved values.
std::optional<double> Ieee11073FloatValue(uint32_t raw);

}  // namespace pelorin::tool
