// Text, status and ServChar encodings, and the header of library arrays.
#include "abi/records.h"

#include <gtest/gtest.h>

#include "abi/host_array.h"
#include "support/uestring.h"

namespace pelorin::test {
namespace {

// ---- ToUEstring -----------------------------------------------------------------

struct TTextCase {
    const char* Label;
    // The whole text is given to ToUEstring, so it may be longer than dest can take.
    std::u16string Text;
    std::u16string Written;  // the units before the terminator
};

std::ostream& operator<<(std::ostream& os, const TTextCase& c) {
    return os << c.Label;
}

class ToUEstringCases : public ::testing::TestWithParam<TTextCase> {};

TEST_P(ToUEstringCases, WritesAtMost63UnitsAndATerminatorOnly) {
    const TTextCase& c = GetParam();
    TUEstring dest;
    // No case's text contains 0xAAAA, so any unit written past the terminator shows in the last
    // loop, even a zero. For "short", units 0 to 5 hold the text, unit 6 is the zero, and units 7
    // to 127 must still be 0xAAAA.
    std::fill(std::begin(dest), std::end(dest), uint16_t(0xAAAA));
    ToUEstring(c.Text, dest);
    const size_t k = c.Written.size();
    ASSERT_LE(k, 63u);
    EXPECT_EQ(std::u16string(dest, dest + k), c.Written);
    EXPECT_EQ(dest[k], 0);
    for (size_t i = k + 1; i < 128; ++i) ASSERT_EQ(dest[i], 0xAAAA) << "unit " << i << " was written";
}

// One character of two units, for the cases at the cut. After 62 units its halves would be units
// 62 and 63, and unit 63 belongs to the terminator, so both are dropped. After 61 units they are
// units 61 and 62, and both stay.
const std::u16string Pair = u"\U0001F600";  // D83D DE00

// The literal with the lone D83D is split before b because a \x escape takes in every hex digit
// that follows, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToUEstringCases,
    ::testing::Values(TTextCase{"empty", u"", u""}, TTextCase{"short", u"Thermo", u"Thermo"},
                      TTextCase{"exactly_63", std::u16string(63, u'x'), std::u16string(63, u'x')},
                      TTextCase{"64_cut", std::u16string(64, u'x'), std::u16string(63, u'x')},
                      TTextCase{"127_cut", std::u16string(127, u'y'), std::u16string(63, u'y')},
                      TTextCase{"200_cut", std::u16string(200, u'z'), std::u16string(63, u'z')},
                      TTextCase{"pair_straddles_the_cut", std::u16string(62, u'a') + Pair,
                                std::u16string(62, u'a')},
                      TTextCase{"unpaired_high_surrogate_at_the_cut_kept",
                                std::u16string(62, u'a') + u"\xD83D"
                                                           u"b",
                                std::u16string(62, u'a') + u"\xD83D"},
                      TTextCase{"pair_ends_at_the_cut", std::u16string(61, u'a') + Pair + u"b",
                                std::u16string(61, u'a') + Pair},
                      TTextCase{"unpaired_surrogates_kept", u"\xDC00\xD800", u"\xDC00\xD800"}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- reading a host TUEstring ------------------------------------------------------

TEST(ReadHostUEstring, ReadsAnyAlignmentUpToTheFirstZero) {
    // The 8 spare bytes leave room for 256 bytes at the largest offset: 7 + 256 = 263 of 264. The
    // alignment makes each offset the real misalignment of the buffer.
    alignas(8) unsigned char storage[256 + 8];
    for (size_t offset : {0u, 1u, 3u, 7u}) {
        unsigned char* buffer = storage + offset;
        std::memset(buffer, 0x11, 256);
        const uint16_t text[] = {u'a', u'b', 0, u'c', u'd'};
        // Copied as bytes, since at offsets 1, 3 and 7 the buffer is no valid place for a
        // uint16_t.
        std::memcpy(buffer, text, sizeof text);
        EXPECT_EQ(ReadHostUEstring(buffer), u"ab") << offset;  // units after the zero are ignored

        // Only the limit of 128 units ends this read. Equal bytes give the unit 0x4141 in either
        // byte order.
        std::memset(buffer, 0x41, 256);  // no zero unit at all
        const auto all = ReadHostUEstring(buffer);
        EXPECT_EQ(all.size(), 128u) << offset;
        EXPECT_EQ(all, std::u16string(128, char16_t(0x4141))) << offset;

        std::memset(buffer, 0, 256);
        EXPECT_EQ(ReadHostUEstring(buffer), u"") << offset;
    }
}

// ---- status and ServChar --------------------------------------------------------------

TEST(GattStatusToByte, TableOfStatuses) {
    // 257 is the one status with a value of its own, 255; the others keep their low byte, as 258 =
    // 0x102 gives 2. The last row is 0x201: its low byte is 1 like that of 257, yet it gives 1, so
    // the exception is for the exact number and not for the byte.
    const struct {
        uint16_t Status;
        uint8_t Byte;
    } cases[] = {{0, 0},
                 {257, 255},
                 {2, 2},
                 {3, 3},
                 {5, 5},
                 {13, 13},
                 {15, 15},
                 {255, 255},
                 {256, 0},
                 {258, 2},
                 {0x1FF, 0xFF},
                 {0xFFFF, 0xFF},
                 {0x0101 + 0x100, 0x01}};
    for (const auto& c : cases) EXPECT_EQ(GattStatusToByte(c.Status), c.Byte) << c.Status;
}

TEST(ServChar, Encoding) {
    // The service goes into the high byte and the characteristic into the low one, each cut to 8
    // bits: 299 is 0x12B and leaves 0x2B. Positions above 255 therefore share a ServChar with
    // lower ones, as 256,256 does with 0,0.
    const struct {
        size_t Service, Characteristic;
        uint16_t ServChar;
    } cases[] = {{0, 0, 0x0000},   {1, 2, 0x0102},     {2, 5, 0x0205},     {257, 3, 0x0103},
                 {0, 299, 0x002B}, {255, 255, 0xFFFF}, {255, 254, 0xFFFE}, {256, 256, 0x0000}};
    for (const auto& c : cases) {
        EXPECT_EQ(ServCharOf(c.Service, c.Characteristic), c.ServChar)
            << c.Service << "," << c.Characteristic;
        // The macro must agree with the function for every pair, the cut ones included.
        EXPECT_EQ(PELORIN_SERVCHAR(c.Service, c.Characteristic), c.ServChar);
        // Only the low 8 bits come back: service 257 reads as 1.
        EXPECT_EQ(ServiceOf(c.ServChar), c.Service & 0xFF);
        EXPECT_EQ(CharacteristicOf(c.ServChar), c.Characteristic & 0xFF);
    }
    EXPECT_EQ(ServCharNone, PELORIN_SERVCHAR_NONE);
}

TEST(ToTGUID, KeepsAllSixteenBytes) {
    const platform::TBluetoothUUID u{
        0x6E400001, 0xB5A3, 0xF393, {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}};
    const TGUID g = ToTGUID(u);
    EXPECT_EQ(std::memcmp(&g, &u, 16), 0);
    // The comparison with u would hold in any byte order; this one fixes the order. 0x6E400001
    // must lie in memory as 01 00 40 6E.
    const unsigned char le[] = {0x01, 0x00, 0x40, 0x6E, 0xA3, 0xB5, 0x93, 0xF3};  // D1..D3 little-endian
    EXPECT_EQ(std::memcmp(&g, le, sizeof le), 0);
}

// ---- library arrays ---------------------------------------------------------------------

TEST(HostArray, HeaderBeforeElementZero) {
    for (size_t n : {1u, 3u, 300u}) {
        THostArray<TServiceListItem> a(n);
        const auto* base = reinterpret_cast<const unsigned char*>(a.Data());
        // Stops before the header is read, as there is nothing in front of a null pointer.
        ASSERT_NE(base, nullptr);
        int32_t reserved, refcount;
        std::memcpy(&reserved, base - 16, 4);
        std::memcpy(&refcount, base - 12, 4);
        EXPECT_EQ(refcount, 1);
        EXPECT_EQ(PelorinArrayCount(a.Data()), int64_t(n));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Data()) % alignof(TServiceListItem), 0u);
        // Elements start out as zero bytes, so one that is never filled in holds no garbage.
        for (size_t i = 0; i < n * sizeof(TServiceListItem); ++i) ASSERT_EQ(base[i], 0) << "byte " << i;
    }
}

TEST(HostArray, EmptyIsNull) {
    THostArray<TCharacteristicListItem> a(0);
    EXPECT_EQ(a.Data(), nullptr);
    // An empty array has no block and so no header, and the count has to answer 0 for null without
    // looking in front of it.
    EXPECT_EQ(PelorinArrayCount(a.Data()), 0);
    THostArray<TCharacteristicListItem> b;
    EXPECT_EQ(b.Data(), nullptr);
}

TEST(HostArray, MovedArrayKeepsItsAddress) {
    THostArray<TCharacteristicListItem> a(2);
    TCharacteristicListItem* const data = a.Data();
    THostArray<TCharacteristicListItem> b(std::move(a));
    EXPECT_EQ(b.Data(), data);
    // The moved-from array must let go of the block, or both destructors would release it.
    EXPECT_EQ(a.Data(), nullptr);
    // a is empty here, so the assignment has no block of its own to release first.
    a = std::move(b);
    EXPECT_EQ(a.Data(), data);
    EXPECT_EQ(PelorinArrayCount(data), 2);
}

}  // namespace
}  // namespace pelorin::test
