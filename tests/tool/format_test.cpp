// The text forms the tool prints and the arguments it parses back.
#include "format.h"

#include <gtest/gtest.h>

namespace pelorin::tool {
namespace {

// Builds the Bluetooth base UUID with n in D1. The remaining fields are the fixed tail that
// ShortUuid must find before it may report a 16-bit number.
TGUID Standard(uint16_t n) {
    return TGUID{n, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

TEST(Uuid, TextIsTheCanonicalForm) {
    EXPECT_EQ(UuidText(Standard(0x180D)), "0000180D-0000-1000-8000-00805F9B34FB");
    const TGUID custom{0x5A1E0001, 0x7C3D, 0x4B8E, {0x9F, 0x21, 0x6D, 0x0C, 0x4E, 0x8A, 0x7B, 0x30}};
    EXPECT_EQ(UuidText(custom), "5A1E0001-7C3D-4B8E-9F21-6D0C4E8A7B30");
    // The tail differs from the base UUID, so there is no short form to report, even though D1 is
    // filled in.
    EXPECT_FALSE(ShortUuid(custom).has_value());
    EXPECT_EQ(ShortUuid(Standard(0x2A37)), 0x2A37);
    // The tail is right here, so only the size of D1 can reject it. Cut to 16 bits, 0x00012A37
    // would become 0x2A37 and pass for the characteristic above.
    TGUID above16 = Standard(0);
    above16.D1 = 0x00012A37;  // a 32-bit UUID is not a 16-bit one
    EXPECT_FALSE(ShortUuid(above16).has_value());
}

TEST(Address, PrintsAndParsesBack) {
    EXPECT_EQ(AddressText(0xC0FFEE000001), "C0:FF:EE:00:00:01");
    // A value that needs more than 48 bits does not fit six colon-separated pairs, so it comes out
    // as 16 plain digits with nothing cut off.
    EXPECT_EQ(AddressText(0x0123456789ABCDEF), "0123456789ABCDEF");
    EXPECT_EQ(ParseAddress("C0:FF:EE:00:00:01"), 0xC0FFEE000001u);
    EXPECT_EQ(ParseAddress("c0ffee000001"), 0xC0FFEE000001u);
    EXPECT_EQ(ParseAddress("C0-FF-EE-00-00-01"), 0xC0FFEE000001u);
    // Text that is no complete address yields no value, not zero: "Heart" has non-hex letters,
    // "C0:FF:EE" holds only 3 of the 6 bytes.
    EXPECT_FALSE(ParseAddress("Heart").has_value());
    EXPECT_FALSE(ParseAddress("C0:FF:EE").has_value());
    EXPECT_FALSE(ParseAddress("").has_value());
}

// An empty value means that the parser must refuse the text.
struct TServCharCase {
    const char* text;
    std::optional<uint16_t> value;
};

class ServCharTest : public testing::TestWithParam<TServCharCase> {};

TEST_P(ServCharTest, Parses) {
    EXPECT_EQ(ParseServChar(GetParam().text), GetParam().value);
}

// Digits are hex with or without the prefix, and leading zeros are optional. 0xFFFF is the largest
// value; 0x10000 must fail, since cut to 16 bits it would become 0. Likewise "-1" must not wrap
// round to 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Arguments, ServCharTest,
                         testing::Values(TServCharCase{"0x0102", 0x0102}, TServCharCase{"0102", 0x0102},
                                         TServCharCase{"102", 0x0102}, TServCharCase{"0X00ff", 0x00FF},
                                         TServCharCase{"0xFFFF", 0xFFFF}, TServCharCase{"0x", std::nullopt},
                                         TServCharCase{"", std::nullopt},
                                         TServCharCase{"0x10000", std::nullopt},
                                         TServCharCase{"1G", std::nullopt},
                                         TServCharCase{"-1", std::nullopt}));

TEST(ServChar, Text) {
    EXPECT_EQ(ServCharText(0x0102), "0x0102");
}

// Each word stands for one command-line argument, which may itself contain blanks and separators.
struct THexCase {
    std::vector<std::string> words;
    std::optional<std::vector<uint8_t>> bytes;
};

class HexTest : public testing::TestWithParam<THexCase> {};

TEST_P(HexTest, Parses) {
    EXPECT_EQ(ParseHex(GetParam().words), GetParam().bytes);
}

using TBytes = std::vector<uint8_t>;
// Separators may stand between bytes but not inside one: "01 02" is two bytes, "0 1" is refused
// although it has two digits. No words, or a bare "0x", gives no value instead of an empty list.
INSTANTIATE_TEST_SUITE_P(Arguments, HexTest,
                         testing::Values(THexCase{{"01", "02", "ff"}, TBytes{1, 2, 0xFF}},
                                         THexCase{{"0102ff"}, TBytes{1, 2, 0xFF}},
                                         THexCase{{"0x0102"}, TBytes{1, 2}},
                                         THexCase{{"01 02", "03:04-05"}, TBytes{1, 2, 3, 4, 5}},
                                         THexCase{{"1"}, std::nullopt}, THexCase{{"0 1"}, std::nullopt},
                                         THexCase{{"zz"}, std::nullopt}, THexCase{{}, std::nullopt},
                                         THexCase{{"0x"}, std::nullopt}));

TEST(Hex, Text) {
    EXPECT_EQ(HexText(TBytes{0x01, 0x5A, 0xFF}), "01 5A FF");
    EXPECT_EQ(HexText(TBytes{}), "");
}

TEST(Properties, InReadingOrder) {
    EXPECT_EQ(PropertiesText(PELORIN_PROP_READ | PELORIN_PROP_NOTIFY), "read, notify");
    // With all eight bits set, eight names appear, so each bit has a name and a fixed place in the
    // order.
    EXPECT_EQ(
        PropertiesText(0xFF),
        "read, write, write-no-response, notify, indicate, broadcast, signed-write, extended-properties");
    EXPECT_EQ(PropertiesText(0), "none");
}

TEST(UEstring, Utf16ToUtf8) {
    TUEstring s{};
    const char16_t text[] = u"Temp \U0001F321 \u00B0C";
    // The copy includes the literal's closing zero unit. U+1F321 takes two UTF-16 units and must
    // come back as one four-byte UTF-8 sequence.
    std::copy(std::begin(text), std::end(text), s);
    // The final "C" is a literal of its own because a hex escape takes in every hex digit that
    // follows: "\xB0C" would be read as one escape.
    EXPECT_EQ(UEstringToUtf8(s),
              "Temp \xF0\x9F\x8C\xA1 \xC2\xB0"
              "C");
    // A pair cut after its high half, as the library's 63-unit limit may leave it.
    TUEstring cut{};
    // 0xD83C is a high surrogate followed by zero, so U+FFFD, the bytes EF BF BD, takes its place
    // and the text before it survives.
    cut[0] = 'A';
    cut[1] = 0xD83C;
    EXPECT_EQ(UEstringToUtf8(cut), "A\xEF\xBF\xBD");
    // No zero unit at all: all 128 units, never beyond.
    TUEstring full;
    std::fill(std::begin(full), std::end(full), uint16_t('x'));
    EXPECT_EQ(UEstringToUtf8(full), std::string(128, 'x'));
}

TEST(UEstring, Utf8ToFilterBuffer) {
    const auto units = Utf8ToUEstring("Heart,\xF0\x9F\x8C\xA1");
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 128u);
    EXPECT_EQ((*units)[0], u'H');
    // "Heart," fills units 0 to 5, so the surrogate pair lands in 6 and 7 and the zero padding
    // starts at 8.
    EXPECT_EQ((*units)[6], 0xD83C);
    EXPECT_EQ((*units)[7], 0xDF21);
    EXPECT_EQ((*units)[8], 0);
    // All 128 units may hold text, with no room kept for a closing zero. One more is refused, not
    // cut.
    EXPECT_TRUE(Utf8ToUEstring(std::string(128, 'a')));
    EXPECT_FALSE(Utf8ToUEstring(std::string(129, 'a')));
    // Malformed UTF-8 is refused outright here, while the opposite direction substitutes a
    // replacement character.
    EXPECT_FALSE(Utf8ToUEstring("\xC0\x80"));      // overlong
    EXPECT_FALSE(Utf8ToUEstring("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(Utf8ToUEstring("\xF0\x9F\x8C"));  // cut short
}

TEST(Columns, CutAndPadByCodePoint) {
    // The mark counts towards the width: 4 columns hold three characters and "~".
    EXPECT_EQ(Cut("abcdef", 4), "abc~");
    EXPECT_EQ(Cut("abc", 4), "abc");
    EXPECT_EQ(Cut("\xC2\xB0\xC2\xB0\xC2\xB0", 2), "\xC2\xB0~");  // never inside a character
    EXPECT_EQ(Column("ab", 4), "ab  ");
    EXPECT_EQ(Column("abcdef", 4), "abc~");
    EXPECT_EQ(TextWidth("\xC2\xB0"
                        "C"),
              2u);
}

TEST(Wrap, BreaksLongLinesAtBlanks) {
    EXPECT_EQ(Wrap("aaa bbb ccc", 7, "  "), "aaa bbb\n  ccc");
    EXPECT_EQ(Wrap("short", 80, "  "), "short");
    // The existing newline stays and the count starts afresh after it. Breaking "  two  three"
    // uses up only the second blank, so the first one remains at the end of the line.
    EXPECT_EQ(Wrap("one\n  two  three", 9, "  "), "one\n  two \n  three");
    // A word longer than the width is left whole and overflows; the break comes at the next blank.
    EXPECT_EQ(Wrap("averyveryverylongword x", 5, "  "), "averyveryverylongword\n  x");
    EXPECT_EQ(Wrap("", 5, "  "), "");
}

}  // namespace
}  // namespace pelorin::tool
