// Decoding of the standard characteristics: a table of values and what the
// tool shows for them.
#include "decode.h"

#include <gtest/gtest.h>

namespace pelorin::tool {
namespace {

// One row: the raw bytes of a characteristic and the exact text expected for them, units included.
// `what` is free text, because the name generator below makes it fit for a test name.
struct TDecodeCase {
    const char* what;
    uint16_t uuid;
    std::vector<uint8_t> value;
    const char* text;  // nullptr: not decoded
};

class DecodeTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeTest, ShowsTheValue) {
    const auto& c = GetParam();
    const auto d = DecodeValue(c.uuid, c.value);
    // The streamed d->text is evaluated only if the expectation fails, which is when `d` holds a
    // value, so an empty result is not dereferenced.
    if (c.text == nullptr) {
        EXPECT_FALSE(d.has_value()) << d->text;
    } else {
        // Must be an ASSERT: it leaves the test before the next line dereferences an empty result.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->text, c.text);
    }
}

// Multi-byte numbers are little-endian. In heart rate, flag bit 0 selects a 16-bit rate: 0x2C,
// 0x01 is 0x012C, or 300. Flags 0x18 announce energy, then RR intervals in 1/1024 s: 0x0400 is
// 1024 units, or 1000 ms. A temperature is a signed 24-bit mantissa and a signed decimal exponent:
// 0x00016E is 366, and 0xFF is -1, giving 36.6. The 0x2A6E and 0x2A6F values count hundredths, so
// 0x083A, or 2106, shows as 21.06. A value shorter than its flags promise is not decoded at all,
// rather than shown in part.
INSTANTIATE_TEST_SUITE_P(
    Values, DecodeTest,
    testing::Values(
        TDecodeCase{"heart rate, 8-bit", 0x2A37, {0x00, 72}, "72 bpm"},
        TDecodeCase{"heart rate, 16-bit", 0x2A37, {0x01, 0x2C, 0x01}, "300 bpm"},
        TDecodeCase{"heart rate, 16-bit flag but one byte", 0x2A37, {0x01, 72}, nullptr},
        TDecodeCase{"heart rate, contact detected", 0x2A37, {0x06, 60}, "60 bpm, contact"},
        TDecodeCase{"heart rate, contact supported, not detected", 0x2A37, {0x04, 60}, "60 bpm, no contact"},
        TDecodeCase{"heart rate, contact bit without support", 0x2A37, {0x02, 60}, "60 bpm"},
        TDecodeCase{"heart rate, energy and RR",
                    0x2A37,
                    {0x18, 70, 0x10, 0x00, 0x00, 0x04, 0x00, 0x02},
                    "70 bpm, 16 kJ, RR 1000 500 ms"},
        TDecodeCase{"heart rate, energy flag but no bytes", 0x2A37, {0x08, 70}, nullptr},
        TDecodeCase{"heart rate, empty", 0x2A37, {}, nullptr},
        TDecodeCase{"temperature 36.6 C", 0x2A1C, {0x00, 0x6E, 0x01, 0x00, 0xFF}, "36.6 °C"},
        TDecodeCase{"temperature 98.6 F", 0x2A1C, {0x01, 0xDA, 0x03, 0x00, 0xFF}, "98.6 °F"},
        TDecodeCase{"temperature negative mantissa", 0x2A1C, {0x00, 0xFB, 0xFF, 0xFF, 0xFF}, "-0.5 °C"},
        TDecodeCase{"temperature, exponent 2", 0x2A1C, {0x00, 0x03, 0x00, 0x00, 0x02}, "300 °C"},
        TDecodeCase{"temperature, small", 0x2A1C, {0x00, 0x05, 0x00, 0x00, 0xFD}, "0.005 °C"},
        TDecodeCase{"temperature NaN", 0x2A1C, {0x00, 0xFF, 0xFF, 0x7F, 0x00}, "NaN °C"},
        TDecodeCase{"temperature NRes", 0x2A1C, {0x00, 0x00, 0x00, 0x80, 0x00}, "NRes °C"},
        TDecodeCase{"temperature plus INF", 0x2A1C, {0x00, 0xFE, 0xFF, 0x7F, 0x00}, "+INF °C"},
        TDecodeCase{"temperature minus INF", 0x2A1C, {0x00, 0x02, 0x00, 0x80, 0x00}, "-INF °C"},
        TDecodeCase{"temperature with time and type",
                    0x2A1C,
                    {0x06, 0x6E, 0x01, 0x00, 0xFF, 0xEA, 0x07, 12, 22, 10, 5, 9, 0x02},
                    "36.6 °C, at 2026-12-22 10:05:09, body"},
        TDecodeCase{
            "temperature, time flag but short", 0x2A1C, {0x02, 0x6E, 0x01, 0x00, 0xFF, 0xEA}, nullptr},
        TDecodeCase{"temperature, short", 0x2A1C, {0x00, 0x6E, 0x01}, nullptr},
        TDecodeCase{"intermediate temperature", 0x2A1E, {0x00, 0x6E, 0x01, 0x00, 0xFF}, "36.6 °C"},
        TDecodeCase{"battery", 0x2A19, {87}, "87 %"},
        TDecodeCase{"battery, two bytes", 0x2A19, {87, 1}, nullptr},
        TDecodeCase{"body sensor location", 0x2A38, {1}, "chest"},
        TDecodeCase{"body sensor location, reserved", 0x2A38, {9}, nullptr},
        TDecodeCase{"temperature type", 0x2A1D, {2}, "body"},
        TDecodeCase{"measurement interval", 0x2A21, {0x05, 0x00}, "5 s"},
        TDecodeCase{"environmental temperature", 0x2A6E, {0x3A, 0x08}, "21.06 °C"},
        TDecodeCase{"environmental temperature below zero", 0x2A6E, {0x9C, 0xFF}, "-1.00 °C"},
        TDecodeCase{"humidity", 0x2A6F, {0x88, 0x13}, "50.00 %"},
        TDecodeCase{"text", 0x2A29, {'P', 'e', 'l'}, "\"Pel\""},
        TDecodeCase{"text padded with zeros", 0x2A00, {'A', 0, 0}, "\"A\""},
        TDecodeCase{"text with a control byte", 0x2A00, {'A', 0x07}, nullptr},
        TDecodeCase{"text that is not UTF-8", 0x2A00, {'A', 0xFF}, nullptr},
        TDecodeCase{"unknown characteristic", 0x2A99, {1, 2}, nullptr}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "heart rate, 8-bit"
        // becomes "heart_rate__8_bit". Two rows that differ only in punctuation would collide, and
        // names must be unique.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The top byte is the exponent and the low 24 bits are the mantissa: 0xFF00016E is 366 times 10 to
// the -1, and 0x02000003 is 3 times 10 to the 2.
TEST(Ieee11073Float, ValueIsTheDecimalNumber) {
    EXPECT_DOUBLE_EQ(*Ieee11073FloatValue(0xFF00016E), 36.6);
    EXPECT_DOUBLE_EQ(*Ieee11073FloatValue(0x02000003), 300.0);
    // NaN has no number to return, although the text form in the table above still shows it as
    // "NaN".
    EXPECT_FALSE(Ieee11073FloatValue(0x007FFFFF).has_value());
}

TEST(DecodeFields, CarryNumbersForScripts) {
    // Flags 0x16 mean an 8-bit rate, contact supported and detected, and RR present without
    // energy, so the RR bytes follow the rate directly: 0x0400 is 1024/1024 s, or 1000 ms.
    const auto hr = DecodeValue(0x2A37, std::vector<uint8_t>{0x16, 70, 0x00, 0x04});
    ASSERT_TRUE(hr);
    EXPECT_EQ(hr->fields["bpm"], 70);
    EXPECT_EQ(hr->fields["contact"], true);
    // A single interval still comes as an array, so readers handle one or many alike.
    EXPECT_EQ(hr->fields["rr_ms"], nlohmann::json::array({1000}));
    // Flag bit 0 only switches the unit to Fahrenheit; the number is passed on as sent, not
    // converted to Celsius.
    const auto t = DecodeValue(0x2A1C, std::vector<uint8_t>{0x01, 0x6E, 0x01, 0x00, 0xFF});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->fields["unit"], "F");
    EXPECT_DOUBLE_EQ(t->fields["value"].get<double>(), 36.6);
}

}  // namespace
}  // namespace pelorin::tool
