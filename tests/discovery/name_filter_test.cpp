// The filter text as the host hands it over (a 128-unit buffer) and the name
// test that both discovery handlers apply.
#include "discovery/name_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/records.h"
#include "support/uestring.h"

namespace pelorin {
namespace {

using test::FillUEstring;

// What a discovery start makes of the host's buffer.
TFilterList ParseHostBuffer(const TUEstring& buffer) {
    TFilterList list;
    // The text is read up to its first zero unit, or through all 128 units if there is none, and
    // then split at commas. Fragments are appended, so the list has to start empty.
    AppendFilterFragments(ReadHostUEstring(buffer), list);
    return list;
}

struct TParseCase {
    // The label becomes the last part of the test's name, so it must be unique within its suite
    // and hold only characters that GoogleTest accepts there.
    const char* Label;
    // A string with its own length can carry zero units inside the text: "Alpha", a zero and
    // ",Beta" are 5 + 1 + 5 = 11 units.
    std::u16string Text;
    TFilterList Expected;
};

class FilterParsing : public ::testing::TestWithParam<TParseCase> {};

TEST_P(FilterParsing, GivesTheTrimmedNonEmptyFragmentsInOrder) {
    TUEstring buffer;
    FillUEstring(buffer, GetParam().Text);
    EXPECT_EQ(ParseHostBuffer(buffer), GetParam().Expected);
}

// With "Z" added this makes 128 units, which fill the buffer and leave no room for a closing zero.
const std::u16string Units127(127, u'x');

// " Alpha , ,Beta," splits into " Alpha ", " ", "Beta" and an empty piece; trimming leaves Alpha
// and Beta. Units up to 32 are trimmed at the edges, while U+00A0, which is 160, stays. The
// literal after \x01 is broken in two because a hexadecimal escape takes in every hex digit that
// follows, here the B and e of Beta.
INSTANTIATE_TEST_SUITE_P(
    Texts, FilterParsing,
    ::testing::Values(
        TParseCase{"BlanksAroundAndEmptyFragmentAndTrailingComma", u" Alpha , ,Beta,", {u"Alpha", u"Beta"}},
        TParseCase{"Empty", u"", {}}, TParseCase{"BlanksOnly", u"    ", {}},
        TParseCase{"CommasOnly", u",,,", {}}, TParseCase{"CommasAndBlanks", u" , ,\t, ", {}},
        TParseCase{"OneFragment", u"Sensor", {u"Sensor"}},
        TParseCase{"InnerBlanksKept", u"  Heart Rate  ", {u"Heart Rate"}},
        TParseCase{"ControlCharactersTrimmed",
                   u"\tAlpha\r\n,\x01"
                   u"Beta\x1f",
                   {u"Alpha", u"Beta"}},
        TParseCase{"UnitsAbove32NotTrimmed", u"\u00a0A\u00a0", {u"\u00a0A\u00a0"}},
        TParseCase{"DuplicatesKept", u"A,A", {u"A", u"A"}}, TParseCase{"LeadingComma", u",Alpha", {u"Alpha"}},
        TParseCase{"UnitsAfterTheFirstZeroIgnored", std::u16string(u"Alpha\0,Beta", 11), {u"Alpha"}},
        TParseCase{"ZeroFirstMeansEmpty", std::u16string(u"\0Alpha", 6), {}},
        TParseCase{"NoZeroUnitUsesAll128", Units127 + u"Z", {Units127 + u"Z"}},
        TParseCase{"NoZeroUnitLastFragmentAtUnit127", std::u16string(126, u' ') + u",Z", {u"Z"}}),
    [](const auto& info) { return std::string(info.param.Label); });

struct TNameCase {
    const char* Label;
    TFilterList Filter;
    // An empty name stands for a device without one.
    std::u16string Name;
    bool Passes;
};

class NameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(NameTest, MatchesAContiguousCaseSensitiveRun) {
    EXPECT_EQ(PassesNameFilter(GetParam().Filter, GetParam().Name), GetParam().Passes);
}

// One matching fragment is enough: "xBetax" misses Alpha but holds Beta from its second unit. The
// fragment must lie within the name, not the reverse, so "Sens" fails "Sensor". Units are compared
// as they are: e with a combining accent does not match the single unit U+00E9, though both look
// alike.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(TNameCase{"EmptyListPassesANamedDevice", {}, u"Anything", true},
                      TNameCase{"EmptyListPassesANamelessDevice", {}, u"", true},
                      TNameCase{"FragmentInsideTheName", {u"Sensor"}, u"MySensor2", true},
                      TNameCase{"WholeName", {u"Sensor"}, u"Sensor", true},
                      TNameCase{"CaseDiffers", {u"Sensor"}, u"sensor-1", false},
                      TNameCase{"NotContiguous", {u"Sensor"}, u"Sen sor", false},
                      TNameCase{"NameShorterThanFragment", {u"Sensor"}, u"Sens", false},
                      TNameCase{"EmptyNameFailsANonEmptyList", {u"A"}, u"", false},
                      TNameCase{"NonameTextIsNeverMatched", {u"noname"}, u"", false},
                      TNameCase{"AngleNonameIsNeverMatched", {u"<noname>"}, u"", false},
                      TNameCase{"LaterEntryHits", {u"Alpha", u"Beta"}, u"xBetax", true},
                      TNameCase{"NoEntryHits", {u"Alpha", u"Beta"}, u"Gamma", false},
                      TNameCase{"InnerBlankMustMatch", {u"Heart Rate"}, u"My Heart Rate", true},
                      TNameCase{"InnerBlankDiffers", {u"Heart Rate"}, u"HeartRate", false},
                      TNameCase{"NoNormalisation", {u"e\u0301"}, u"\u00e9", false}),
    [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace pelorin
