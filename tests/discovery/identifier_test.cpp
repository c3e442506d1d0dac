// The platform's identifier text as the 64-bit device ID.
#include "discovery/identifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelorin {
namespace {

struct TIdCase {
    const char* Label;
    std::u16string Text;
    std::optional<uint64_t> Expected;  // nothing: a conversion error
};

class IdentifierConversion : public ::testing::TestWithParam<TIdCase> {};

// Each text goes through both forms, which must agree: TryIdentifierToID answers an empty optional
// exactly where IdentifierToID throws EConvertError.
TEST_P(IdentifierConversion, GivesTheValueOrAConversionError) {
    const auto& c = GetParam();
    // Comparing the optionals checks the value and also whether there is one.
    EXPECT_EQ(TryIdentifierToID(c.Text), c.Expected);
    if (c.Expected) {
        EXPECT_EQ(IdentifierToID(c.Text), *c.Expected);
    } else {
        EXPECT_THROW(IdentifierToID(c.Text), EConvertError);
    }
}

// The value has to fit 64 bits, whatever the length of the text: many leading zeros before a 1
// still give 1, while a 1 followed by sixteen zeros is 2^64 and fails. Signs, prefixes, blanks and
// separators are errors, not skipped. U+FF21 is a full-width A and no hexadecimal digit here. The
// embedded zero needs the explicit length 5; without it the string would end after A1, which is
// valid.
INSTANTIATE_TEST_SUITE_P(
    Texts, IdentifierConversion,
    ::testing::Values(
        TIdCase{"DeviceAddress", u"A1B2C3D4E5F6", 0xA1B2C3D4E5F6ull},
        TIdCase{"LowerCase", u"a1b2c3d4e5f6", 0xA1B2C3D4E5F6ull},
        TIdCase{"MixedCase", u"aBcDeF", 0xABCDEFull}, TIdCase{"OneDigit", u"7", 7ull},
        TIdCase{"Zero", u"0", 0ull}, TIdCase{"LeadingZeros", u"000000000000A1", 0xA1ull},
        TIdCase{"LeadingZerosBeyond16Digits", u"00000000000000000000001", 1ull},
        TIdCase{"SixteenDigits", u"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
        TIdCase{"HighBitsKept", u"8000000000000001", 0x8000000000000001ull},
        TIdCase{"Empty", u"", std::nullopt}, TIdCase{"Blanks", u"   ", std::nullopt},
        TIdCase{"LeadingBlank", u" A1", std::nullopt}, TIdCase{"TrailingBlank", u"A1 ", std::nullopt},
        TIdCase{"Colons", u"A1:B2:C3:D4:E5:F6", std::nullopt}, TIdCase{"Dashes", u"A1-B2", std::nullopt},
        TIdCase{"PlusSign", u"+1", std::nullopt}, TIdCase{"MinusSign", u"-1", std::nullopt},
        TIdCase{"HexPrefix", u"0x1F", std::nullopt}, TIdCase{"DollarPrefix", u"$1F", std::nullopt},
        TIdCase{"SeventeenDigits", u"10000000000000000", std::nullopt},
        TIdCase{"NotHex", u"A1G2", std::nullopt}, TIdCase{"FullWidthDigit", u"\uff21", std::nullopt},
        TIdCase{"EmbeddedZeroUnit", std::u16string(u"A1\0B2", 5), std::nullopt}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace pelorin
