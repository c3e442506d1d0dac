// World files: a bad file is refused with its line and field and leaves the
// world empty; a good one builds the world, and its behaviour over time
// (streams, generators, link scripts, faults, late names) plays through the
// library as a host sees it.
#include "platform/sim/world_file.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pelorin64.h"
#include "platform/sim/world_driver.h"
#include "support/sim_fixture.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Puts the peripherals' text into the array unchanged, so a caller may pass nothing, one object or
// several separated by commas. The wrapper adds no line break, which matters to the cases that
// expect a line number: just the breaks in the caller's text count.
std::string World(const std::string& peripherals, const std::string& version = "1.0") {
    return R"({"format": "pelorin-world", "version": ")" + version + R"(", "peripherals": [)" + peripherals +
           "]}";
}

// One peripheral with one service holding `characteristic`.
std::string OneCharacteristic(const std::string& characteristic, const std::string& extra = "") {
    // The extra text lands inside the peripheral object right after rssi, so it must bring its own
    // leading comma, as in , "link": [...]. The characteristic text may be empty or hold several
    // objects. Peripheral and service are both at position 0, which the tests below rely on.
    return World(R"({"address": "A1:B2:C3:D4:E5:F6", "name": "Alpha", "rssi": -40)" + extra +
                 R"(, "services": [{"uuid": "180D", "characteristics": [)" + characteristic + "]}]}");
}

// Uses the result of SetRssi as a probe: 1 when the peripheral exists, 0 when it does not. If
// peripheral 0 does exist, the probe also changes its signal strength to -1.
bool WorldIsEmpty() {
    return PelorinSim_SetRssi(0, -1) == 0;
}

// One refused file: the text to load, the result code expected and a piece of the error message.
// The piece usually names the field, and the line where the case is about that.
struct TBadFile {
    const char* Name;
    std::string Text;
    int Code;
    const char* Message;  // a part of PelorinSim_LastError
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name;
// without it a failure would show the parameter as raw bytes.
void PrintTo(const TBadFile& c, std::ostream* os) {
    *os << c.Name;
}

// Passes TestWithParam in as the fixture's base, which gives the simulator fixture GetParam.
class WorldFile : public TSimFixtureWith<::testing::TestWithParam<TBadFile>> {};

// Runs once per entry of the table below and checks the code, the message and the emptied world
// together.
TEST_P(WorldFile, IsRefusedWithLineAndFieldAndLeavesTheWorldEmpty) {
    const auto& c = GetParam();
    // Puts something into the world first. Otherwise the check at the end would also pass for a
    // loader that refuses the file but keeps the old world. The result must be 0, since
    // WorldIsEmpty probes that number.
    ASSERT_EQ(PelorinSim_AddPeripheral("000000000001", "left over", -1, 0), 0);
    EXPECT_EQ(PelorinSim_LoadWorldText(c.Text.c_str()), c.Code);
    EXPECT_NE(std::string(PelorinSim_LastError()).find(c.Message), std::string::npos)
        << PelorinSim_LastError();
    EXPECT_TRUE(WorldIsEmpty());
}

// 200 nested arrays, far past the limit of 16 levels. The text is well-formed JSON, so the refusal
// comes from the depth and not from the syntax.
const std::string Deep = std::string(200, '[') + std::string(200, ']');
// The string alone has 10485760 bytes against a file limit of 4194304. It also breaks the
// 4096-byte limit for one string, but the case expects the message about the file's size, so that
// check has to come first.
const std::string HugeString = R"({"format": "pelorin-world", "version": "1.0", "description": ")" +
                               std::string(10 * 1024 * 1024, 'x') + "\"}";
// 5000 bytes exceed the 4096 allowed for one string while the file stays far below its own limit,
// so this reaches the string check that HugeString does not.
const std::string LongName = OneCharacteristic("", R"(, "identifier": ")" + std::string(5000, 'n') + "\"");
// Builds P0 to P256, one peripheral more than the 256 allowed. The identifiers differ, so no rule
// about duplicates can refuse the file in place of the count.
std::string ManyPeripherals() {
    std::string list;
    for (int i = 0; i < 257; ++i)
        list += std::string(i ? "," : "") + R"({"identifier": "P)" + std::to_string(i) + "\"}";
    return World(list);
}

// A thousand values at once, again each millisecond.
std::string LoopFlood() {
    // Equal times are in order (a value is refused just for being earlier than the one before), so
    // what remains wrong is the rate: 1000 values in a pass of 1 ms, where a loop may send one per
    // millisecond.
    std::string values;
    for (size_t i = 0; i < 1000; ++i) values += std::string(i ? "," : "") + R"({"hex": "00", "at_ms": 0})";
    return OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "notify": {"values": [)" + values +
                             R"(], "loop": true, "period_ms": 1}})");
}

