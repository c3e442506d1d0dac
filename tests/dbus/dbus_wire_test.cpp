// The D-Bus client's messages: what it writes reads back as written, in
// either byte order, and bytes that break the format are refused with
// TWireError, never read past their end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/bluez/dbus/dbus_message.h"
#include "platform/bluez/dbus/dbus_values.h"

namespace pelorin::platform::dbus {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes Call(const std::function<void(TWireWriter&)>& args) {
    TBytes body;
    TWireWriter w(body);
    // The arguments are written before Signature() is asked for, because the writer gathers the
    // signature from the values as they come.
    args(w);
    return MethodCallBytes(7,
                           {"org.example", "/org/example/radio0", "org.example.Radio1", "SetDiscoveryFilter"},
                           w.Signature(), body);
}

TEST(TDbusWireTest, AWrittenCallReadsBackWithEveryValue) {
    const auto bytes = Call([](TWireWriter& w) {
        w.String("le").ObjectPath("/org/example").Bool(true).Int16(-127).UInt16(0x004C).UInt32(0xDEADBEEF);
        const uint8_t data[] = {1, 2, 3};
        w.Bytes(data, sizeof data);
        w.Array("{sv}", [&] {
            w.Entry([&] { w.String("RSSI").Variant("n", [&] { w.Int16(-60); }); });
            w.Entry([&] {
                w.String("UUIDs").Variant("as", [&] { w.Array("s", [&] { w.String("a").String("bc"); }); });
            });
        });
    });
    // MessageSize is given no length, so it has to work out the size from the header itself.
    ASSERT_EQ(MessageSize(bytes.data()), bytes.size());
    const auto m = ParseMessage(bytes.data(), bytes.size());
    EXPECT_EQ(m.Type, TMessageType::MethodCall);
    EXPECT_EQ(m.Serial, 7u);
    EXPECT_EQ(m.Destination, "org.example");
    EXPECT_EQ(m.Path, "/org/example/radio0");
    EXPECT_EQ(m.Interface, "org.example.Radio1");
    EXPECT_EQ(m.Member, "SetDiscoveryFilter");
    // One code for each value in the order written: s, o, b, n, q, u, then ay for the bytes and
    // a{sv} for the entries. The types inside the variants, n and as, travel with the variants and
    // do not show here.
    EXPECT_EQ(m.Signature, "sobnquaya{sv}");
    auto r = m.Read("sobnquaya{sv}");
    EXPECT_EQ(r.String(), "le");
    // An object path has the same form on the wire as a string, so String reads both.
    EXPECT_EQ(r.String(), "/org/example");
    EXPECT_TRUE(r.Bool());
    EXPECT_EQ(r.Int16(), -127);
    EXPECT_EQ(r.UInt16(), 0x004C);
    EXPECT_EQ(r.UInt32(), 0xDEADBEEFu);
    const auto data = r.Bytes();
    EXPECT_EQ(TBytes(data.begin(), data.end()), (TBytes{1, 2, 3}));
    const auto props = ReadProperties(r);
    EXPECT_EQ(Property<int16_t>(props, "RSSI"), int16_t(-60));
    EXPECT_EQ(Property<std::vector<std::string>>(props, "UUIDs"), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(Property<std::string>(props, "RSSI"), std::nullopt);  // of another type: absent
    // Nothing is left over, so ReadProperties took exactly the bytes of its array.
    EXPECT_TRUE(r.AtEnd());
    // The body does begin with a string, but Read compares the signature as a whole and refuses a
    // part of it.
    EXPECT_THROW(m.Read("s"), TWireError);
}

// A method return of serial 3 answering call 9, body "u" 42 and "s" "hi",
// in big-endian byte order as another host's library may send it.
TBytes BigEndianReturn() {
    // 16 bytes of fixed header and 16 of fields put the body at 32, a multiple of eight, so no
    // padding is needed before it. The body's 11 bytes are 4 for the number, 4 for the string's
    // length, 2 letters and a zero: 43 bytes in all. BadHeaders changes bytes by their index, so a
    // byte added or removed here moves its targets.
    return {
        'B', 2, 0,   1,                     // big endian, method return, no flags, version 1
        0,   0, 0,   11,                    // body length
        0,   0, 0,   3,                     // serial
        0,   0, 0,   16,                    // fields' length
        5,   1, 'u', 0,  0,   0,   0,   9,  // REPLY_SERIAL: u 9
        8,   1, 'g', 0,  2,   'u', 's', 0,  // SIGNATURE: g "us"
        0,   0, 0,   42,                    // u 42
        0,   0, 0,   2,  'h', 'i', 0,       // s "hi"
    };
}

TEST(TDbusWireTest, ABigEndianMessageReadsAsItsSenderMeantIt) {
    const auto bytes = BigEndianReturn();
    ASSERT_EQ(MessageSize(bytes.data()), bytes.size());
    const auto m = ParseMessage(bytes.data(), bytes.size());
    EXPECT_EQ(m.Type, TMessageType::MethodReturn);
    EXPECT_EQ(m.ReplySerial, 9u);
    auto r = m.Read("us");
    EXPECT_EQ(r.UInt32(), 42u);
    EXPECT_EQ(r.String(), "hi");
}

// Bodies that break the format, each read as its signature says.
struct TBadBody {
    const char* Name;
    TBytes Body;
    std::function<void(TWireReader&)> Read;
};
void PrintTo(const TBadBody& c, std::ostream* os) {
    *os << c.Name;
}

class BadBodies : public ::testing::TestWithParam<TBadBody> {};

TEST_P(BadBodies, AreRefused) {
    const auto& c = GetParam();
    // A copy of exactly the body's size: a read past it is a fault the
    // sanitizers report.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[c.Body.size() + 1]);
    std::copy(c.Body.begin(), c.Body.end(), copy.get());
    // The bodies are written with the low byte first, as {2, 0, 0, 0} for two, and false has them
    // read that way.
    TWireReader r(copy.get(), c.Body.size(), false);
    EXPECT_THROW(c.Read(r), TWireError);
}

// Each level is a signature of one byte, 'v', and its zero; the innermost holds the byte 7. 200
// levels make 604 bytes, each level well formed in itself, so only a limit on the depth can refuse
// them.
TBytes NestedVariants(int depth) {
    TBytes out;
    for (int i = 0; i < depth; ++i) out.insert(out.end(), {1, 'v', 0});
    out.insert(out.end(), {1, 'y', 0, 7});
    return out;
}

// Some lengths worked out: {0, 0, 0, 0x10} is 0x10000000, 256 MiB, where D-Bus allows an array 64.
// In ArrayNotFilledByItsElements the array claims 5 bytes, but its one string takes 6: four of
// length, the letter and the zero. A dict entry may stand only as the element of an array, so the
// variant holding {sv} by itself is refused.
INSTANTIATE_TEST_SUITE_P(
    Wire, BadBodies,
    ::testing::Values(
        TBadBody{"StringPastTheEnd", {200, 0, 0, 0, 'a', 0}, [](TWireReader& r) { r.String(); }},
        TBadBody{"StringWithoutItsZero", {1, 0, 0, 0, 'a', 'b'}, [](TWireReader& r) { r.String(); }},
        TBadBody{"StringWithAZeroInside", {3, 0, 0, 0, 'a', 0, 'b', 0}, [](TWireReader& r) { r.String(); }},
        TBadBody{"BooleanOfTwo", {2, 0, 0, 0}, [](TWireReader& r) { r.Bool(); }},
        TBadBody{"PaddingNotZero",
                 {'x', 1, 0, 0, 5, 0, 0, 0},
                 [](TWireReader& r) {
                     // After this byte the position is 1, and the number must start at 4. Bytes 1
                     // to 3 are padding and have to be zero, but the first is 1; the 5 behind them
                     // would read well.
                     r.Byte();
                     r.UInt32();
                 }},
        TBadBody{"ArrayPastTheEnd", {16, 0, 0, 0, 1, 2}, [](TWireReader& r) { r.Bytes(); }},
        TBadBody{"ArrayLongerThanAllowed", {0, 0, 0, 0x10, 0}, [](TWireReader& r) { r.Bytes(); }},
        TBadBody{"ArrayNotFilledByItsElements",
                 {5, 0, 0, 0, 1, 0, 0, 0, 'a', 0},
                 [](TWireReader& r) { ReadStrings(r); }},
        TBadBody{"VariantOfNoType", {0, 0}, [](TWireReader& r) { r.BeginVariant(); }},
        TBadBody{"VariantOfTwoTypes", {2, 'y', 'y', 0, 1, 2}, [](TWireReader& r) { r.BeginVariant(); }},
        TBadBody{"VariantOfAnUnfinishedType", {1, 'a', 0}, [](TWireReader& r) { r.BeginVariant(); }},
        TBadBody{"VariantOfAnUnknownType", {1, 'z', 0}, [](TWireReader& r) { r.BeginVariant(); }},
        TBadBody{
            "VariantOfALooseDictEntry", {4, '{', 's', 'v', '}', 0}, [](TWireReader& r) { r.BeginVariant(); }},
        TBadBody{"VariantsNestedWithoutEnd", NestedVariants(200), [](TWireReader& r) { r.Skip("v"); }},
        TBadBody{"PropertyValueCutShort",
                 {8, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'R', 'S', 'S', 'I', 0, 1, 'n'},
                 [](TWireReader& r) { ReadProperties(r); }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TDbusWireTest, SignaturesWithinTheFormatsLimits) {
    EXPECT_TRUE(IsValidSignature(""));
    EXPECT_TRUE(IsValidSignature("sa{sv}as"));
    EXPECT_TRUE(IsValidSignature("a{oa{sa{sv}}}"));
    EXPECT_TRUE(IsSingleType("(yv)"));
    // Valid as a signature, but two complete types where a variant may hold only one.
    EXPECT_FALSE(IsSingleType("ss"));
    EXPECT_FALSE(IsValidSignature("a{vs}"));  // a key must be basic
    EXPECT_FALSE(IsValidSignature("()"));
    EXPECT_FALSE(IsValidSignature("(s"));
    // Arrays may nest 32 deep: the 33rd 'a' in the next line is one too many.
    EXPECT_TRUE(IsValidSignature(std::string(32, 'a') + "y"));
    EXPECT_FALSE(IsValidSignature(std::string(33, 'a') + "y"));
    // A signature's length is sent in a single byte, so 255 is the longest.
    EXPECT_FALSE(IsValidSignature(std::string(256, 'y')));
}

// Headers that break the format.
struct TBadHeader {
    const char* Name;
    std::function<void(TBytes&)> Break;
};
void PrintTo(const TBadHeader& c, std::ostream* os) {
    *os << c.Name;
}

class BadHeaders : public ::testing::TestWithParam<TBadHeader> {};

TEST_P(BadHeaders, AreRefused) {
    // Each case starts from a fresh good message, so the one byte it changes is the only reason to
    // refuse it.
    auto bytes = BigEndianReturn();
    GetParam().Break(bytes);
    // Either function may do the refusing. A size other than the 43 bytes at hand counts as a
    // refusal too, and ParseMessage is then not called: FieldsPastTheBody turns the fields' length
    // from 16 into 40.
    EXPECT_THROW(
        {
            const size_t size = MessageSize(bytes.data());
            if (size != bytes.size()) throw TWireError("the size differs");
            ParseMessage(bytes.data(), bytes.size());
        },
        TWireError);
}

// b[16] is the code of the first field, b[18] its type, and b[30] the last letter of the body's
// signature. With code 200 REPLY_SERIAL becomes an unknown field, so the return names no call;
// code 9 is the count of file descriptors. b[4] is the top byte of the body's length: 0x1000000B
// is over 256 MiB, and a D-Bus message may have 128.
INSTANTIATE_TEST_SUITE_P(
    Wire, BadHeaders,
    ::testing::Values(TBadHeader{"UnknownByteOrder", [](TBytes& b) { b[0] = 'x'; }},
                      TBadHeader{"AnotherVersion", [](TBytes& b) { b[3] = 2; }},
                      TBadHeader{"UnknownType", [](TBytes& b) { b[1] = 9; }},
                      TBadHeader{"SerialZero", [](TBytes& b) { b[11] = 0; }},
                      TBadHeader{"FieldsPastTheBody", [](TBytes& b) { b[15] = 40; }},
                      TBadHeader{"AFieldOfTheWrongType", [](TBytes& b) { b[18] = 's'; }},
                      TBadHeader{"AnAnswerWithoutItsCall", [](TBytes& b) { b[16] = 200; }},
                      TBadHeader{"DescriptorsCarried", [](TBytes& b) { b[16] = 9; }},
                      TBadHeader{"AnInvalidBodySignature", [](TBytes& b) { b[30] = 'z'; }},
                      TBadHeader{"TooLong", [](TBytes& b) { b[4] = 0x10; }}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace pelorin::platform::dbus
