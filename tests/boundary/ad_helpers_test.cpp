// The header's helpers over AD structures: well-formed payloads give every
// field; zero lengths, lengths past the end, short fields and 255-byte
// structures end the walk or skip the field, never a read past the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pelorin64.h"

namespace pelorin::test {
namespace {

using TBytes = std::vector<uint8_t>;

// The structures of a payload as the walk sees them.
struct TField {
    uint8_t Type;
    TBytes Value;
    friend bool operator==(const TField&, const TField&) = default;
};

std::vector<TField> Walk(const TBytes& data) {
    std::vector<TField> out;
    uint64_t pos = 0, length = 0;
    uint8_t type = 0;
    const uint8_t* value = nullptr;
    while (PelorinAdNext(data.data(), data.size(), &pos, &type, &value, &length)) {
        EXPECT_GE(value, data.data());
        EXPECT_LE(value + length, data.data() + data.size());
        out.push_back({type, TBytes(value, value + length)});
    }
    return out;
}

bool SameGuid(const TGUID& a, const TGUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TGUID Guid16(uint16_t u) {
    return {u, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

// 6E400001-B5A3-F393-E0A9-E50E24DCCA9E as advertised (little-endian) and as a TGUID.
const TBytes Uuid128Bytes = {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0,
                             0x93, 0xF3, 0xA3, 0xB5, 0x01, 0x00, 0x40, 0x6E};
const TGUID Uuid128 = {0x6E400001, 0xB5A3, 0xF393, {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}};

TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A payload with one structure of each kind the helpers read.
const TBytes Full = Concat({
    {0x02, 0x01, 0x06},                    // flags
    {0x05, 0x03, 0x0D, 0x18, 0x0F, 0x18},  // 16-bit UUIDs 180D, 180F
    {0x05, 0x05, 0x78, 0x56, 0x34, 0x12},  // 32-bit UUID 12345678
    {0x11, 0x07},
    Uuid128Bytes,                                      // 128-bit UUID
    {0x02, 0x0A, 0xF4},                                // TX power -12 dBm
    {0x05, 0x09, 'E', 'c', 'h', 'o'},                  // complete name
    {0x05, 0xFF, 0x59, 0x00, 0xAA, 0xBB},              // manufacturer 0x0059
    {0x04, 0x16, 0x0F, 0x18, 0x57},                    // service data 180F: 57
    {0x07, 0x20, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02},  // service data 32-bit
});

TEST(AdHelpers, AWellFormedPayloadGivesEveryField) {
    const auto* d = Full.data();
    const uint64_t n = Full.size();
    EXPECT_EQ(Walk(Full).size(), 9u);

    uint8_t flags = 0;
    ASSERT_TRUE(PelorinAdFlags(d, n, &flags));
    EXPECT_EQ(flags, 0x06);
    int8_t dbm = 0;
    ASSERT_TRUE(PelorinAdTxPower(d, n, &dbm));
    EXPECT_EQ(dbm, -12);

    const uint8_t* name = nullptr;
    uint64_t length = 0;
    int complete = 0;
    ASSERT_TRUE(PelorinAdLocalName(d, n, &name, &length, &complete));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), length), "Echo");
    EXPECT_EQ(complete, 1);

    TGUID uuid;
    const TGUID expected[] = {Guid16(0x180D),
                              Guid16(0x180F),
                              {0x12345678, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
                              Uuid128};
    for (uint64_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(PelorinAdServiceUUID(d, n, i, &uuid)) << i;
        EXPECT_TRUE(SameGuid(uuid, expected[i])) << i;
    }
    EXPECT_FALSE(PelorinAdServiceUUID(d, n, 4, &uuid));

    uint16_t company = 0;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(PelorinAdManufacturerData(d, n, 0, &company, &bytes, &length));
    EXPECT_EQ(company, 0x0059);
    EXPECT_EQ(TBytes(bytes, bytes + length), (TBytes{0xAA, 0xBB}));
    EXPECT_FALSE(PelorinAdManufacturerData(d, n, 1, &company, &bytes, &length));

    ASSERT_TRUE(PelorinAdServiceData(d, n, 0, &uuid, &bytes, &length));
    EXPECT_TRUE(SameGuid(uuid, Guid16(0x180F)));
    EXPECT_EQ(TBytes(bytes, bytes + length), TBytes{0x57});
    ASSERT_TRUE(PelorinAdServiceData(d, n, 1, &uuid, &bytes, &length));
    EXPECT_EQ(uuid.D1, 0x12345678u);
    EXPECT_EQ(TBytes(bytes, bytes + length), (TBytes{0x01, 0x02}));
    EXPECT_FALSE(PelorinAdServiceData(d, n, 2, &uuid, &bytes, &length));
}

TEST(AdHelpers, AShortenedNameIsTakenWhenNoCompleteOneIsThere) {
    const TBytes data = {0x03, 0x08, 'E', 'c'};
    const uint8_t* name = nullptr;
    uint64_t length = 0;
    int complete = 1;
    ASSERT_TRUE(PelorinAdLocalName(data.data(), data.size(), &name, &length, &complete));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(complete, 0);
}

TEST(AdHelpers, ServiceDataWith128BitUuidCarriesItsBytes) {
    const TBytes data = Concat({{0x13, 0x21}, Uuid128Bytes, {0x01, 0x02}});
    TGUID uuid;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    ASSERT_TRUE(PelorinAdServiceData(data.data(), data.size(), 0, &uuid, &bytes, &length));
    EXPECT_TRUE(SameGuid(uuid, Uuid128));
    EXPECT_EQ(TBytes(bytes, bytes + length), (TBytes{0x01, 0x02}));
}

// ---- hostile payloads ------------------------------------------------------

struct THostileCase {
    const char* Label;
    TBytes Data;
    std::vector<TField> Fields;  // what the walk gives
};

std::ostream& operator<<(std::ostream& os, const THostileCase& c) {
    return os << c.Label;
}

TBytes Long(uint8_t length, uint8_t type) {
    TBytes out = {length, type};
    out.resize(size_t(length) + 1, 0x5A);
    return out;
}

// Without its last byte.
TBytes Cut(TBytes bytes) {
    bytes.pop_back();
    return bytes;
}

class HostileAd : public ::testing::TestWithParam<THostileCase> {};

TEST_P(HostileAd, TheWalkStopsAtTheBadStructureAndNeverReadsPastTheBytes) {
    const auto& c = GetParam();
    // The payload alone on the heap, so that a read past it is a sanitizer report.
    const auto copy = std::make_unique<uint8_t[]>(c.Data.size() + 1);
    if (!c.Data.empty()) std::memcpy(copy.get(), c.Data.data(), c.Data.size());
    const TBytes exact(copy.get(), copy.get() + c.Data.size());
    EXPECT_EQ(Walk(exact), c.Fields);
    // Every helper answers without a read past the bytes.
    const uint8_t* d = copy.get();
    const uint64_t n = c.Data.size();
    uint8_t flags;
    int8_t dbm;
    const uint8_t* p;
    uint64_t length;
    int complete;
    TGUID uuid;
    uint16_t company;
    (void)PelorinAdFlags(d, n, &flags);
    (void)PelorinAdTxPower(d, n, &dbm);
    if (PelorinAdLocalName(d, n, &p, &length, &complete)) {
        EXPECT_LE(p + length, d + n);
    }
    for (uint64_t i = 0; PelorinAdServiceUUID(d, n, i, &uuid); ++i) {
        ASSERT_LT(i, n);
    }
    for (uint64_t i = 0; PelorinAdServiceData(d, n, i, &uuid, &p, &length); ++i) {
        EXPECT_LE(p + length, d + n);
    }
    for (uint64_t i = 0; PelorinAdManufacturerData(d, n, i, &company, &p, &length); ++i) {
        EXPECT_LE(p + length, d + n);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, HostileAd,
    ::testing::Values(
        THostileCase{"Empty", {}, {}},
        THostileCase{
            "ZeroLengthEndsTheStructures", {0x02, 0x01, 0x06, 0x00, 0x02, 0x0A, 0x00}, {{0x01, {0x06}}}},
        THostileCase{"ZeroLengthFirst", {0x00, 0x02, 0x01, 0x06}, {}},
        THostileCase{"LengthPastTheEnd", {0x02, 0x01, 0x06, 0x09, 0xFF, 0x59, 0x00}, {{0x01, {0x06}}}},
        THostileCase{"LengthOctetAlone", {0x02, 0x01, 0x06, 0x05}, {{0x01, {0x06}}}},
        THostileCase{"TypeOnly", {0x01, 0xFF}, {{0xFF, {}}}},
        THostileCase{"ShortManufacturerAndServiceData",
                     {0x02, 0xFF, 0x59, 0x02, 0x16, 0x0F, 0x01, 0x0A},
                     {{0xFF, {0x59}}, {0x16, {0x0F}}, {0x0A, {}}}},
        THostileCase{"UuidListWithAnOddByte", {0x04, 0x03, 0x0D, 0x18, 0x0F}, {{0x03, {0x0D, 0x18, 0x0F}}}},
        THostileCase{"MaximalStructure", Long(255, 0xFF), {{0xFF, TBytes(254, 0x5A)}}},
        THostileCase{"MaximalStructureCut", Cut(Long(255, 0xFF)), {}}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(AdHelpers, NullArgumentsAnswerFalse) {
    const TBytes data = {0x02, 0x01, 0x06};
    uint64_t pos = 0, length = 0;
    uint8_t type = 0;
    const uint8_t* value = nullptr;
    EXPECT_FALSE(PelorinAdNext(nullptr, 3, &pos, &type, &value, &length));
    EXPECT_FALSE(PelorinAdNext(data.data(), data.size(), nullptr, &type, &value, &length));
    EXPECT_FALSE(PelorinAdFlags(nullptr, 100, nullptr));
    EXPECT_TRUE(PelorinAdFlags(data.data(), data.size(), nullptr));
    TGUID uuid;
    EXPECT_FALSE(PelorinAdServiceUUID(nullptr, 100, 0, &uuid));
    EXPECT_FALSE(PelorinAdManufacturerData(nullptr, 100, 0, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace pelorin::test