// The result codes fall into four groups: SYNTAX for text that does not parse, VERSION for a
// document of another kind or major version, INVALID for a field that breaks a rule, and TOO_LARGE
// for depth and size limits. The lambda at the end makes Name part of the test's name, so a new
// entry needs a unique one made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, WorldFile,
    ::testing::Values(
        TBadFile{"Truncated", R"({"format": "pelorin-world",
 "version": "1.0", "peripherals": [)",
                 PELORIN_SIM_WORLD_SYNTAX, "line 2: not JSON"},
        TBadFile{"NumberTooLarge", World(R"({"address": "A1:B2:C3:D4:E5:F6", "rssi": 6E4000050})"),
                 PELORIN_SIM_WORLD_SYNTAX, "number overflow"},
        TBadFile{"NotAnObject", "[1, 2]", PELORIN_SIM_WORLD_VERSION, "a world file is a JSON object"},
        TBadFile{"OtherFormat", R"({"format": "other", "version": "1.0"})", PELORIN_SIM_WORLD_VERSION,
                 "not a world file"},
        TBadFile{"LaterMajor", World("", "2.0"), PELORIN_SIM_WORLD_VERSION, "version 2.0 is not readable"},
        TBadFile{"VersionNotText", R"({"format": "pelorin-world", "version": 1})", PELORIN_SIM_WORLD_INVALID,
                 "/version: must be a string"},
        TBadFile{"UnknownFieldOfThisVersion", World(R"({"address": "A1:B2:C3:D4:E5:F6", "rsi": -3})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/0/rsi: unknown field"},
        TBadFile{"RssiOfTheWrongType", World(R"({"address": "A1:B2:C3:D4:E5:F6", "rssi": "-3"})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/0/rssi: must be a whole number"},
        TBadFile{"BadAddress", World(R"({"address": "A1:B2:C3"})"), PELORIN_SIM_WORLD_INVALID,
                 "/peripherals/0/address: is not an address"},
        TBadFile{"SameAddressTwice",
                 World(R"({"address": "A1B2C3D4E5F6"}, {"address": "a1:b2:c3:d4:e5:f6"})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/1/address: is the same"},
        TBadFile{"BadUuidOnItsLine",
                 "{\"format\": \"pelorin-world\", \"version\": \"1.0\",\n\"peripherals\": [{\"identifier\": "
                 "\"x\",\n"
                 "\"services\": [{\"uuid\": \"180D\"},\n{\"uuid\": \"18XD\"}]}]}",
                 PELORIN_SIM_WORLD_INVALID, "line 4: /peripherals/0/services/1/uuid: is not a UUID"},
        TBadFile{"UnknownProperty", OneCharacteristic(R"({"uuid": "2A37", "properties": ["shout"]})"),
                 PELORIN_SIM_WORLD_INVALID, "characteristics/0/properties/0: is not a property"},
        TBadFile{"OddHex",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["read"], "value": {"hex": "06 4"}})"),
                 PELORIN_SIM_WORLD_INVALID, "value/hex: has an odd number of hex digits"},
        TBadFile{"HexAndText",
                 OneCharacteristic(
                     R"({"uuid": "2A37", "properties": ["read"], "value": {"hex": "06", "text": "a"}})"),
                 PELORIN_SIM_WORLD_INVALID, "value: needs exactly one of"},
        TBadFile{"ValueTooLong",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["read"], "value": {"text": ")" +
                                   std::string(600, 'v') + "\"}}"),
                 PELORIN_SIM_WORLD_INVALID, "value/text: is longer than 512 bytes"},
        TBadFile{
            "StreamWithoutNotify",
            OneCharacteristic(
                R"({"uuid": "2A37", "properties": ["read"], "notify": {"counter": {}, "interval_ms": 5}})"),
            PELORIN_SIM_WORLD_INVALID, "/notify: needs the \"notify\" or \"indicate\" property"},
        TBadFile{"StreamGoingBackInTime",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "notify": {"values": [
                     {"hex": "01", "at_ms": 50}, {"hex": "02", "at_ms": 10}]}})"),
                 PELORIN_SIM_WORLD_INVALID, "/notify/values/1/at_ms: is earlier"},
        TBadFile{"RampThatNeverArrives",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "notify": {"ramp":
                     {"from": 1, "to": 9, "step": -1}, "interval_ms": 5}})"),
                 PELORIN_SIM_WORLD_INVALID, "ramp/step: must be non-zero"},
        TBadFile{
            "EchoToNowhere",
            OneCharacteristic(
                R"({"uuid": "2A37", "properties": ["write"], "echo": {"service": 0, "characteristic": 4}})"),
            PELORIN_SIM_WORLD_INVALID, "/echo: names a characteristic the peripheral does not have"},
        TBadFile{"DescriptorValuesWithoutDescriptors",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["read"],
                     "descriptor_values": [{"text": "x"}]})"),
                 PELORIN_SIM_WORLD_INVALID, "/descriptor_values: needs \"descriptors\""},
        TBadFile{"MoreDescriptorValuesThanDescriptors",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["read"], "descriptors": ["2901"],
                     "descriptor_values": [{"text": "x"}, {"text": "y"}]})"),
                 PELORIN_SIM_WORLD_INVALID, "/descriptor_values: has more values than there are descriptors"},
        TBadFile{"AValueForTheConfigurationDescriptor",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "descriptors": ["2902"],
                     "descriptor_values": [{"hex": "01 00"}]})"),
                 PELORIN_SIM_WORLD_INVALID,
                 "/descriptor_values/0: is the value of the configuration descriptor"},
        TBadFile{"TwoConfigurationDescriptors",
                 OneCharacteristic(
                     R"({"uuid": "2A37", "properties": ["notify"], "descriptors": ["2902", "2902"]})"),
                 PELORIN_SIM_WORLD_INVALID, "/descriptors/1: is a second configuration descriptor"},
        TBadFile{"DescriptorsListedNotABoolean", World(R"({"identifier": "x", "descriptors_listed": 0})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/0/descriptors_listed: must be true or false"},
        TBadFile{"DescriptorValueNotBytes",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["read"], "descriptors": ["2901"],
                     "descriptor_values": ["Beats"]})"),
                 PELORIN_SIM_WORLD_INVALID, "/descriptor_values/0: must be an object"},
        TBadFile{"TooManyDescriptors",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["read"], "descriptors": [)" +
                                   [] {
                                       // One entry here and 16 from the loop make 17, one more
                                       // than a characteristic may have.
                                       std::string list = R"("2901")";
                                       for (int i = 0; i < 16; ++i) list += R"(, "2901")";
                                       return list;
                                   }() +
                                   "]}"),
                 PELORIN_SIM_WORLD_INVALID, "/descriptors: has more than 16 elements"},
        TBadFile{"UnknownFault", World(R"({"identifier": "x", "faults": [{"fault": "explode"}]})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/0/faults/0/fault: is not a fault"},
        TBadFile{"RadioFaultAtAPeripheral",
                 World(R"({"identifier": "x", "faults": [{"fault": "scan-raises"}]})"),
                 PELORIN_SIM_WORLD_INVALID, "is a fault of the radio"},
        TBadFile{"LinkStepWithBoth",
                 World(R"({"identifier": "x", "link": [{"drop_at_ms": 5, "restore_at_ms": 9}]})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/0/link/0: needs exactly one"},
        TBadFile{"AdvertisementDataAsText",
                 World(R"({"identifier": "x", "advertisement_data": {"text": "hello"}})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/0/advertisement_data/text: unknown field"},
        TBadFile{"AdvertisementDataTooLong",
                 World(R"({"identifier": "x", "scan_response_data": {"hex": ")" + std::string(2 * 1651, 'A') +
                       "\"}}"),
                 PELORIN_SIM_WORLD_INVALID,
                 "/peripherals/0/scan_response_data/hex: is longer than 1650 bytes"},
        TBadFile{"ConnectableOfTheWrongType", World(R"({"identifier": "x", "connectable": 0})"),
                 PELORIN_SIM_WORLD_INVALID, "/peripherals/0/connectable: must be"},
        TBadFile{"TooManyPeripherals", ManyPeripherals(), PELORIN_SIM_WORLD_INVALID,
                 "/peripherals: has more than 256 elements"},
        TBadFile{"DeepNesting", Deep, PELORIN_SIM_WORLD_TOO_LARGE, "line 1: nested deeper than 16 levels"},
        TBadFile{"TenMegabyteString", HugeString, PELORIN_SIM_WORLD_TOO_LARGE, "larger than 4194304 bytes"},
        TBadFile{"LongString", LongName, PELORIN_SIM_WORLD_TOO_LARGE, "a string longer than 4096 bytes"},
        TBadFile{"LoopOfManyValuesInOneMillisecond", LoopFlood(), PELORIN_SIM_WORLD_INVALID,
                 "line 1: /peripherals/0/services/0/characteristics/0/notify/period_ms: plays 1000 values in "
                 "a pass of 1 ms: a looped stream sends at most 1 value a millisecond"},
        TBadFile{"LoopOfTwoValuesInOneMillisecond",
                 OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "notify": {"values": [
                     {"hex": "01", "at_ms": 0}, {"hex": "02", "at_ms": 0}], "loop": true, "period_ms": 1}})"),
                 PELORIN_SIM_WORLD_INVALID,
                 "line 2: /peripherals/0/services/0/characteristics/0/notify/period_ms"},
        TBadFile{"Empty", "", PELORIN_SIM_WORLD_SYNTAX, "not JSON"}),
    [](const auto& info) { return std::string(info.param.Name); });

