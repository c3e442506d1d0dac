// Building the service table from the platform's lists, and finding a
// ServChar from a UUID pair.
#include "device/service_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "abi/records.h"
#include "fake_platform.h"
#include "support/serv_char_scan.h"
#include "support/uestring.h"

namespace pelorin::test {
namespace {

using platform::TBluetoothProperty;

std::u16string Units(size_t n, char16_t u = u'a') {
    return std::u16string(n, u);
}

// ---- names ------------------------------------------------------------------

struct TNameCase {
    const char* Label;
    std::u16string Platform;
    std::u16string Service;         // ServiceName the host reads
    std::u16string Characteristic;  // CharacteristicName for the same platform name
};

std::ostream& operator<<(std::ostream& os, const TNameCase& c) {
    return os << c.Label;
}

class ServiceTableNames : public ::testing::TestWithParam<TNameCase> {};

// One platform name is given to both the service and the characteristic, because they are treated
// differently: a blank service name gets the placeholder, while a blank characteristic name stays
// as it is. The cut is the same for both.
TEST_P(ServiceTableNames, AreCutAndSubstitutedAsTheHostReadsThem) {
    const TNameCase& c = GetParam();
    TFakeGatt gatt;
    gatt.Add(FakeUUID(1), c.Platform).Add(FakeUUID(2), c.Platform);
    TServiceTable table;
    table.Build(gatt.List());

    // Asserted, since the next line indexes the first entry.
    ASSERT_EQ(PelorinArrayCount(table.Data()), 1);
    const TServiceListItem& s = table.Data()[0];
    EXPECT_EQ(UEText(s.ServiceName), c.Service);
    EXPECT_EQ(UEText(s.Characteristics[0].CharacteristicName), c.Characteristic);
    // The terminator is at unit 63 at the latest.
    EXPECT_LE(UEText(s.ServiceName).size(), 63u);
}

// One character but two UTF-16 units, which lets a name place the cut between the halves of a
// pair.
const std::u16string Emoji = u"\U0001F600";  // D83D DE00

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceTableNames,
    ::testing::Values(TNameCase{"empty", u"", u"<noname service>", u""},
                      TNameCase{"blanks", u"   ", u"<noname service>", u"   "},
                      TNameCase{"control_units", u"\t\r\n\x01 ", u"<noname service>", u"\t\r\n\x01 "},
                      TNameCase{"named", u"Heart Rate", u"Heart Rate", u"Heart Rate"},
                      TNameCase{"kept_untrimmed", u"  Battery ", u"  Battery ", u"  Battery "},
                      TNameCase{"exactly_63", Units(63), Units(63), Units(63)},
                      TNameCase{"64_cut", Units(64, u'b'), Units(63, u'b'), Units(63, u'b')},
                      TNameCase{"70_cut", Units(70, u'c'), Units(63, u'c'), Units(63, u'c')},
                      TNameCase{"surrogate_straddles_cut", Units(62) + Emoji + u"z", Units(62), Units(62)},
                      TNameCase{"surrogate_inside", Units(61) + Emoji, Units(61) + Emoji, Units(61) + Emoji}),
    [](const auto& info) { return std::string(info.param.Label); });

// ---- entries ----------------------------------------------------------------

TEST(ServiceTable, EntriesFollowThePlatformListsInOrder) {
    TFakeGatt gatt;
    auto& hr = gatt.Add(platform::BluetoothUUID16(0x180D), u"Heart Rate");
    hr.Add(
        platform::BluetoothUUID16(0x2A37), u"Heart Rate Measurement",
        platform::PropertyBit(TBluetoothProperty::Read) | platform::PropertyBit(TBluetoothProperty::Notify));
    hr.Add(FakeUUID(7), u"",
           platform::PropertyBit(TBluetoothProperty::Write) |
               platform::PropertyBit(TBluetoothProperty::WriteNoResponse));
    hr.Add(FakeUUID(8), u"", 0xFF);
    // Its characteristics pointer must be null, not the address of an empty array.
    gatt.Add(FakeUUID(9));  // no characteristics

    TServiceTable table;
    table.Build(gatt.List());
    const TServicesList sl = table.Data();
    ASSERT_EQ(PelorinArrayCount(sl), 2);

    // Read by byte offset and not through the struct, because this pins the layout a host sees:
    // the UUID at 256, the characteristics pointer at 272 and entries 280 bytes apart. Changing
    // the record makes these reads fail even where the field names still compile.
    const auto* raw = reinterpret_cast<const unsigned char*>(sl);
    TGUID uuid;
    std::memcpy(&uuid, raw + 256, sizeof uuid);
    EXPECT_EQ(uuid.D1, 0x180Du);
    // A 16-bit UUID is expanded with the Bluetooth base UUID, whose third group is 1000.
    EXPECT_EQ(uuid.D3, 0x1000u);
    TCharacteristicsList chars;
    std::memcpy(&chars, raw + 272, sizeof chars);
    ASSERT_EQ(PelorinArrayCount(chars), 3);
    // Read and Notify give bits 2 and 4, so 0x04 + 0x10 = 0x14. The two write properties give bits
    // 5 and 6, so 0x20 + 0x40 = 0x60.
    EXPECT_EQ(chars[0].Descriptor, 0x14u);
    EXPECT_EQ(chars[1].Descriptor, 0x60u);
    EXPECT_EQ(chars[2].Descriptor, 0xFFu);  // bits 8 to 63 zero
    EXPECT_EQ(chars[0].CharGUID.D1, 0x2A37u);
    EXPECT_EQ(chars[1].CharGUID.D1, 7u);

    TCharacteristicsList none;
    // The second entry starts at 280, and its pointer lies 272 bytes further on.
    std::memcpy(&none, raw + 280 + 272, sizeof none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(UEText(sl[1].ServiceName), u"<noname service>");
}

TEST(ServiceTable, HeaderBeforeEveryArrayCountsItsElements) {
    TFakeGatt gatt;
    gatt.Add(FakeUUID(1)).Add(FakeUUID(2));
    gatt.Add(FakeUUID(3));
    TServiceTable table;
    table.Build(gatt.List());
    // The second service's characteristics are left out, as a null pointer has no header in front
    // of it.
    for (const void* array : {static_cast<const void*>(table.Data()),
                              static_cast<const void*>(table.Data()[0].Characteristics)}) {
        const auto* base = static_cast<const unsigned char*>(array);
        int32_t refcount;
        // The reference count is the four bytes that start 12 bytes before the first element.
        std::memcpy(&refcount, base - 12, sizeof refcount);
        EXPECT_EQ(refcount, 1);
    }
    EXPECT_EQ(PelorinArrayCount(table.Data()), 2);
    EXPECT_EQ(PelorinArrayCount(table.Data()[0].Characteristics), 1);
}

TEST(ServiceTable, FailedFetchKeepsWhatWasBuilt) {
    TFakeGatt gatt;
    gatt.Add(FakeUUID(1), u"first").Add(FakeUUID(10));
    gatt.Add(FakeUUID(2), u"second").Add(FakeUUID(20));
    gatt.Add(FakeUUID(3), u"third").Add(FakeUUID(30));
    // The middle service fails, so one build shows an entry before the failure, the failing one
    // and one never reached.
    gatt.At(1).SetFetchRaises(true);

    TServiceTable table;
    EXPECT_THROW(table.Build(gatt.List()), platform::EBluetoothError);

    const TServicesList sl = table.Data();
    // The array has its full length of 3 although the build stopped at the second entry, so a
    // reader must cope with entries that are partly filled or zero.
    ASSERT_EQ(PelorinArrayCount(sl), 3);
    EXPECT_EQ(UEText(sl[0].ServiceName), u"first");
    EXPECT_EQ(PelorinArrayCount(sl[0].Characteristics), 1);
    // The failing entry has what came before its fetch, and no characteristics.
    EXPECT_EQ(UEText(sl[1].ServiceName), u"second");
    EXPECT_EQ(sl[1].Characteristics, nullptr);
    // The entry not reached is all zero.
    EXPECT_EQ(sl[2].ServiceName[0], 0);
    EXPECT_EQ(sl[2].servUUID.D1, 0u);
    EXPECT_EQ(sl[2].Characteristics, nullptr);
    // What was built is found.
    EXPECT_EQ(table.Find(ToTGUID(FakeUUID(1)), ToTGUID(FakeUUID(10))), 0x0000);
    // The service itself is in the table, but its characteristics never arrived, so the pair is
    // not found.
    EXPECT_EQ(table.Find(ToTGUID(FakeUUID(2)), ToTGUID(FakeUUID(20))), ServCharNone);
}

// ---- UUID pair to ServChar ----------------------------------------------------

struct TPairCase {
    const char* Label;
    std::function<void(TFakeGatt&)> Make;
    TBluetoothUUID Service;
    TBluetoothUUID Characteristic;
    // Service index in the high byte, characteristic index in the low byte, or 0xFFFF when the
    // pair is not found.
    uint16_t Expected;
};

std::ostream& operator<<(std::ostream& os, const TPairCase& c) {
    return os << c.Label;
}

class GUIDsToPairCases : public ::testing::TestWithParam<TPairCase> {};

// The plain scan over the table and the index lookup are each held to the expected value, so a
// case fails even if both are wrong in the same way.
TEST_P(GUIDsToPairCases, IndexAnswersAsTheScan) {
    const TPairCase& c = GetParam();
    TFakeGatt gatt;
    c.Make(gatt);
    TServiceTable table;
    table.Build(gatt.List());
    const TGUID s = ToTGUID(c.Service), ch = ToTGUID(c.Characteristic);
    EXPECT_EQ(ScanServChar(table.Data(), s, ch), c.Expected);
    EXPECT_EQ(table.Find(s, ch), c.Expected);
}

// Characteristic UUIDs differ across services: service 2, characteristic 5 gets 1000 + 20 + 5 =
// 1025. Asking for it under service 0 must therefore fail.
void ThreeServices(TFakeGatt& g) {
    for (uint32_t s = 0; s < 3; ++s) {
        auto& service = g.Add(FakeUUID(100 + s));
        for (uint32_t c = 0; c < 6; ++c) service.Add(FakeUUID(1000 + 10 * s + c));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GUIDsToPairCases,
    ::testing::Values(
        TPairCase{"empty_table", [](TFakeGatt&) {}, FakeUUID(1), FakeUUID(2), 0xFFFF},
        TPairCase{"first_pair", ThreeServices, FakeUUID(100), FakeUUID(1000), 0x0000},
        TPairCase{"service_2_characteristic_5", ThreeServices, FakeUUID(102), FakeUUID(1025), 0x0205},
        TPairCase{"characteristic_under_other_service", ThreeServices, FakeUUID(100), FakeUUID(1025), 0xFFFF},
        TPairCase{"service_not_present", ThreeServices, FakeUUID(999), FakeUUID(1000), 0xFFFF},
        TPairCase{"duplicate_services_first_holding_wins",
                  [](TFakeGatt& g) {
                      // The first service with the UUID lacks the characteristic, so the search
                      // has to go on to the next service with the same UUID. Index 1 holds it and
                      // wins over index 2, which gives 0x0100.
                      g.Add(FakeUUID(1)).Add(FakeUUID(10));
                      g.Add(FakeUUID(1)).Add(FakeUUID(20));
                      g.Add(FakeUUID(1)).Add(FakeUUID(20));
                  },
                  FakeUUID(1), FakeUUID(20), 0x0100},
        TPairCase{"duplicate_services_both_holding",
                  [](TFakeGatt& g) {
                      // Both services hold the pair, and the lower service index wins.
                      g.Add(FakeUUID(1)).Add(FakeUUID(10));
                      g.Add(FakeUUID(1)).Add(FakeUUID(10));
                  },
                  FakeUUID(1), FakeUUID(10), 0x0000},
        TPairCase{"duplicate_characteristics_lower_wins",
                  [](TFakeGatt& g) {
                      auto& s = g.Add(FakeUUID(1));
                      s.Add(FakeUUID(5));
                      // Positions 1 and 2 carry the same UUID, so the answer is 0x0001 and not
                      // 0x0002.
                      s.Add(FakeUUID(10));
                      s.Add(FakeUUID(10));
                  },
                  FakeUUID(1), FakeUUID(10), 0x0001},
        TPairCase{"characteristic_299_of_300_cut_to_8_bits",
                  [](TFakeGatt& g) {
                      auto& s = g.Add(FakeUUID(1));
                      // Position 299 is 0x12B and does not fit in the low byte, of which 0x2B is
                      // left. The cut must not spill into the service byte.
                      for (uint32_t c = 0; c < 300; ++c) s.Add(FakeUUID(10000 + c));
                  },
                  FakeUUID(1), FakeUUID(10299), ServCharOf(0, 299)},
        TPairCase{"service_257_of_300_cut_to_8_bits",
                  [](TFakeGatt& g) {
                      // Position 257 is 0x101, cut to 0x01, so the result is 0x0100, the same
                      // number that service 1 gets.
                      for (uint32_t s = 0; s < 300; ++s) g.Add(FakeUUID(20000 + s)).Add(FakeUUID(7), u"", 0);
                  },
                  FakeUUID(20257), FakeUUID(7), 0x0100},
        TPairCase{"service_255_characteristic_255_is_none",
                  [](TFakeGatt& g) {
                      // Only the last service has characteristics. Position 255 in both bytes
                      // gives 0xFFFF, so a pair that does exist cannot be told from one that is
                      // not found.
                      for (uint32_t s = 0; s < 256; ++s) {
                          auto& service = g.Add(FakeUUID(30000 + s));
                          if (s == 255)
                              for (uint32_t c = 0; c < 256; ++c) service.Add(FakeUUID(40000 + c));
                      }
                  },
                  FakeUUID(30255), FakeUUID(40255), 0xFFFF}),
    [](const auto& info) { return std::string(info.param.Label); });

// No expected values are written down here: the scan is the reference, and the index has to agree
// with it on every pair tried, 7 services by 9 characteristics in each round.
TEST(GUIDsToPair, IndexMatchesScanOnEveryPairOfCrowdedTables) {
    // A fixed seed, and the output of this generator is set by the C++ standard, so a failing
    // round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        TFakeGatt gatt;
        const int services = 1 + int(random() % 40);
        for (int s = 0; s < services; ++s) {
            // With six possible UUIDs, a table of more than six services is bound to repeat some,
            // which exercises the rule that the first holder wins.
            auto& service = gatt.Add(FakeUUID(random() % 6));  // many repeated service UUIDs
            // Can be 0, so services without characteristics occur among the duplicates as well.
            const int chars = int(random() % 12);
            for (int c = 0; c < chars; ++c) service.Add(FakeUUID(100 + random() % 8));
        }
        TServiceTable table;
        table.Build(gatt.List());
        // Goes one past the UUIDs in use: service 6 and characteristic 108 are never added, so
        // misses are compared as well as hits.
        for (uint32_t s = 0; s < 7; ++s) {
            for (uint32_t c = 100; c < 109; ++c) {
                const TGUID sg = ToTGUID(FakeUUID(s)), cg = ToTGUID(FakeUUID(c));
                ASSERT_EQ(table.Find(sg, cg), ScanServChar(table.Data(), sg, cg))
                    << "round " << round << " service " << s << " characteristic " << c;
            }
        }
    }
}

}  // namespace
}  // namespace pelorin::test
