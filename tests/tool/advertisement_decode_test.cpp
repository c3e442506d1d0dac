// Decoding of advertisements: a table of AD structures and beacon frames,
// well-formed and broken, and what the tool shows for them. Every decode
// reads a heap copy of exactly the bytes, so that a read past them is caught
// by the sanitizer builds.
#include "advertisement_decode.h"

#include <gtest/gtest.h>

#include <memory>

namespace pelorin::tool {
namespace {

using TBytes = std::vector<uint8_t>;

// Decodes from a buffer of exactly data.size() bytes.
TDecodedAdvertisement DecodeExact(const TBytes& data, uint64_t scan_response_at) {
    // The block is exactly as long as the data, with no spare capacity behind it as a vector may
    // have, so the byte after the last one is outside the allocation. For the empty case the array
    // has zero length and the first byte read is already out of bounds.
    auto copy = std::make_unique<uint8_t[]>(data.size());
    std::copy(data.begin(), data.end(), copy.get());
    // The buffer is freed when this function returns while the result lives on in the test, so the
    // decoded items have to own their texts and fields. An item still pointing into the input
    // would be a use after free.
    return DecodeAdvertisement(std::span<const uint8_t>(copy.get(), data.size()), scan_response_at);
}

// Joins the items' texts in decoding order, so that one string comparison checks their number,
// order and wording together. No items give "", which is what the case "nothing" expects.
std::string Texts(const TDecodedAdvertisement& d) {
    std::string out;
    // The separator goes in front of an item when something has already been written. Flags
    // followed by a name become "flags ... | name ...", with no separator at either end.
    for (const auto& i : d.items) out += (out.empty() ? "" : " | ") + i.text;
    return out;
}

// Glues byte runs together in the order given. Each inner brace list in a call becomes a TBytes of
// its own, so raw octets and the results of Ad, Text or Mfr can be mixed in one list.
TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An AD structure of `type` holding `value`.
TBytes Ad(uint8_t type, const TBytes& value) {
    // The length octet counts the type octet and the value, but not itself: Ad(0x09, Text("Pelo"))
    // gives 05 09 and the four letters. The value may hold at most 254 bytes; with 255 the sum is
    // 256, which wraps to a length of 0 and would read as padding.
    return Concat({{uint8_t(value.size() + 1), type}, value});
}

TBytes Text(const char* s) {
    // Takes the characters without the terminating zero. With it, a name would gain a control
    // character, and the URL cases, where code 0x00 stands for ".com/", would expand it.
    return TBytes(s, s + std::char_traits<char>::length(s));
}

// The manufacturer payload after the company id, 23 bytes: 02 15, a UUID of 16 bytes, major 00 01,
// minor 00 2A (42) and the power C5, which is 197 - 256 = -59 as a signed byte. Major and minor
// are big-endian, unlike the company id in front. The cases that drop or add one byte show that
// the length must match exactly.
const TBytes IBeaconBody = {0x02, 0x15, 0xD1, 0xA6, 0xF9, 0xE2, 0x3B, 0x4C, 0x4D, 0x5E, 0x8F, 0x60,
                            0x71, 0x82, 0x93, 0xA4, 0xB5, 0xC6, 0x00, 0x01, 0x00, 0x2A, 0xC5};
// The ten bytes of the UID namespace. The expected texts print them as hex in the same order,
// without spaces.
const TBytes Namespace = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
// The six bytes of the UID instance, which follow the namespace directly in the frame.
const TBytes Instance = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Builds manufacturer data, type 0xFF, with the company id in front.
TBytes Mfr(uint16_t company, const TBytes& payload) {
    // The company id goes out low byte first, so 0x004C becomes 4C 00. An empty payload still
    // leaves the two id bytes, which decodes as "no bytes" and not as malformed.
    return Ad(0xFF, Concat({{uint8_t(company), uint8_t(company >> 8)}, payload}));
}
// Wraps a beacon frame as 16-bit service data, type 0x16. AA FE is the UUID FEAA, low byte first,
// and the first byte of `frame` selects the kind of frame: 0x00 UID, 0x10 URL, 0x20 TLM, 0x30 EID.
// An empty frame leaves just the UUID, which is malformed.
TBytes Eddystone(const TBytes& frame) {
    return Ad(0x16, Concat({{0xAA, 0xFE}, frame}));
}

// One row of the table. The members with defaults come last, so that a well-formed advertisement
// needs just the first three; a row that gives `scan_response_at` has to spell out `malformed` as
// well.
struct TAdCase {
    // Also the source of the test's name: the generator at the end of the table replaces what is
    // not a letter or digit by an underscore. Two rows therefore need names that still differ
    // after that, or GoogleTest rejects the suite.
    const char* what;
    TBytes data;
    const char* texts;  // the items' texts, joined by " | "
    bool malformed = false;
    // An offset into `data`, where the second walk begins. 0 means that the bytes are a scan
    // response from the start.
    uint64_t scan_response_at = UINT64_MAX;  // the end: no scan response
};

// Both TEST_P bodies below run once for each row, so a new row gets the exact comparison and, if
// it is well-formed and has no scan response, the cutting test too.
class AdvertisementDecodeTest : public testing::TestWithParam<TAdCase> {};

// Checks the three views of one result against each other: the texts, the malformed flag of the
// object and of its JSON, and one JSON structure for each item. A malformed piece also counts as
// an item, since its text is part of the expected string.
TEST_P(AdvertisementDecodeTest, ShowsTheStructures) {
    const auto& c = GetParam();
    const auto d = DecodeExact(c.data, c.scan_response_at);
    EXPECT_EQ(Texts(d), c.texts);
    EXPECT_EQ(d.Malformed(), c.malformed);
    EXPECT_EQ(d.Json()["malformed"], c.malformed);
    EXPECT_EQ(d.Json()["structures"].size(), d.items.size());
}

// Every prefix of a well-formed advertisement decodes, and one that cuts a
// structure short is malformed.
TEST_P(AdvertisementDecodeTest, EveryPrefixDecodesAndACutIsMalformed) {
    // Rows that are already malformed say nothing about what a cut does, and rows with a scan
    // response would need their offset moved with the cut. Both kinds return early and pass here
    // without a check.
    const auto& c = GetParam();
    if (c.malformed || c.scan_response_at != UINT64_MAX) return;
    // boundary[n] tells whether a cut after n bytes falls between structures. It has one entry
    // more than there are bytes, because the end of the data is a boundary too. For 02 01 06 the
    // entries 0 and 3 become true, and the cuts after 1 and 2 bytes have to be malformed.
    std::vector<bool> boundary(c.data.size() + 1, false);
    boundary[0] = true;
    // A second, minimal walk over the length octets, independent of the decoder under test. The
    // step is in the body, as it depends on the octet read.
    for (size_t pos = 0; pos < c.data.size();) {
        if (c.data[pos] == 0) {  // padding from here on: any cut of it is fine
            // Filling to the end covers the cut just before the first zero as well, since `pos` is
            // the end of the last structure.
            std::fill(boundary.begin() + pos, boundary.end(), true);
            break;
        }
        // One for the length octet itself plus the bytes it counts: at a length of 2 the next
        // structure starts 3 bytes on.
        pos += c.data[pos] + 1;
        // Keeps a row whose last length points past the end, but which is not marked malformed,
        // from writing outside `boundary`.
        if (pos <= c.data.size()) boundary[pos] = true;
    }
    // Stops before the full size, which ShowsTheStructures decodes. n = 0 is the empty prefix, a
    // boundary.
    for (size_t n = 0; n < c.data.size(); ++n) {
        const TBytes prefix(c.data.begin(), c.data.begin() + n);
        const auto d = DecodeExact(prefix, UINT64_MAX);
        // A cut on a boundary is decoded all the same, so an overread there is still caught; what
        // it yields is left unchecked.
        if (!boundary[n]) {
            EXPECT_TRUE(d.Malformed()) << "cut after " << n << " bytes: " << Texts(d);
        }
    }
}

// Worked values behind the expected texts: tx power F4 is 244 - 256 = -12. TLM 0B B8 is 3000 mV,
// 17 80 is 23 + 128/256 = 23.50 °C, FF 80 is -128/256 = -0.50, 00 00 04 D2 is 1234 and 00 00 8C A1
// is 36001 tenths of a second. A temperature of 80 00 and a battery of 00 00 mean not reported. In
// names, each byte that is no valid UTF-8 and each control character turns into EF BF BD, so a
// character cut after two bytes gives two of them.
INSTANTIATE_TEST_SUITE_P(
    Frames, AdvertisementDecodeTest,
    testing::Values(
        TAdCase{"nothing", {}, ""},
        TAdCase{"flags", {0x02, 0x01, 0x06}, "flags 06: general discoverable, no BR/EDR"},
        TAdCase{"flags, every bit",
                {0x02, 0x01, 0x1F},
                "flags 1F: limited discoverable, general discoverable, no BR/EDR, BR/EDR controller, BR/EDR "
                "host"},
        TAdCase{"flags without a byte", {0x01, 0x01}, "flags: malformed", true},
        TAdCase{"flags of two bytes", {0x03, 0x01, 0x06, 0x00}, "flags: malformed (06 00)", true},
        TAdCase{"tx power", {0x02, 0x0A, 0xF4}, "tx power -12 dBm"},
        TAdCase{"tx power without a byte", {0x01, 0x0A}, "tx power: malformed", true},
        TAdCase{"complete name", Ad(0x09, Text("Pelo")), "name \"Pelo\""},
        TAdCase{"short name", Ad(0x08, Text("Pel")), "short name \"Pel\""},
        TAdCase{"name with a bad byte and a control character", Ad(0x09, {'A', 0xFF, 0x07, 0xC3, 0xA9}),
                "name \"A\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9\""},
        TAdCase{"name cut inside a character", Ad(0x09, {'A', 0xE2, 0x82}),
                "name \"A\xEF\xBF\xBD\xEF\xBF\xBD\""},
        TAdCase{"16-bit services", Ad(0x03, {0x0D, 0x18, 0x0F, 0x18}),
                "services 180D Heart Rate, 180F Battery Service"},
        TAdCase{"a member's 16-bit service", Ad(0x03, {0xAA, 0xFE}), "services FEAA Google LLC"},
        TAdCase{"16-bit service without a name", Ad(0x02, {0x34, 0x12}), "services (incomplete) 1234"},
        TAdCase{"16-bit services cut short", Ad(0x02, {0x0D, 0x18, 0x0F}),
                "services (incomplete) 180D Heart Rate; malformed: a UUID cut short", true},
        TAdCase{"empty service list", {0x01, 0x03}, "services none"},
        TAdCase{"32-bit service", Ad(0x05, {0x78, 0x56, 0x34, 0x12}),
                "services 12345678-0000-1000-8000-00805F9B34FB"},
        TAdCase{"128-bit service",
                Ad(0x07, {0x30, 0x7B, 0x8A, 0x4E, 0x0C, 0x6D, 0x21, 0x9F, 0x8E, 0x4B, 0x3D, 0x7C, 0x01, 0x00,
                          0x1E, 0x5A}),
                "services 5A1E0001-7C3D-4B8E-9F21-6D0C4E8A7B30"},
        TAdCase{"128-bit service cut short", Ad(0x06, {0x30, 0x7B, 0x8A}),
                "services (incomplete) none; malformed: a UUID cut short", true},
        TAdCase{"service data", Ad(0x16, {0x09, 0x18, 0x6E, 0x01}),
                "service data 1809 Health Thermometer: 6E 01"},
        TAdCase{"service data without bytes", Ad(0x16, {0x0F, 0x18}),
                "service data 180F Battery Service: no bytes"},
        TAdCase{"service data without its UUID", Ad(0x16, {0x09}), "service data: malformed (09)", true},
        TAdCase{"32-bit service data", Ad(0x20, {0x78, 0x56, 0x34, 0x12, 0x01}),
                "service data 12345678-0000-1000-8000-00805F9B34FB: 01"},
        TAdCase{"128-bit service data cut short",
                Ad(0x21, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
                "service data: malformed (01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F)", true},
        TAdCase{"manufacturer data of an unknown company", Mfr(0x1234, {0x01, 0x02}), "mfr 1234: 01 02"},
        TAdCase{"manufacturer data of a known company", Mfr(0x0006, {0x01}), "mfr 0006 Microsoft: 01"},
        TAdCase{"manufacturer data without bytes", Mfr(0x0059, {}),
                "mfr 0059 Nordic Semiconductor ASA: no bytes"},
        TAdCase{"manufacturer data without a company", Ad(0xFF, {0x4C}), "manufacturer data: malformed (4C)",
                true},
        TAdCase{"Apple data that is no iBeacon", Mfr(0x004C, {0x10, 0x05, 0x01}),
                "mfr 004C Apple, Inc.: 10 05 01"},
        TAdCase{"iBeacon", Concat({{0x02, 0x01, 0x06}, Mfr(0x004C, IBeaconBody)}),
                "flags 06: general discoverable, no BR/EDR | mfr 004C Apple, Inc.\n"
                "iBeacon D1A6F9E2-3B4C-4D5E-8F60-718293A4B5C6 major 1 minor 42, -59 dBm at 1 m"},
        TAdCase{"iBeacon cut short", Mfr(0x004C, TBytes(IBeaconBody.begin(), IBeaconBody.end() - 1)),
                "mfr 004C Apple, Inc.: 02 15 D1 A6 F9 E2 3B 4C 4D 5E 8F 60 71 82 93 A4 B5 C6 00 01 00 2A\n"
                "iBeacon: malformed (02 15 D1 A6 F9 E2 3B 4C 4D 5E 8F 60 71 82 93 A4 B5 C6 00 01 00 2A)",
                true},
        TAdCase{
            "iBeacon with a byte too many", Mfr(0x004C, Concat({IBeaconBody, {0x00}})),
            "mfr 004C Apple, Inc.: 02 15 D1 A6 F9 E2 3B 4C 4D 5E 8F 60 71 82 93 A4 B5 C6 00 01 00 2A C5 00\n"
            "iBeacon: malformed (02 15 D1 A6 F9 E2 3B 4C 4D 5E 8F 60 71 82 93 A4 B5 C6 00 01 00 2A C5 00)",
            true},
        TAdCase{"an iBeacon layout of another company", Mfr(0x0059, {0x02, 0x15, 0x00}),
                "mfr 0059 Nordic Semiconductor ASA: 02 15 00"},
        TAdCase{"Eddystone UID", Eddystone(Concat({{0x00, 0xEC}, Namespace, Instance})),
                "service data FEAA Google LLC\n"
                "Eddystone UID namespace 00112233445566778899 instance AABBCCDDEEFF, -20 dBm at 0 m"},
        TAdCase{"Eddystone UID with its reserved bytes",
                Eddystone(Concat({{0x00, 0x00}, Namespace, Instance, {0, 0}})),
                "service data FEAA Google LLC\n"
                "Eddystone UID namespace 00112233445566778899 instance AABBCCDDEEFF, 0 dBm at 0 m"},
        TAdCase{"Eddystone UID cut short", Eddystone(Concat({{0x00, 0xEC}, Namespace, {0xAA}})),
                "service data FEAA Google LLC: 00 EC 00 11 22 33 44 55 66 77 88 99 AA\n"
                "Eddystone UID: malformed (00 EC 00 11 22 33 44 55 66 77 88 99 AA)",
                true},
        TAdCase{"Eddystone URL with expansions",
                Eddystone(Concat({{0x10, 0xEB, 0x03}, Text("example"), {0x00}, Text("pelorin")})),
                "service data FEAA Google LLC\nEddystone URL https://example.com/pelorin, -21 dBm at 0 m"},
        TAdCase{
            "Eddystone URL of every scheme and expansion",
            Concat({Eddystone(Concat({{0x10, 0x00, 0x00}, Text("a"), {0x07}})),
                    Eddystone(Concat({{0x10, 0x00, 0x01}, Text("b"), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}})),
                    Eddystone({0x10, 0x00, 0x02, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D}),
                    Eddystone({0x10, 0x00, 0x03})}),
            "service data FEAA Google LLC\nEddystone URL http://www.a.com, 0 dBm at 0 m | "
            "service data FEAA Google LLC\nEddystone URL https://www.b.org/.edu/.net/.info/.biz/.gov/, 0 dBm "
            "at 0 m | service data FEAA Google LLC\nEddystone URL http://.org.edu.net.info.biz.gov, 0 dBm at "
            "0 m | "
            "service data FEAA Google LLC\nEddystone URL https://, 0 dBm at 0 m"},
        TAdCase{"Eddystone URL with a reserved code", Eddystone({0x10, 0x00, 0x03, 'a', 0x0E}),
                "service data FEAA Google LLC: 10 00 03 61 0E\nEddystone URL: malformed (10 00 03 61 0E)",
                true},
        TAdCase{"Eddystone URL with a byte past ASCII", Eddystone({0x10, 0x00, 0x03, 0x80}),
                "service data FEAA Google LLC: 10 00 03 80\nEddystone URL: malformed (10 00 03 80)", true},
        TAdCase{"Eddystone URL of an unknown scheme", Eddystone({0x10, 0x00, 0x04, 'a'}),
                "service data FEAA Google LLC: 10 00 04 61\nEddystone URL: malformed (10 00 04 61)", true},
        TAdCase{"Eddystone URL without a scheme", Eddystone({0x10, 0x00}),
                "service data FEAA Google LLC: 10 00\nEddystone URL: malformed (10 00)", true},
        TAdCase{
            "Eddystone TLM",
            Eddystone({0x20, 0x00, 0x0B, 0xB8, 0x17, 0x80, 0x00, 0x00, 0x04, 0xD2, 0x00, 0x00, 0x8C, 0xA1}),
            "service data FEAA Google LLC\n"
            "Eddystone TLM 3000 mV, 23.50 °C, 1234 advertisements, up 3600.1 s"},
        TAdCase{
            "Eddystone TLM below zero, large counts",
            Eddystone({0x20, 0x00, 0x0B, 0xB8, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            "service data FEAA Google LLC\n"
            "Eddystone TLM 3000 mV, -0.50 °C, 4294967295 advertisements, up 429496729.5 s"},
        TAdCase{
            "Eddystone TLM without battery and temperature",
            Eddystone({0x20, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}),
            "service data FEAA Google LLC\n"
            "Eddystone TLM battery not reported, temperature not reported, 1 advertisements, up 0.0 s"},
        TAdCase{"Eddystone TLM cut short",
                Eddystone({0x20, 0x00, 0x0B, 0xB8, 0x17, 0x80, 0x00, 0x00, 0x04, 0xD2, 0x00, 0x00, 0x8C}),
                "service data FEAA Google LLC: 20 00 0B B8 17 80 00 00 04 D2 00 00 8C\n"
                "Eddystone TLM: malformed (20 00 0B B8 17 80 00 00 04 D2 00 00 8C)",
                true},
        TAdCase{"Eddystone TLM of an unknown version", Eddystone({0x20, 0x02, 0x00}),
                "service data FEAA Google LLC: 20 02 00\nEddystone TLM: malformed (20 02 00)", true},
        TAdCase{"Eddystone TLM without a version", Eddystone({0x20}),
                "service data FEAA Google LLC: 20\nEddystone TLM: malformed (20)", true},
        TAdCase{"Eddystone TLM, encrypted",
                Eddystone({0x20, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xAB, 0xCD, 0x12, 0x34}),
                "service data FEAA Google LLC\nEddystone TLM (encrypted) 0102030405060708090A0B0C"},
        TAdCase{"Eddystone EID", Eddystone({0x30, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8}),
                "service data FEAA Google LLC\nEddystone EID 0102030405060708, -16 dBm at 0 m"},
        TAdCase{"Eddystone EID cut short", Eddystone({0x30, 0xF0, 1, 2, 3, 4, 5, 6, 7}),
                "service data FEAA Google LLC: 30 F0 01 02 03 04 05 06 07\n"
                "Eddystone EID: malformed (30 F0 01 02 03 04 05 06 07)",
                true},
        TAdCase{"Eddystone frame of an unknown type", Eddystone({0x40, 0x00, 0x01}),
                "service data FEAA Google LLC\nEddystone frame 40: 00 01"},
        TAdCase{"Eddystone without a frame", Eddystone({}),
                "service data FEAA Google LLC: no bytes\nEddystone: malformed", true},
        TAdCase{"other known type", Ad(0x19, {0x41, 0x03}), "appearance: 41 03"},
        TAdCase{"unknown type", Ad(0x42, {0x00}), "type 42: 00"},
        TAdCase{"unknown type without bytes", {0x01, 0x42}, "type 42: no bytes"},
        // The walk itself.
        TAdCase{"a length past the end",
                {0x02, 0x01, 0x06, 0x05, 0x09, 'a'},
                "flags 06: general discoverable, no BR/EDR | a length of 5 with 2 bytes left: malformed (05 "
                "09 61)",
                true},
        TAdCase{"a length octet at the very end",
                {0x02, 0x01, 0x06, 0x01},
                "flags 06: general discoverable, no BR/EDR | a length of 1 with 0 bytes left: malformed (01)",
                true},
        TAdCase{"a length of 255 with few bytes",
                {0xFF, 0xFF, 0x4C},
                "a length of 255 with 2 bytes left: malformed (FF FF 4C)",
                true},
        TAdCase{"zero padding",
                {0x02, 0x01, 0x06, 0x00, 0x00, 0x00},
                "flags 06: general discoverable, no BR/EDR"},
        TAdCase{
            "bytes after a zero length",
            {0x02, 0x01, 0x06, 0x00, 0x02, 0x01, 0x06},
            "flags 06: general discoverable, no BR/EDR | bytes after a zero length: malformed (00 02 01 06)",
            true},
        // Advertisement and scan response, each walked on its own.
        TAdCase{"a scan response", Concat({{0x02, 0x01, 0x06}, Ad(0x09, Text("hi"))}),
                "flags 06: general discoverable, no BR/EDR | name \"hi\"", false, 3},
        TAdCase{"a padded advertisement before its scan response",
                Concat({{0x02, 0x01, 0x06, 0x00, 0x00}, Ad(0x09, Text("hi"))}),
                "flags 06: general discoverable, no BR/EDR | name \"hi\"", false, 5},
        TAdCase{"a structure across the start of the scan response",
                Concat({{0x05, 0x09, 'a', 'b'}, Ad(0x09, Text("c"))}),
                "a length of 5 with 3 bytes left: malformed (05 09 61 62) | name \"c\"", true, 4},
        TAdCase{"only a scan response", Ad(0x09, Text("c")), "name \"c\"", false, 0}),
    [](const auto& info) {
        // GoogleTest accepts letters, digits and underscores in a parameter name, so "flags, every
        // bit" becomes "flags__every_bit".
        std::string name = info.param.what;
        // The cast to unsigned char matters where char is signed: std::isalnum is undefined for
        // negative values other than EOF.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Checks the item members and JSON fields that the joined texts can't show. The flags take 3
// bytes, so the name begins at offset 3, exactly where the scan response does; the offset counts
// from the start of the whole data, not of the scan response.
TEST(AdvertisementDecode, MarksWhatTheScanResponseHolds) {
    const auto d = DecodeExact(Concat({{0x02, 0x01, 0x06}, Ad(0x09, Text("hi"))}), 3);
    // ASSERT ends the test here if the count is wrong, before the lines below index the items.
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_FALSE(d.items[0].scan_response);
    EXPECT_TRUE(d.items[1].scan_response);
    EXPECT_EQ(d.items[1].offset, 3u);
    EXPECT_EQ(d.items[1].fields["offset"], 3);
    EXPECT_EQ(d.items[1].fields["scan_response"], true);
}

TEST(AdvertisementDecode, TakesA255BytePayload) {
    // One structure of the largest length: a type and 254 bytes.
    TBytes data = {0xFF, 0xFF, 0x4C, 0x00};
    // 256 bytes in all: the length octet and the 255 it counts, of which 4 are already there.
    data.resize(256, 0xA5);
    const auto d = DecodeExact(data, UINT64_MAX);
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_FALSE(d.Malformed());
    EXPECT_EQ(d.items[0].fields["company_id"], 0x004C);
    // Of the 255 bytes counted, one is the type and two are the company id, which leaves 252. As
    // hex each takes two digits and all but the last a space: 252 * 3 - 1 = 755 characters.
    EXPECT_EQ(d.items[0].fields["data"].get<std::string>().size(), 252u * 3 - 1);
    // Now the length still says 255 but just 254 bytes follow it, so the structure runs past the
    // end.
    data.pop_back();
    EXPECT_TRUE(DecodeExact(data, UINT64_MAX).Malformed()) << "one byte short";
}

// Pins the JSON keys and value types that scripts read, which may change independently of the
// texts. Numbers stay numbers here, without the units of the text.
TEST(AdvertisementDecode, CarriesTheFieldsForScripts) {
    // `auto` copies the element, so it outlives the temporary JSON document it is taken from.
    const auto beacon = DecodeExact(Mfr(0x004C, IBeaconBody), UINT64_MAX).Json()["structures"][0];
    EXPECT_EQ(beacon["kind"], "manufacturer_data");
    EXPECT_EQ(beacon["type"], 0xFF);
    EXPECT_EQ(beacon["company"], "Apple, Inc.");
    EXPECT_EQ(beacon["ibeacon"]["uuid"], "D1A6F9E2-3B4C-4D5E-8F60-718293A4B5C6");
    EXPECT_EQ(beacon["ibeacon"]["major"], 1);
    EXPECT_EQ(beacon["ibeacon"]["minor"], 42);
    EXPECT_EQ(beacon["ibeacon"]["measured_power_dbm"], -59);

    const auto tlm =
        DecodeExact(
            Eddystone({0x20, 0x00, 0x0B, 0xB8, 0x17, 0x80, 0x00, 0x00, 0x04, 0xD2, 0x00, 0x00, 0x8C, 0xA0}),
            UINT64_MAX)
            .Json()["structures"][0];
    EXPECT_EQ(tlm["service"]["short"], "FEAA");
    EXPECT_EQ(tlm["eddystone"]["kind"], "tlm");
    EXPECT_EQ(tlm["eddystone"]["battery_mv"], 3000);
    // 17 80 is 0x1780 / 256 = 23.5, which a double holds exactly.
    EXPECT_DOUBLE_EQ(tlm["eddystone"]["temperature_c"].get<double>(), 23.5);
    EXPECT_EQ(tlm["eddystone"]["advertisements"], 1234);
    // Kept as an integer in tenths of a second: 00 00 8C A0 is 36000, which is 3600.0 s.
    EXPECT_EQ(tlm["eddystone"]["uptime_tenths_s"], 36000);

    const auto services = DecodeExact(Ad(0x03, {0x0D, 0x18}), UINT64_MAX).Json()["structures"][0];
    // The field carries the UUID in its full 128-bit form, while the text of the same structure
    // shows the short 180D.
    EXPECT_EQ(services["uuids"][0]["uuid"], "0000180D-0000-1000-8000-00805F9B34FB");
    EXPECT_EQ(services["uuids"][0]["name"], "Heart Rate");
    // The raw value in the order of the wire, low byte first, so it reads 0D 18 and not 18 0D.
    EXPECT_EQ(services["hex"], "0D 18");
}

// Feeds 5000 generated inputs to the decoder. What they decode to is not compared; the sanitizers
// watch the reads, and the JSON dump checks the texts.
TEST(AdvertisementDecode, RandomBytesNeverCrashOrReadPast) {
    // A fixed start value makes each run produce the same inputs, so a failing round can be
    // repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by
        // definition. The result is the top byte, because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1664525u + 1013904223u;
        return uint8_t(seed >> 24);
    };
    for (int round = 0; round < 5000; ++round) {
        // 0 to 79 bytes, so empty input comes up too.
        TBytes data(next() % 80);
        for (auto& b : data) b = next();
        // Lengths that mostly fit, so that the decoders behind the walk are reached.
        if (!data.empty() && round % 2 == 0) data[0] = uint8_t(data.size() - 1);
        // Makes a single service data structure for FEAA with random bytes as its frame. A round
        // divisible by 4 is even too, so the length octet already fits the data. More than 4 bytes
        // are needed so that at least one frame byte, the kind, is left after the UUID.
        if (data.size() > 4 && round % 4 == 0) {
            data[1] = 0x16;
            data[2] = 0xAA;
            data[3] = 0xFE;
        }
        // The start of the scan response is 0 to 99, so it may fall inside a structure or lie past
        // the end of the data, and the decoder has to cope with both.
        const auto d = DecodeExact(data, next() % 100);
        // In strict mode dump throws on a string that is not valid UTF-8. This therefore checks
        // that arbitrary name bytes were replaced before they reached the JSON.
        EXPECT_NO_THROW((void)d.Json().dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    }
}

// The lookups behind the names in the decoded texts. A number that isn't known gives an empty
// string, which is why those texts show the bare number, as in "mfr 1234: 01 02".
TEST(CompanyNames, KnowTheCommonOnes) {
    EXPECT_EQ(CompanyName(0x004C), "Apple, Inc.");
    EXPECT_EQ(CompanyName(0x0006), "Microsoft");
    EXPECT_EQ(CompanyName(0x0059), "Nordic Semiconductor ASA");
    EXPECT_EQ(CompanyName(0x1234), "");
    EXPECT_EQ(Uuid16Name(0x180D), "Heart Rate");
    // One lookup serves services, characteristics and the UUIDs of member companies alike: 180D,
    // 2A19 and FEAA.
    EXPECT_EQ(Uuid16Name(0x2A19), "Battery Level");
    EXPECT_EQ(Uuid16Name(0xFEAA), "Google LLC");
    EXPECT_EQ(Uuid16Name(0x1234), "");
}

}  // namespace
}  // namespace pelorin::tool