class WorldFileLoad : public TSimFixture {};

// Version 1.7 has the known major number, so its unknown "colour" is skipped. The same kind of
// field in a 1.0 file is an error, as the UnknownFieldOfThisVersion case shows, and major version
// 2 is refused outright.
TEST_F(WorldFileLoad, NewerMinorVersionsMayAddFieldsThisReaderIgnores) {
    const auto text = World(R"({"address": "A1:B2:C3:D4:E5:F6", "name": "Alpha", "colour": "red"})", "1.7");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), PELORIN_SIM_WORLD_LOADED) << PelorinSim_LastError();
    EXPECT_STREQ(PelorinSim_LastError(), "");
    // The result 1 shows that the peripheral itself was built although one of its fields was
    // ignored.
    EXPECT_EQ(PelorinSim_SetRssi(0, -1), 1);
}

TEST_F(WorldFileLoad, DescriptorsLoadInOrderWithTheirValues) {
    // The first characteristic lists four descriptors but three values. Values pair with
    // descriptors by position, so null holds the place of the configuration descriptor, for which
    // a file may not give a value. The second and third characteristics cover a list without that
    // descriptor and no list at all.
    const auto text = OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"],
        "descriptors": ["2901", "2902", "2904", "6E400009-B5A3-F393-E0A9-E50E24DCCA9E"],
        "descriptor_values": [{"text": "Beats"}, null, {"hex": "04 00 AD 27 01 00 00"}]},
        {"uuid": "2A38", "properties": ["read"], "descriptors": ["2901"]},
        {"uuid": "2A39", "properties": ["notify"]})");
    ASSERT_EQ(PelorinSim_LoadWorldText(World("", "1.1").c_str()), PELORIN_SIM_WORLD_LOADED);
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), PELORIN_SIM_WORLD_LOADED) << PelorinSim_LastError();
    // Tells a missing descriptor (negative result, "none") from one with an empty value (0 bytes,
    // ""). The result is used as the text's length, so the values in this test must fit the
    // 16-byte buffer; the longest has 7.
    const auto value = [](int c, int d) {
        uint8_t out[16] = {};
        const int n = PelorinSim_GetDescriptorValue(0, 0, c, d, out, sizeof out);
        return n < 0 ? std::string("none") : std::string(reinterpret_cast<char*>(out), size_t(n));
    };
    // In the file's order, the configuration descriptor among them.
    EXPECT_EQ(value(0, 0), "Beats");
    // The length is given because a string built from the bare literal would end at its first zero
    // byte and compare as empty.
    EXPECT_EQ(value(0, 1), std::string("\0\0", 2));
    EXPECT_EQ(value(0, 2), std::string("\x04\x00\xAD\x27\x01\x00\x00", 7));
    EXPECT_EQ(value(0, 3), "") << "no value given: empty";
    EXPECT_EQ(value(0, 4), "none");
    EXPECT_EQ(value(1, 0), "") << "without a configuration descriptor, the first is at 0";
    EXPECT_EQ(value(1, 1), "none");
    EXPECT_EQ(value(2, 0), std::string("\0\0", 2)) << "a notifying characteristic has one by default";
    EXPECT_EQ(value(2, 1), "none");
}

