// The virtual radio's text and UUID parsing, and the table of SIG names.
#include "platform/platform_text.h"

#include <gtest/gtest.h>

#include "platform/uuid_names.h"

namespace pelorin::test {
namespace {

using namespace pelorin::platform;

// Checks the conversion of UTF-8 to UTF-16, the UUID parser and the lookup of UUID names by
// calling them directly, with no radio or world. Each test walks a table of inputs and expected
// results, and the failure message tells which row went wrong.
struct TUtf8Case {
    const char* Name;
    // Built from a literal, so the text of a row ends at its first zero byte.
    std::string Utf8;
    TText Expected;
};

TEST(SimText, Utf8BecomesUtf16AndBadBytesBecomeReplacementCharacters) {
    const TUtf8Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes make a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"empty", "", u""},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"byte never used", "a\xFFz", u"a\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut at the end", "ok\xE2\x82", u"ok\uFFFD\uFFFD"},
        {"cut by ascii", "\xE2\x82x", u"\uFFFD\uFFFDx"},
        {"largest", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    };
    // Each rejected byte gives its own U+FFFD, not each sequence: "ok" followed by E2 82 becomes
    // "ok" and two replacements.
    for (const auto& c : cases) EXPECT_EQ(Utf8ToText(c.Utf8), c.Expected) << c.Name;
}

TEST(SimText, UuidTextIsParsedStrictly) {
    // The last eight bytes follow the text from left to right, with the fourth and fifth groups
    // joined: E0A9 and E50E24DCCA9E.
    const TBluetoothUUID custom{0x6E400001, 0xB5A3, 0xF393, {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}};
    const struct {
        const char* Text;
        std::optional<TBluetoothUUID> Expected;
    } cases[] = {
        {"180D", BluetoothUUID16(0x180D)},
        {"180d", BluetoothUUID16(0x180D)},
        {"0000", BluetoothUUID16(0x0000)},
        {"0000180D-0000-1000-8000-00805F9B34FB", BluetoothUUID16(0x180D)},
        {"0000180d-0000-1000-8000-00805f9b34fb", BluetoothUUID16(0x180D)},
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9E", custom},
        {"", std::nullopt},
        {"180", std::nullopt},
        {"180DD", std::nullopt},
        {"G80D", std::nullopt},
        {"+80D", std::nullopt},
        {" 80D", std::nullopt},
        {"6E400001B5A3F393E0A9E50E24DCCA9E", std::nullopt},
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9", std::nullopt},
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9EE", std::nullopt},
        {"6E40000-1B5A3-F393-E0A9-E50E24DCCA9E", std::nullopt},
        {"6E400001-B5A3-F393-E0A9-E50E24DCCA9-", std::nullopt},
        {"{6E400001-B5A3-F393-E0A9-E50E24DCCA}", std::nullopt},
    };
    // Two forms pass: four hex digits, or 36 characters with dashes in their places. The rows with
    // a shifted dash, a dash at the end and braces are also 36 long, so a check of the length
    // alone would let them through.
    for (const auto& c : cases) EXPECT_EQ(ParseUUID(c.Text), c.Expected) << '"' << c.Text << '"';
}

TEST(UuidNames, StandardUuidsHaveTheirSigNames) {
    // 0x1805 and 0x2A2B share the name Current Time, so a name does not lead back to a single
    // UUID.
    const struct {
        uint16_t Number;
        const char16_t* Name;
    } cases[] = {
        {0x1800, u"Generic Access"},
        {0x1801, u"Generic Attribute"},
        {0x2A00, u"Device Name"},
        {0x2A01, u"Appearance"},
        {0x180D, u"Heart Rate"},
        {0x2A37, u"Heart Rate Measurement"},
        {0x2A38, u"Body Sensor Location"},
        {0x180F, u"Battery Service"},
        {0x2A19, u"Battery Level"},
        {0x180A, u"Device Information"},
        {0x2A29, u"Manufacturer Name String"},
        {0x2A24, u"Model Number String"},
        {0x2A25, u"Serial Number String"},
        {0x2A26, u"Firmware Revision String"},
        {0x2A27, u"Hardware Revision String"},
        {0x2A28, u"Software Revision String"},
        {0x1809, u"Health Thermometer"},
        {0x2A1C, u"Temperature Measurement"},
        {0x1805, u"Current Time"},
        {0x2A2B, u"Current Time"},
        {0x1810, u"Blood Pressure"},
        {0x2A35, u"Blood Pressure Measurement"},
        {0x1816, u"Cycling Speed and Cadence"},
        {0x2A5B, u"CSC Measurement"},
        {0x2902, u"Client Characteristic Configuration"},
        {0x2B3A, u"Server Supported Features"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StandardUUIDName(BluetoothUUID16(c.Number)), c.Name) << std::hex << c.Number;
}

TEST(UuidNames, OtherUuidsHaveNoName) {
    auto near_base = BluetoothUUID16(0x180D);
    // Changes one bit in the last byte, so the lookup must compare the whole base and not just the
    // number.
    near_base.D4[7] ^= 1;
    auto wide = BluetoothUUID16(0x180D);
    // The low 16 bits are still 0x180D; a lookup that cut D1 to 16 bits would answer Heart Rate.
    wide.D1 = 0x0001180D;
    const TBluetoothUUID cases[] = {
        BluetoothUUID16(0x1817),  // not assigned
        BluetoothUUID16(0x0000),
        BluetoothUUID16(0xFFFF),
        near_base,
        wide,
        TBluetoothUUID{0x6E400001, 0xB5A3, 0xF393, {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}},
    };
    for (const auto& u : cases) EXPECT_EQ(StandardUUIDName(u), TText()) << std::hex << u.D1;
}

}  // namespace
}  // namespace pelorin::test
