// BlueZ's text forms turned into the platform's: names, addresses, UUIDs,
// object-path handles and characteristic flags.
#include "platform/bluez/bluez_text.h"

#include <gtest/gtest.h>

#include "platform/bluez/bluez_gatt.h"

namespace pelorin::platform::bluez {
namespace {

// `What` is both the text printed on a failure and the source of the test's name.
struct TNameCase {
    const char* What;
    std::string Utf8;
    std::u16string Text;
};
// GoogleTest finds this by the parameter's type and prints the case's name instead of its raw
// bytes.
void PrintTo(const TNameCase& c, std::ostream* os) {
    *os << c.What;
}

class NameText : public ::testing::TestWithParam<TNameCase> {};

TEST_P(NameText, DecodesOrReplacesEachBadByte) {
    EXPECT_EQ(Utf8ToText(GetParam().Utf8), GetParam().Text);
}

// A sequence that cannot be decoded costs one U+FFFD for each of its bytes, not one for the whole:
// E2 82 without its third byte gives two. The overlong C0 AF would otherwise pass for "/", ED A0
// 80 for the surrogate U+D800, and F4 90 80 80 for 0x110000, one past the last code point.
// Literals are split after an escape where the next letter is a hex digit, which the escape would
// swallow.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameText,
    ::testing::Values(TNameCase{"ascii", "Sensor-1", u"Sensor-1"},
                      TNameCase{"two and three bytes", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", u"Grüß €"},
                      TNameCase{"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      TNameCase{"stray continuation byte",
                                "a\x80"
                                "b",
                                u"a\uFFFDb"},
                      TNameCase{"cut short at the end", "ab\xE2\x82", u"ab\uFFFD\uFFFD"},
                      TNameCase{"overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      TNameCase{"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      TNameCase{"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TNameCase{"invalid lead byte",
                                "\xFF"
                                "x",
                                u"\uFFFDx"},
                      TNameCase{"empty", "", u""}),
    [](const auto& info) {
        // A test name may not hold spaces or punctuation, so "four bytes become a surrogate pair"
        // becomes "four_bytes_become_a_surrogate_pair".
        std::string n = info.param.What;
        for (auto& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// Digits of either case are taken. Refused are the empty text, five pairs, dashes for colons, a
// digit beyond F and a seventh pair.
TEST(Address, BecomesTwelveUpperCaseDigits) {
    EXPECT_EQ(AddressToIdentifier("aa:bb:cc:0d:1e:2F"), "AABBCC0D1E2F");
    for (const char* bad :
         {"", "AA:BB:CC:DD:EE", "AA-BB-CC-DD-EE-FF", "AA:BB:CC:DD:EE:FG", "AA:BB:CC:DD:EE:FF:00"})
        EXPECT_FALSE(AddressToIdentifier(bad).has_value()) << bad;
    // In an object path the address follows "dev_" with underscores for colons; an adapter's own
    // path holds none, so it gives no identifier.
    EXPECT_EQ(PathToIdentifier("/org/bluez/hci0/dev_A1_B2_C3_D4_E5_F6"), "A1B2C3D4E5F6");
    EXPECT_FALSE(PathToIdentifier("/org/bluez/hci0").has_value());
}

// The first text is the 16-bit UUID 180D written out on the Bluetooth base, with mixed-case
// digits, and must equal the short form.
TEST(UUIDText, ParsesTheUsualForm) {
    const auto u = ParseUUID("0000180D-0000-1000-8000-00805f9b34fb");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(*u, BluetoothUUID16(0x180D));
    const auto v = ParseUUID("12345678-9abc-def0-1122-334455667788");
    ASSERT_TRUE(v.has_value());
    // The first three groups are read as numbers, the last two as eight bytes in the order
    // written: "1122-334455667788" puts 0x11 in D4[0] and 0x88 in D4[7].
    EXPECT_EQ(v->D1, 0x12345678u);
    EXPECT_EQ(v->D2, 0x9ABC);
    EXPECT_EQ(v->D3, 0xDEF0);
    EXPECT_EQ(v->D4[0], 0x11);
    EXPECT_EQ(v->D4[7], 0x88);
    // Refused are the empty text, one digit too few, an underscore in a dash's place and a letter
    // that is no hex digit.
    for (const char* bad : {"", "0000180d-0000-1000-8000-00805f9b34f", "0000180d_0000-1000-8000-00805f9b34fb",
                            "0000180g-0000-1000-8000-00805f9b34fb"})
        EXPECT_FALSE(ParseUUID(bad).has_value()) << bad;
}

// The handle is the hex number that ends the last element, so a descriptor's path yields 0x00CF
// and not the handle of the service or characteristic above it. An element without digits or with
// an unknown name gives none.
TEST(ObjectPath, HandleFollowsTheElementName) {
    EXPECT_EQ(PathHandle("/org/bluez/hci0/dev_X/service000a"), 0x000Au);
    EXPECT_EQ(PathHandle("/org/bluez/hci0/dev_X/service000a/char00ce"), 0x00CEu);
    EXPECT_EQ(PathHandle("/org/bluez/hci0/dev_X/service000a/char00ce/desc00cf"), 0x00CFu);
    EXPECT_FALSE(PathHandle("/org/bluez/hci0/dev_X/service").has_value());
    EXPECT_FALSE(PathHandle("/org/bluez/hci0/dev_X/other0001").has_value());
}

TEST(Flags, MapToThePropertyBits) {
    using P = TBluetoothProperty;
    EXPECT_EQ(FlagsToProperties({"read", "notify"}), PropertyBit(P::Read) | PropertyBit(P::Notify));
    EXPECT_EQ(FlagsToProperties({"write", "write-without-response"}),
              PropertyBit(P::Write) | PropertyBit(P::WriteNoResponse));
    EXPECT_EQ(
        FlagsToProperties({"broadcast", "indicate", "authenticated-signed-writes", "extended-properties"}),
        PropertyBit(P::Broadcast) | PropertyBit(P::Indicate) | PropertyBit(P::SignedWrite) |
            PropertyBit(P::ExtendedProps));
    // "reliable-write" has no bit of its own here and shows as extended properties; a flag outside
    // the mapping, such as "secure-read", adds nothing.
    EXPECT_EQ(FlagsToProperties({"reliable-write"}), PropertyBit(P::ExtendedProps));
    EXPECT_EQ(FlagsToProperties({"secure-read", "unknown"}), 0);
}

// `Write` tells whether the failed operation was a write; `AttError` is 0 where the failure names
// no ATT error.
struct TFailureCase {
    const char* Name;
    std::string ErrorName;
    std::string Message;
    bool Write;
    std::string Text;
    uint8_t AttError;
};
void PrintTo(const TFailureCase& c, std::ostream* os) {
    *os << c.Name;
}

class ErrorReason : public ::testing::TestWithParam<TFailureCase> {};

// The text is name and message joined by ": ", or the name alone when the message is empty, as in
// NotAuthorized. `Code` stays 0 in every case.
TEST_P(ErrorReason, TellsBluezsNameAndMessageAndTheAttErrorItStandsFor) {
    const auto& c = GetParam();
    const auto reason = BluezFailure(c.ErrorName, c.Message, c.Write);
    EXPECT_EQ(reason.Text, c.Text);
    EXPECT_EQ(reason.AttError, c.AttError);
    EXPECT_EQ(reason.Code, 0);
}

const std::string E = "org.bluez.Error.";

// One BlueZ name can stand for several ATT errors: NotPermitted is 0x02 for a read, 0x03 for a
// write, and 0x05 when the message is "Not paired". For Failed the code comes from the message, so
// "ATT error: 0x0e" gives 0x0E, while the one-digit "0x1" counts as cut short and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReason,
    ::testing::Values(
        TFailureCase{"ReadNotPermitted", E + "NotPermitted", "Read not permitted", false,
                     E + "NotPermitted: Read not permitted", 0x02},
        TFailureCase{"WriteNotPermitted", E + "NotPermitted", "Write not permitted", true,
                     E + "NotPermitted: Write not permitted", 0x03},
        TFailureCase{"NotPaired", E + "NotPermitted", "Not paired", false, E + "NotPermitted: Not paired",
                     0x05},
        TFailureCase{"NotAuthorized", E + "NotAuthorized", "", false, E + "NotAuthorized", 0x08},
        TFailureCase{"NotSupported", E + "NotSupported", "Operation is not supported", true,
                     E + "NotSupported: Operation is not supported", 0x06},
        TFailureCase{"InvalidOffset", E + "InvalidOffset", "Invalid offset", false,
                     E + "InvalidOffset: Invalid offset", 0x07},
        TFailureCase{"InvalidValueLength", E + "InvalidValueLength", "Invalid Length", true,
                     E + "InvalidValueLength: Invalid Length", 0x0D},
        TFailureCase{"AttErrorInFailed", E + "Failed", "Operation failed with ATT error: 0x0e", false,
                     E + "Failed: Operation failed with ATT error: 0x0e", 0x0E},
        TFailureCase{"FailedWithoutACode", E + "Failed", "le-connection-abort-by-local", false,
                     E + "Failed: le-connection-abort-by-local", 0},
        TFailureCase{"CutCode", E + "Failed", "ATT error: 0x1", false, E + "Failed: ATT error: 0x1", 0},
        TFailureCase{"NotBluezs", "org.freedesktop.DBus.Error.NoReply", "Did not receive a reply", false,
                     "org.freedesktop.DBus.Error.NoReply: Did not receive a reply", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace pelorin::platform::bluez