// Loads the demo first so that there is a world to clear when the file cannot be read.
TEST_F(WorldFileLoad, AMissingFileIsNamedAndLeavesTheWorldEmpty) {
    PelorinSim_LoadDemoWorld();
    EXPECT_EQ(PelorinSim_LoadWorldFile("/nonexistent/world.json"), PELORIN_SIM_WORLD_NO_FILE);
    EXPECT_NE(std::string(PelorinSim_LastError()).find("/nonexistent/world.json: cannot read"),
              std::string::npos);
    EXPECT_TRUE(WorldIsEmpty());
    // Null arguments are refused with a code as well: a null path counts as a missing file, null
    // text as text that is not JSON.
    EXPECT_EQ(PelorinSim_LoadWorldFile(nullptr), PELORIN_SIM_WORLD_NO_FILE);
    EXPECT_EQ(PelorinSim_LoadWorldText(nullptr), PELORIN_SIM_WORLD_SYNTAX);
}

// Checks the file by samples: the text of one characteristic, the length of another and the number
// of peripherals. PELORIN_EXAMPLE_WORLDS must be a string literal, since it is joined to the file
// name by literal concatenation.
TEST_F(WorldFileLoad, TheShippedDemoFileIsTheBuiltInDemo) {
    ASSERT_EQ(PelorinSim_LoadWorldFile(PELORIN_EXAMPLE_WORLDS "/demo.json"), 0) << PelorinSim_LastError();
    uint8_t value[64];
    const int n = PelorinSim_GetValue(0, 3, 0, value, sizeof value);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), size_t(n)), "Pelorin Labs");
    EXPECT_EQ(PelorinSim_GetValue(1, 1, 0, value, sizeof value), 5);  // the thermometer's temperature
    EXPECT_EQ(PelorinSim_SetRssi(5, -70), 1);                         // six peripherals, no seventh
    EXPECT_EQ(PelorinSim_SetRssi(6, -70), 0);
}

// The names are listed by hand, so a new example is covered once it is added here. EXPECT lets the
// loop go on to the next file after a failure.
TEST_F(WorldFileLoad, EveryShippedExampleLoads) {
    for (const char* name : {"demo", "heart_rate_replay", "flaky_sensor", "counter_and_ramp"}) {
        const std::string path = std::string(PELORIN_EXAMPLE_WORLDS "/") + name + ".json";
        EXPECT_EQ(PelorinSim_LoadWorldFile(path.c_str()), 0) << PelorinSim_LastError();
    }
}

// ---- behaviour over time, as a host sees it -------------------------------

struct THost {
    // Guards the records that the callbacks fill, because notifications can arrive while the test
    // thread is reading them. Take it before touching them as long as the radio may still deliver.
    std::mutex Mutex;
    std::vector<TUE_dev_rec> Found;
    // Arrival time and bytes of each notification, in the order received. The times let a test
    // check a stream's timing.
    std::vector<std::pair<TClock::time_point, std::vector<uint8_t>>> Notified;
    std::vector<uint8_t> ReadStatus;
    int Disconnects = 0, Connects = 0;
    // Owned by this struct once Connect has created it, and freed in the destructor. Device comes
    // out of a found record and is not freed here.
    TPelorin* Manager = nullptr;
    TSharedBLEdevice* Device = nullptr;
    TClock::time_point Subscribed{};

    // The library hands back the plain pointer it was given with the scan or the connection. The
    // cast is valid because the tests pass a THost there whenever these callbacks are assigned.
    static THost& Of(void* ref) { return *static_cast<THost*>(ref); }
    // Stores a copy of the record, not the pointer, so that the test can read it after the
    // callback has returned.
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
        std::lock_guard lock(Of(ref).Mutex);
        Of(ref).Found.push_back(*d);
    }
    // Copies the n bytes for the same reason and stamps them with the local clock on arrival.
    static void PELORIN_CALL OnNotify(void* ref, uint16_t, uint8_t, const uint8_t* v, uint64_t n) {
        std::lock_guard lock(Of(ref).Mutex);
        Of(ref).Notified.emplace_back(TClock::now(), std::vector<uint8_t>(v, v + n));
    }
    // Keeps the status and drops the bytes; a test compares the statuses in order to see which
    // read failed.
    static void PELORIN_CALL OnRead(void* ref, uint16_t, uint8_t status, const uint8_t*, uint64_t) {
        std::lock_guard lock(Of(ref).Mutex);
        Of(ref).ReadStatus.push_back(status);
    }
    static void PELORIN_CALL OnDisconnect(void* ref) {
        std::lock_guard lock(Of(ref).Mutex);
        ++Of(ref).Disconnects;
    }
    static void PELORIN_CALL OnConnect(void* ref) {
        std::lock_guard lock(Of(ref).Mutex);
        ++Of(ref).Connects;
    }

    // Scans until the first device is found, then connects to it.
    void Connect() {
        Manager = BLEmanager_create();
        // A failed ASSERT leaves just this method, not the test that called it. Callers that must
        // stop as well wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(Manager, nullptr);
        // Assigned before the scan starts: a live scan may report a device once, so a report
        // without a receiver would be lost.
        BLEmanager_AssignOnNewDeviceFound(Manager, &OnFound);
        TUEstring none = {0};
        ASSERT_EQ(BLEmanager_StartDiscoveryLive(Manager, this, 2000, none), 1u);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard lock(Mutex);
            return !Found.empty();
        }));
        BLEmanager_StopDiscovery(Manager);
        Device = Found.front().DevRef;
        // The device's callbacks are set before BLEdevice_Connect so that the first connection is
        // counted too; the link script test expects it in Connects.
        BLEdevice_AssignOnNotify(Device, &OnNotify);
        BLEdevice_AssignOnRead(Device, &OnRead);
        BLEdevice_AssignOnDisconnect(Device, &OnDisconnect);
        BLEdevice_AssignOnConnect(Device, &OnConnect);
        ASSERT_EQ(BLEdevice_Connect(Device, this), 1u);
    }
    // Also runs when an ASSERT ends a test early. Manager is null if Connect was not called. The
    // members are destroyed after this body, so a callback that arrives while the manager is being
    // freed still finds the mutex and the vectors alive.
    ~THost() {
        if (Manager != nullptr) BLEmanager_free(Manager);
    }
    // Loads `world`, connects to its peripheral and subscribes to its first
    // characteristic.
    void Subscribe(const std::string& world) {
        // The world has to be loaded before Connect, whose scan waits for a peripheral to turn up.
        ASSERT_EQ(PelorinSim_LoadWorldText(world.c_str()), 0) << PelorinSim_LastError();
        Connect();
        ASSERT_EQ(BLEdevice_Subscribe(Device, 0x0000), 1u);
    }
    // Returns a copy made under the lock, so a test can examine it while more notifications come
    // in. The arrival times are left out.
    std::vector<std::vector<uint8_t>> Values() {
        std::lock_guard lock(Mutex);
        std::vector<std::vector<uint8_t>> v;
        for (auto& n : Notified) v.push_back(n.second);
        return v;
    }
};

// With descriptors_listed false the host gets no descriptor list and cannot read a descriptor
// (null and 0), although the file defines two. Subscribing must still work, and the peripheral's
// own view confirms that it did.
TEST_F(WorldFileLoad, APeripheralWhoseDescriptorsAreNotListedStillTakesSubscriptions) {
    const auto text = OneCharacteristic(
        R"({"uuid": "2A37", "properties": ["notify"], "descriptors": ["2902", "2901"],
            "descriptor_values": [null, {"text": "Beats"}]})",
        R"(, "descriptors_listed": false)");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), PELORIN_SIM_WORLD_LOADED) << PelorinSim_LastError();
    THost host;
    ASSERT_NO_FATAL_FAILURE(host.Connect());
    EXPECT_EQ(BLEdevice_GetDescriptors(host.Device, 0x0000), nullptr);
    EXPECT_EQ(BLEdevice_ReadDescriptor(host.Device, 0x0000, 1), 0u);
    EXPECT_EQ(BLEdevice_Subscribe(host.Device, 0x0000), 1u);
    EXPECT_EQ(PelorinSim_IsSubscribed(0, 0, 0), 1);
}

TEST_F(WorldFileLoad, ARecordedStreamPlaysInOrderWithItsTimingAndWaitIdleWaitsForIt) {
    const auto text = OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "notify": {"values": [
        {"hex": "06 40", "at_ms": 0}, {"hex": "06 41", "at_ms": 40}, {"hex": "06 42", "at_ms": 120}]}})");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), 0) << PelorinSim_LastError();
    THost host;
    host.Connect();
    // Taken before the subscription, so the measured times include the call itself. A value that
    // is on time can then not look early.
    const auto start = TClock::now();
    ASSERT_EQ(BLEdevice_Subscribe(host.Device, 0x0000), 1u);
    // Returns after the last value, due at 120 ms, because a stream with an end counts as pending
    // work. That is why the records can be compared right away and read without the lock below.
    ASSERT_TRUE(WaitIdle());
    const auto values = host.Values();
    ASSERT_EQ(values, (std::vector<std::vector<uint8_t>>{{6, 0x40}, {6, 0x41}, {6, 0x42}}));
    // Never early; late only by the scheduling of the radio's threads.
    const int64_t wanted[] = {0, 40, 120};
    // Checks a lower bound alone. An upper bound would make the test depend on how busy the
    // machine is.
    for (size_t i = 0; i < 3; ++i) {
        const auto at =
            std::chrono::duration_cast<std::chrono::milliseconds>(host.Notified[i].first - start).count();
        EXPECT_GE(at, wanted[i]) << "value " << i;
    }
}

// Starts at 254 with one byte, so the third value crosses the width: 254, 255, then 256 which is
// stored as 0. The prefix byte 6 goes in front of each number and takes no part in the counting.
TEST_F(WorldFileLoad, AnEndlessGeneratorDoesNotKeepTheRadioBusyAndStopsOnUnsubscribe) {
    const auto text = OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "notify": {
        "counter": {"start": 254, "bytes": 1, "prefix": {"hex": "06"}}, "interval_ms": 2, "start_ms": 0}})");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), 0) << PelorinSim_LastError();
    THost host;
    host.Connect();
    ASSERT_EQ(BLEdevice_Subscribe(host.Device, 0x0000), 1u);
    ASSERT_TRUE(WaitIdle());  // idle although the generator goes on
    // Being idle says nothing about an endless stream's progress, so the three values needed below
    // are waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return host.Values().size() >= 3; }));
    ASSERT_EQ(BLEdevice_Unsubscribe(host.Device, 0x0000), 1u);
    ASSERT_TRUE(WaitIdle());
    // More than three values may have arrived before the unsubscribe took effect, so just the
    // first three are compared.
    const auto values = host.Values();
    EXPECT_EQ(values[0], (std::vector<uint8_t>{6, 254}));
    EXPECT_EQ(values[1], (std::vector<uint8_t>{6, 255}));
    EXPECT_EQ(values[2], (std::vector<uint8_t>{6, 0}));  // wraps at its width
    EXPECT_EQ(PelorinSim_IsSubscribed(0, 0, 0), 0);
}

// No step is given: from 3 down to 1 the ramp goes by -1, then starts over, so five values are 3,
// 2, 1, 3, 2. The count gives the stream an end, and so WaitIdle waits for it.
TEST_F(WorldFileLoad, ARampWithACountEndsAfterItsCount) {
    const auto text = OneCharacteristic(R"({"uuid": "2A19", "properties": ["notify"], "notify": {
        "ramp": {"from": 3, "to": 1}, "interval_ms": 1, "count": 5}})");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), 0) << PelorinSim_LastError();
    THost host;
    host.Connect();
    ASSERT_EQ(BLEdevice_Subscribe(host.Device, 0x0000), 1u);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(host.Values(), (std::vector<std::vector<uint8_t>>{{3}, {2}, {1}, {3}, {2}}));
}

// Ramps across the whole range a file may give, both ways: the span from
// one end to the other is wider than a signed 64-bit number holds.
TEST_F(WorldFileLoad, ARampAcrossTheWidestRangeStartsOverAfterItsEnd) {
    // From -Big to Big is 2^63, one more than the largest signed 64-bit number.
    constexpr int64_t Big = int64_t(1) << 62;
    // Lays a number out in 8 bytes, lowest byte first: 1 becomes 01 followed by seven zeros. It
    // shifts the unsigned form so that negative numbers give their two's complement bytes.
    auto le = [](int64_t n) {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(uint64_t(n) >> (8 * i)));
        return bytes;
    };
    // The first two ramps have three values each (-Big, 0, Big and the reverse), so the fourth
    // notification shows the restart. The third has 2^63 + 1 values and must simply count up from
    // -Big without taking its huge span for a short one.
    const struct { int64_t From, To, Step; } ramps[] = {{-Big, Big, Big}, {Big, -Big, -Big}, {-Big, Big, 1}};
    for (const auto& r : ramps) {
        SCOPED_TRACE(std::to_string(r.From) + " to " + std::to_string(r.To) + " by " +
                     std::to_string(r.Step));
        const auto text = OneCharacteristic(
            R"({"uuid": "2A19", "properties": ["notify"], "notify": {"ramp": {"from": )" +
            std::to_string(r.From) + R"(, "to": )" + std::to_string(r.To) + R"(, "step": )" +
            std::to_string(r.Step) + R"(, "bytes": 8}, "interval_ms": 1, "count": 4}})");
        // A new host per ramp starts with no notifications, and the previous one has freed its
        // manager before the next world is loaded.
        THost host;
        ASSERT_NO_FATAL_FAILURE(host.Subscribe(text));
        ASSERT_TRUE(WaitIdle());
        // Every value from `from` by `step` that does not pass `to`, then
        // `from` again.
        std::vector<std::vector<uint8_t>> wanted;
        // Subtracts as unsigned, where wrapping is defined: Big minus -Big gives 2^63, which a
        // signed result could not hold.
        const auto span =
            r.To > r.From ? uint64_t(r.To) - uint64_t(r.From) : uint64_t(r.From) - uint64_t(r.To);
        // The number of values in one pass; the added 1 is for the start value. With a step of Big
        // this is 2^63 / 2^62 + 1 = 3.
        const uint64_t steps = span / uint64_t(r.Step > 0 ? r.Step : -r.Step) + 1;
        // The position within the pass is n % steps, so n = 3 of a three-value ramp is the start
        // again. The sum is unsigned too, and a negative step works by wrapping: Big plus one step
        // of -Big gives 0.
        for (uint64_t n = 0; n < 4; ++n)
            wanted.push_back(le(int64_t(uint64_t(r.From) + (n % steps) * uint64_t(r.Step))));
        EXPECT_EQ(host.Values(), wanted);
    }
}

// A stream the driver has not played for an hour (its clock moved on) goes
// on with the values due now: it drops the hour's values rather than sending
// them all at once.
TEST_F(WorldFileLoad, AStreamFarBehindItsTimingDropsTheValuesItIsLateFor) {
    // Value n is due n milliseconds after the start, so a number tells how far the stream has
    // come. Four bytes leave room for an hour's 3600000 values without wrapping.
    const auto text = OneCharacteristic(R"({"uuid": "2A37", "properties": ["notify"], "notify": {
        "counter": {"start": 0, "bytes": 4}, "interval_ms": 1, "start_ms": 0}})");
    THost host;
    ASSERT_NO_FATAL_FAILURE(host.Subscribe(text));
    ASSERT_TRUE(WaitUntil([&] { return !host.Values().empty(); }));
    constexpr uint32_t HourMs = 3600 * 1000;
    // Moved on once the first value has arrived, so the stream is already running when it falls an
    // hour behind.
    platform::sim::AdvanceWorldDriverClock(std::chrono::milliseconds(HourMs));
    // Reads the four bytes back, lowest first. The last one is made unsigned before the shift,
    // since a byte of 128 or more would overflow a signed int there. A value of another size
    // counts as 0.
    auto number = [](const std::vector<uint8_t>& v) {
        return v.size() == 4 ? uint32_t(v[0] | v[1] << 8 | v[2] << 16 | uint32_t(v[3]) << 24) : 0u;
    };
    // A number of 3600000 or more shows that the stream caught up with the moved clock and that
    // dropped values use up their numbers.
    ASSERT_TRUE(WaitUntil([&] {
        const auto values = host.Values();
        return !values.empty() && number(values.back()) >= HourMs;
    })) << host.Values().size()
        << " values";
    ASSERT_EQ(BLEdevice_Unsubscribe(host.Device, 0x0000), 1u);
    ASSERT_TRUE(WaitIdle());
    // Copied after the stream has stopped. The bound below is 3600000 / 100 = 36000 values, far
    // fewer than the hour would have produced, and still leaves room for those sent while the test
    // was waiting.
    const auto values = host.Values();
    // The values within the lag are played, the rest of the hour dropped.
    EXPECT_LT(values.size(), size_t(HourMs / 100));
    // Gaps are expected, but the numbers must rise strictly: no value may be repeated or come out
    // of order after the jump.
    for (size_t i = 1; i < values.size(); ++i) ASSERT_LT(number(values[i - 1]), number(values[i])) << i;
}

// The script drops the link at 20 ms and restores it at 40 ms with no request from the host, which
// should see one disconnect and a second connect.
TEST_F(WorldFileLoad, ALinkScriptDropsAndRestoresTheLinkAfterTheFirstConnection) {
    const auto text = OneCharacteristic(R"({"uuid": "2A37", "properties": ["read"]})",
                                        R"(, "link": [{"drop_at_ms": 20}, {"restore_at_ms": 40}])");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), 0) << PelorinSim_LastError();
    THost host;
    host.Connect();
    ASSERT_TRUE(WaitIdle());  // the script counts as work until its last step
    // Declared after host, so it is released before the host's destructor frees the manager; a
    // callback that arrives then does not wait on a lock held by this thread.
    std::lock_guard lock(host.Mutex);
    EXPECT_EQ(host.Disconnects, 1);
    EXPECT_EQ(host.Connects, 2);  // the connection, then the return
    EXPECT_EQ(PelorinSim_IsLinked(0), 1);
}

// The fault lets two reads pass and then fails one, so four reads give the statuses 0, 0, 255, 0.
// The last one shows that the fault is used up.
TEST_F(WorldFileLoad, AFaultFiresAfterItsOperationsAndForItsTimes) {
    const auto text =
        OneCharacteristic(R"({"uuid": "2A38", "properties": ["read"], "value": {"hex": "01"}})",
                          R"(, "faults": [{"fault": "read-fails", "after_operations": 2, "times": 1}])");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), 0) << PelorinSim_LastError();
    THost host;
    host.Connect();
    for (int i = 0; i < 4; ++i) {
        // The failing read is accepted like the others and returns 1; its failure arrives through
        // OnRead. Waiting after each read keeps the statuses in the order of the calls.
        ASSERT_EQ(BLEdevice_Read(host.Device, 0x0000), 1u);
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(host.ReadStatus, (std::vector<uint8_t>{0, 0, 255, 0}));
}

TEST_F(WorldFileLoad, ANameArrivesLaterAndTheRssiJittersWithinItsBound) {
    // Has no "name" at first, and gets one after 30 ms. A jitter of 3 around -60 allows -63 to
    // -57, the bounds checked at the end.
    const auto text = World(R"({"address": "A1:B2:C3:D4:E5:F6", "rssi": -60, "rssi_jitter": 3,
        "advertising_interval_ms": 1, "name_later": {"name": "Late", "after_ms": 30}})");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), 0) << PelorinSim_LastError();
    TPelorin* manager = BLEmanager_create();
    ASSERT_NE(manager, nullptr);
    // Serves just as the receiver for OnFound. Its own Manager stays null, so the manager made
    // above is freed by the test and not a second time by the destructor.
    THost host;
    BLEmanager_AssignOnNewDeviceFound(manager, &THost::OnFound);
    TUEstring none = {0};
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(manager, &host, 5000, none), 1u);
    // Looks through the records of the earlier runs too, so it stays true once a run has reported
    // the name.
    const auto named = [&] {
        std::lock_guard lock(host.Mutex);
        for (const auto& d : host.Found)
            if (d.name[0] == u'L') return true;
        return false;
    };
    // A live run reports a device once; the name shows on a new run.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(host.Mutex);
        return !host.Found.empty();
    }));
    EXPECT_EQ(host.Found.front().name[0], u'<');  // "<noname>"
    const auto loaded = TClock::now();
    // Restarts the scan about every 20 ms until the name shows, for at most 5 seconds. The result
    // of WaitUntil inside is not needed, because the loop asks named() again.
    while (!named() && TClock::now() - loaded < 5s) {
        BLEmanager_StopDiscovery(manager);
        ASSERT_EQ(BLEmanager_StartDiscoveryLive(manager, &host, 5000, none), 1u);
        WaitUntil([&] { return named(); }, 20ms);
    }
    EXPECT_TRUE(named());
    BLEmanager_StopDiscovery(manager);
    for (const auto& d : host.Found) {
        EXPECT_GE(d.RSSI, -63);
        EXPECT_LE(d.RSSI, -57);
    }
    BLEmanager_free(manager);
}

// The first advertisement of each device, by ID.
struct TAdvertisements {
    // One advertisement as the host received it. ScanResponseAt is the position in Data where the
    // scan response's bytes begin.
    struct TSeen {
        std::vector<uint8_t> Data;
        uint64_t ScanResponseAt = 0, Flags = 0;
    };
    std::mutex Mutex;
    std::map<uint64_t, TSeen> First;
    // try_emplace leaves an existing entry alone, so later advertisements of the same device do
    // not replace the first. The bytes are copied out of the record before the callback returns.
    static void PELORIN_CALL On(void* ref, PUE_dev_rec d, PUE_adv_rec adv) {
        auto& self = *static_cast<TAdvertisements*>(ref);
        std::lock_guard lock(self.Mutex);
        self.First.try_emplace(d->ID,
                               TSeen{{adv->Data, adv->Data + adv->Count}, adv->ScanResponseAt, adv->Flags});
    }
};

TEST_F(WorldFileLoad, AdvertisementAndScanResponseDataGoOnAirAsWritten) {
    // A malformed structure (a length past the end) passes as it is.
    const auto text = World(R"({"address": "A1:B2:C3:D4:E5:F6", "connectable": false,
        "advertisement_data": {"hex": "02 01 06  1A FF 4C 00 02 15"},
        "scan_response_data": {"hex": "03 09 68 69"}},
        {"address": "A1:B2:C3:D4:E5:F7", "name": "Plain", "advertisement_data": {"hex": "02 01 06"}})");
    ASSERT_EQ(PelorinSim_LoadWorldText(text.c_str()), 0) << PelorinSim_LastError();
    TPelorin* manager = BLEmanager_create();
    ASSERT_NE(manager, nullptr);
    TAdvertisements seen;
    BLEmanager_AssignOnAdvertisement(manager, &TAdvertisements::On);
    TUEstring none = {0};
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(manager, &seen, 5000, none), 1u);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(seen.Mutex);
        return seen.First.size() >= 2;
    }));
    BLEmanager_StopDiscovery(manager);
    BLEmanager_free(manager);  // no advertisement reaches `seen` after this
    // The device's ID is its address read as one hexadecimal number. The wait above made sure that
    // both devices are in the map, since operator[] would otherwise add an empty entry.
    const auto& beacon = seen.First[0xA1B2C3D4E5F6u];
    EXPECT_EQ(beacon.Data, (std::vector<uint8_t>{0x02, 0x01, 0x06, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0x03,
                                                 0x09, 0x68, 0x69}));
    // The advertisement has 3 + 6 = 9 bytes, so the scan response starts at position 9. The second
    // structure claims 0x1A = 26 bytes but has 5, and the scan response must still not be taken
    // for its missing part.
    EXPECT_EQ(beacon.ScanResponseAt, 9u);
    EXPECT_EQ(beacon.Flags, uint64_t(PELORIN_ADV_SCAN_RESPONSE)) << "not connectable, with a scan response";
    // Without scan response data the name follows, as without any data.
    const auto& plain = seen.First[0xA1B2C3D4E5F7u];
    // The three bytes given are followed by a structure for the name: length 6 (one type byte and
    // five letters), type 9, then the text. It counts as the scan response, which is why that
    // starts at position 3.
    EXPECT_EQ(plain.Data, (std::vector<uint8_t>{0x02, 0x01, 0x06, 0x06, 0x09, 'P', 'l', 'a', 'i', 'n'}));
    EXPECT_EQ(plain.ScanResponseAt, 3u);
    // The file does not say "connectable" for this peripheral, and it is reported as connectable.
    EXPECT_EQ(plain.Flags, uint64_t(PELORIN_ADV_CONNECTABLE | PELORIN_ADV_SCAN_RESPONSE));
}

}  // namespace
}  // namespace pelorin::test
