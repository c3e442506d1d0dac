// A characteristic's descriptors through the exports: the arrays handed to
// the host, reads and writes by ServChar and position, and what they refuse,
// over the virtual radio.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "host_recorder.h"
#include "sim_device.h"
#include "support/device_test_api.h"
#include "support/uestring.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

// Drives descriptors through the exported functions and checks three things: what the call
// returns, what the host's callbacks report, and what the peripheral holds afterwards. The first
// fixture runs over the virtual radio, where answers arrive on another thread, so its tests wait
// for an event or for the radio to go idle before they look. The second runs over a fake platform
// on the test's own thread, where events are raised by hand and can be checked at once. Both
// connect in SetUp and then clear the recorder, so a test counts just the callbacks it caused.
const char* const CustomDescriptor = "6E400009-B5A3-F393-E0A9-E50E24DCCA9E";

// Positions on the test peripheral (service 180D).
constexpr uint16_t Measurement = 0x0000;  // 2A37, notify: 0 configuration, 1 user description, 2 custom
constexpr uint16_t Location = 0x0001;     // 2A38, read: 0 presentation format
constexpr uint16_t Plain = 0x0002;        // 2A39, read: no descriptor
// Positions count from 0 within one characteristic, so Configuration and Format are both 0 but
// belong to Measurement and Location respectively.
constexpr uint64_t Configuration = 0, UserDescription = 1, Custom = 2, Format = 0;

const std::vector<uint8_t> Beats = {'B', 'e', 'a', 't', 's'};
const std::vector<uint8_t> Presentation = {0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00};

// Puts a 16-bit UUID into the Bluetooth base UUID: 0x2901 becomes
// 00002901-0000-1000-8000-00805F9B34FB, the full form in which the arrays carry it.
TGUID Guid16(uint16_t u) {
    return {u, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
}

// Compares the raw bytes of the whole struct, so all four parts of the GUID must match.
bool SameGuid(const TGUID& a, const TGUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class Descriptors : public TSimDeviceTest {
   protected:
    void SetUp() override {
        TSimDeviceTest::SetUp();
        P = TSimPeripheral::Add("0A0B0C0D0E0F", "sensor");
        const int hr = P.Service("180D");
        P.Characteristic(hr, "2A37", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, true);
        P.Characteristic(hr, "2A38", PELORIN_PROP_READ);
        P.Characteristic(hr, "2A39", PELORIN_PROP_READ);
        // Each add returns the position it was given. The user description gets 1 because the
        // configuration descriptor of the notifying 2A37 already holds 0; the presentation format
        // gets 0 because 2A38 has none.
        ASSERT_EQ(PelorinSim_AddDescriptor(P.Number, 0, 0, "2901", Beats.data(), Beats.size()), 1);
        ASSERT_EQ(PelorinSim_AddDescriptor(P.Number, 0, 0, CustomDescriptor, nullptr, 0), 2);
        ASSERT_EQ(PelorinSim_AddDescriptor(P.Number, 0, 1, "2904", Presentation.data(), Presentation.size()),
                  0);
        Device = Wrap(P);
        ASSERT_NE(Device, nullptr);
        Host.Register(Device);
        ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
        // Lets callbacks still under way from the connect arrive before Clear. Without the wait a
        // late one could land after it and spoil the tests that expect a count of 0.
        Idle();
        Host.Clear();
    }
    // A failed ASSERT in a helper leaves just the helper: the failure is recorded, but the calling
    // test runs on.
    static void Idle() { ASSERT_EQ(PelorinSim_WaitIdle(5000), 1); }
    // Reads the value from the peripheral's side, bypassing the device under test. The high byte
    // of `sc` is the service and the low byte the characteristic, so 0x0001 is service 0,
    // characteristic 1. A negative answer gives an empty vector, just as an empty value does.
    std::vector<uint8_t> PeripheralValue(uint16_t sc, uint64_t index) const {
        std::vector<uint8_t> out(512);
        const int n =
            PelorinSim_GetDescriptorValue(P.Number, sc >> 8, sc & 0xFF, int(index), out.data(), out.size());
        out.resize(n < 0 ? 0 : size_t(n));
        return out;
    }
    // Returns once the host has been told, not merely when the link is cut. The Disconnect event
    // stays in the recorder, so a test that counts events afterwards must call Clear first.
    void DropLink() {
        ASSERT_EQ(PelorinSim_DropLink(P.Number), 1);
        ASSERT_TRUE(Host.WaitFor(TKind::Disconnect));
    }

    TSimPeripheral P;
    TSharedBLEdevice* Device = nullptr;
    // Its address goes to BLEdevice_Connect and comes back in each callback as `devref`, so it
    // must stay in place for as long as the device can call back.
    TRecorder Host;
};

// ---- the arrays -----------------------------------------------------------------

struct TListed {
    TGUID UUID;
    std::u16string Name;
};

// The expected order is the peripheral's own, with the configuration descriptor at 0. The custom
// UUID has no known name and is listed with an empty one, not left out.
TEST_F(Descriptors, AreListedInTheDevicesOrderWithTheirUUIDsAndNames) {
    const TGUID custom = {0x6E400009, 0xB5A3, 0xF393, {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E}};
    const struct {
        const char* Label;
        uint16_t ServChar;
        std::vector<TListed> Listed;
    } cases[] = {
        {"configuration first",
         Measurement,
         {{Guid16(0x2902), u"Client Characteristic Configuration"},
          {Guid16(0x2901), u"Characteristic User Description"},
          {custom, u""}}},
        {"without configuration", Location, {{Guid16(0x2904), u"Characteristic Presentation Format"}}},
        {"none", Plain, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        // The list is a bare pointer whose length comes from PelorinArrayCount. For no descriptors
        // the pointer is null and the count must still be 0, so the loop below touches nothing.
        const TDescriptorsList list = BLEdevice_GetDescriptors(Device, c.ServChar);
        ASSERT_EQ(PelorinArrayCount(list), int64_t(c.Listed.size()));
        EXPECT_EQ(list == nullptr, c.Listed.empty()) << "an empty list is null";
        for (size_t i = 0; i < c.Listed.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(SameGuid(list[i].DescGUID, c.Listed[i].UUID));
            EXPECT_EQ(UEText(list[i].DescriptorName), c.Listed[i].Name);
        }
        // Compares pointers, not contents: a second call must hand out the array already built,
        // since the host may still hold the first one.
        EXPECT_EQ(BLEdevice_GetDescriptors(Device, c.ServChar), list) << "the same array again";
    }
}

TEST_F(Descriptors, AnArrayLastsUntilTheNextServiceDiscovery) {
    const TDescriptorsList first = BLEdevice_GetDescriptors(Device, Location);
    ASSERT_EQ(PelorinArrayCount(first), 1);
    // The peripheral now has two descriptors on this characteristic, but the device was given one.
    // Until the next discovery the same pointer with a count of 1 must come back.
    ASSERT_EQ(PelorinSim_AddDescriptor(P.Number, 0, 1, "2901", Beats.data(), Beats.size()), 1);
    EXPECT_EQ(BLEdevice_GetDescriptors(Device, Location), first) << "fetched once per service discovery";
    EXPECT_EQ(PelorinArrayCount(first), 1);
    // Connecting again while connected brings a new service discovery, which ends the life of
    // `first`. From here on the test reads just `again`, where the added 2901 stands at position
    // 1.
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    const TDescriptorsList again = BLEdevice_GetDescriptors(Device, Location);
    ASSERT_EQ(PelorinArrayCount(again), 2);
    EXPECT_TRUE(SameGuid(again[1].DescGUID, Guid16(0x2901)));
}

// Measurement's list is fetched before the link drops and Location's is not. That difference alone
// decides the two answers: the array from before, and null.
TEST_F(Descriptors, AnArrayFetchedStaysWhileTheLinkIsDownAndNoneIsFetchedThen) {
    const TDescriptorsList fetched = BLEdevice_GetDescriptors(Device, Measurement);
    ASSERT_EQ(PelorinArrayCount(fetched), 3);
    DropLink();
    EXPECT_EQ(BLEdevice_GetDescriptors(Device, Measurement), fetched);
    EXPECT_EQ(BLEdevice_GetDescriptors(Device, Location), nullptr) << "not connected: nothing to fetch from";
}

// ---- what is refused --------------------------------------------------------------

const uint8_t Two[2] = {0x01, 0x02};

// One call and the answer it must give. The call gets the live device, which the null-handle cases
// ignore; the list cases turn their pointer into 0 for null and 1 for anything else.
struct TRefusalCase {
    const char* Label;
    std::function<uint64_t(TSharedBLEdevice*)> Call;
    uint64_t Result;
};

TEST_F(Descriptors, BadRequestsAnswerFalseAndSendNothing) {
    // One size at the limit and one just past it: 512 bytes are taken at the end of the test, 513
    // are refused in the table.
    const std::vector<uint8_t> max(512, 0x41), over(513, 0x42);
    // Covers both halves of ServChar, the position and the length. Positions 2^32 and 2^63 are
    // tried on Location, whose one descriptor is at 0: cut to 32 bits, both would become 0 and
    // name a real descriptor. The length 2^64-1 comes with a two-byte buffer, so it must be
    // refused before any byte is read. A write of 0 bytes answers 1 even from null or to the
    // configuration descriptor, because there is nothing to send.
    const TRefusalCase cases[] = {
        {"read of no characteristic", [](auto* d) { return BLEdevice_ReadDescriptor(d, 0xFFFF, 0); }, 0},
        {"write of no characteristic",
         [](auto* d) { return BLEdevice_WriteDescriptor(d, 0xFFFF, 0, Two, 2); }, 0},
        {"read beyond the services", [](auto* d) { return BLEdevice_ReadDescriptor(d, 0x0100, 0); }, 0},
        {"read beyond the characteristics", [](auto* d) { return BLEdevice_ReadDescriptor(d, 0x0003, 0); },
         0},
        {"read at the count", [](auto* d) { return BLEdevice_ReadDescriptor(d, Measurement, 3); }, 0},
        {"read of a characteristic without descriptors",
         [](auto* d) { return BLEdevice_ReadDescriptor(d, Plain, 0); }, 0},
        {"read at 2^63", [](auto* d) { return BLEdevice_ReadDescriptor(d, Location, uint64_t(1) << 63); }, 0},
        {"read at 2^32", [](auto* d) { return BLEdevice_ReadDescriptor(d, Location, uint64_t(1) << 32); }, 0},
        {"write at the count", [](auto* d) { return BLEdevice_WriteDescriptor(d, Location, 1, Two, 2); }, 0},
        {"write of the configuration descriptor",
         [](auto* d) { return BLEdevice_WriteDescriptor(d, Measurement, Configuration, Two, 2); }, 0},
        {"write from null",
         [](auto* d) { return BLEdevice_WriteDescriptor(d, Measurement, Custom, nullptr, 2); }, 0},
        {"write of 513 bytes",
         [&](auto* d) { return BLEdevice_WriteDescriptor(d, Measurement, Custom, over.data(), over.size()); },
         0},
        {"write of 2^64-1 bytes",
         [](auto* d) { return BLEdevice_WriteDescriptor(d, Measurement, Custom, Two, ~uint64_t(0)); }, 0},
        {"write of 0 bytes does nothing",
         [](auto* d) { return BLEdevice_WriteDescriptor(d, Measurement, Custom, nullptr, 0); }, 1},
        {"write of 0 bytes to the configuration descriptor does nothing",
         [](auto* d) { return BLEdevice_WriteDescriptor(d, Measurement, Configuration, Two, 0); }, 1},
        {"null handle read", [](auto*) { return BLEdevice_ReadDescriptor(nullptr, Measurement, 1); }, 0},
        {"null handle write",
         [](auto*) { return BLEdevice_WriteDescriptor(nullptr, Measurement, 1, Two, 2); }, 0},
        {"null handle list",
         [](auto*) { return uint64_t(BLEdevice_GetDescriptors(nullptr, Measurement) != nullptr); }, 0},
        {"list of no characteristic",
         [](auto* d) { return uint64_t(BLEdevice_GetDescriptors(d, 0xFFFF) != nullptr); }, 0},
        {"list beyond the characteristics",
         [](auto* d) { return uint64_t(BLEdevice_GetDescriptors(d, 0x0010) != nullptr); }, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Call(Device), c.Result) << c.Label;
    // A request that had slipped through would answer later on the radio's thread, so the count of
    // 0 means something only after the radio is idle.
    Idle();
    EXPECT_EQ(Host.Count(), 0) << "no callback for a refused request";
    EXPECT_EQ(PeripheralValue(Measurement, UserDescription), Beats);
    EXPECT_EQ(PeripheralValue(Measurement, Custom), std::vector<uint8_t>{});
    // A write that reached the configuration descriptor could have changed the subscription, so
    // this checks the refusal from the peripheral's side.
    EXPECT_EQ(PelorinSim_IsSubscribed(P.Number, 0, 0), 0);
    // What the peripheral takes: up to 512 bytes.
    EXPECT_EQ(BLEdevice_WriteDescriptor(Device, Measurement, Custom, max.data(), max.size()), 1u);
    // An answer of 1 means that the request was taken, not that it is done; the stored value is
    // compared after the write callback.
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorWrite));
    EXPECT_EQ(PeripheralValue(Measurement, Custom), max);
}

TEST_F(Descriptors, RequestsWhileNotConnectedAnswerFalse) {
    // Fetching the list first leaves the lost link as the reason for the next two refusals, rather
    // than an unknown position. The Location read below covers the list that was not fetched.
    ASSERT_EQ(PelorinArrayCount(BLEdevice_GetDescriptors(Device, Measurement)), 3);
    DropLink();
    // Removes the Disconnect event that DropLink waited for; otherwise the count below would be 1.
    Host.Clear();
    EXPECT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 0u);
    EXPECT_EQ(BLEdevice_WriteDescriptor(Device, Measurement, UserDescription, Two, 2), 0u);
    EXPECT_EQ(BLEdevice_ReadDescriptor(Device, Location, Format), 0u) << "a list never fetched";
    Idle();
    EXPECT_EQ(Host.Count(), 0);
    EXPECT_EQ(PeripheralValue(Measurement, UserDescription), Beats);
}

// ---- answers ----------------------------------------------------------------------

TEST_F(Descriptors, AReadAnswersWithThePositionAndTheValueOnARadioThread) {
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Location, Format), 1u);
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 1u);
    // Waits for both answers, then for the radio to go idle, so that a surplus callback would also
    // be recorded before the events are counted.
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorRead, 2));
    Idle();
    auto reads = Host.Of(TKind::DescriptorRead);
    ASSERT_EQ(reads.size(), 2u);
    // Sorting by ServChar puts Measurement (0x0000) before Location (0x0001), so the checks don't
    // depend on which answer came first.
    std::sort(reads.begin(), reads.end(),
              [](const TEvent& a, const TEvent& b) { return a.ServChar < b.ServChar; });
    EXPECT_EQ(reads[0].ServChar, Measurement);
    EXPECT_EQ(reads[0].Index, UserDescription);
    EXPECT_EQ(reads[0].Bytes, Beats);
    EXPECT_EQ(reads[1].ServChar, Location);
    EXPECT_EQ(reads[1].Index, Format);
    EXPECT_EQ(reads[1].Bytes, Presentation);
    for (const auto& e : reads) {
        EXPECT_EQ(e.Status, 0);
        EXPECT_NE(e.Thread, std::this_thread::get_id());
    }
    // The total over every kind is 2, so neither descriptor read was also reported as a
    // characteristic's read or notify.
    EXPECT_EQ(Host.Count(), 2) << "no characteristic callback";
}

// The read is asked for straight after the subscribe, with no wait between them, and must already
// show its effect: 0x0001, notifications on, sent low byte first as 01 00.
TEST_F(Descriptors, TheConfigurationDescriptorReadsAsTheSubscription) {
    ASSERT_EQ(BLEdevice_Subscribe(Device, Measurement), 1u);
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, Configuration), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorRead));
    EXPECT_EQ(Host.Of(TKind::DescriptorRead)[0].Bytes, (std::vector<uint8_t>{0x01, 0x00}));
}

// The custom descriptor was added without a value. Its read succeeds with status 0 and the host
// gets a null pointer, so a host must check `val` before using it.
TEST_F(Descriptors, AnEmptyValueIsReportedWithNoBytes) {
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, Custom), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorRead));
    const auto e = Host.Of(TKind::DescriptorRead)[0];
    EXPECT_EQ(e.Status, 0);
    EXPECT_TRUE(e.NullBytes);
}

// A fault spoils one read and is then used up: the second read succeeds without any reset, and the
// fault is set again for the third. Waiting for counts 1, 2 and 3 in turn keeps one request in
// flight at a time, so each fault meets the read it is meant for. The third event carries status
// 255 together with the five bytes from the second read, so the status has to be checked before
// the bytes are taken as fresh.
TEST_F(Descriptors, AFailedReadIsReportedWithTheStatusAndTheBytesHeldBefore) {
    P.Fault(PELORIN_SIM_FAULT_READ_FAILS);
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorRead, 1));
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorRead, 2));
    P.Fault(PELORIN_SIM_FAULT_READ_FAILS);
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorRead, 3));
    const auto reads = Host.Of(TKind::DescriptorRead);
    EXPECT_EQ(reads[0].Status, 255);
    EXPECT_TRUE(reads[0].NullBytes) << "nothing held before the first read";
    EXPECT_EQ(reads[1].Status, 0);
    EXPECT_EQ(reads[2].Status, 255);
    EXPECT_EQ(reads[2].Bytes, Beats);
}

TEST_F(Descriptors, AWriteReachesThePeripheralAndIsAnswered) {
    const std::vector<uint8_t> renamed = {'P', 'u', 'l', 's', 'e'};
    ASSERT_EQ(BLEdevice_WriteDescriptor(Device, Measurement, UserDescription, renamed.data(), renamed.size()),
              1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorWrite));
    const auto e = Host.Of(TKind::DescriptorWrite)[0];
    EXPECT_EQ(e.ServChar, Measurement);
    EXPECT_EQ(e.Index, UserDescription);
    EXPECT_EQ(e.Status, 0);
    EXPECT_NE(e.Thread, std::this_thread::get_id());
    EXPECT_EQ(PeripheralValue(Measurement, UserDescription), renamed);
    // Exactly one write arrived, so the request was neither repeated nor sent to the peripheral
    // twice.
    EXPECT_EQ(PelorinSim_DescriptorWriteCount(P.Number, 0, 0, int(UserDescription)), 1);
}

// The request itself still answers 1; the failure shows up later as status 255 in the callback,
// and the peripheral keeps the old text.
TEST_F(Descriptors, AFailedWriteIsReportedAndStoresNothing) {
    P.Fault(PELORIN_SIM_FAULT_WRITE_FAILS);
    ASSERT_EQ(BLEdevice_WriteDescriptor(Device, Measurement, UserDescription, Two, 2), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorWrite));
    EXPECT_EQ(Host.Of(TKind::DescriptorWrite)[0].Status, 255);
    EXPECT_EQ(PeripheralValue(Measurement, UserDescription), Beats);
}

TEST_F(Descriptors, ADescriptorReadLeavesThePendingCharacteristicReadAlone) {
    // Gives Location a value and completes one ordinary read, which is the single Read event
    // counted at the end.
    P.SetValue(0, 1, {0x02});
    ASSERT_EQ(BLEdevice_Read(Device, Location), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::Read));
    // A characteristic read pending for a value that never came ...
    P.Fault(PELORIN_SIM_FAULT_READ_FAILS);
    // The faulted read is accepted but brings no Read callback, so it is still pending when the
    // descriptor's answer arrives.
    ASSERT_EQ(BLEdevice_Read(Device, Plain), 1u);
    Idle();
    // ... is not answered by a descriptor's value.
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Location, Format), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::DescriptorRead));
    Idle();
    EXPECT_EQ(Host.Count(TKind::Read), 1);
    EXPECT_EQ(Host.Count(TKind::Notify), 0);
}

// Null takes a callback away. The requests still answer 1 and the write still reaches the
// peripheral; the host just hears nothing of it.
TEST_F(Descriptors, WithoutCallbacksRequestsStillGoOut) {
    BLEdevice_AssignOnDescriptorRead(Device, nullptr);
    BLEdevice_AssignOnDescriptorWrite(Device, nullptr);
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 1u);
    ASSERT_EQ(BLEdevice_WriteDescriptor(Device, Measurement, UserDescription, Two, 2), 1u);
    Idle();
    EXPECT_EQ(Host.Count(), 0);
    EXPECT_EQ(PeripheralValue(Measurement, UserDescription), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(Descriptors, AHostMayFreeTheDeviceInsideTheReadCallback) {
    // The callback is a plain function pointer, so its lambda can capture nothing and reaches the
    // device and the counter through statics. They outlive one run of the test and are therefore
    // set again below. The counter is atomic because the callback runs on a radio thread while the
    // test polls it.
    static TSharedBLEdevice* to_free = nullptr;
    static std::atomic<int> calls{0};
    to_free = Device;
    calls = 0;
    // The callback frees the device itself, so the fixture has to give it up first; a device must
    // not be freed twice.
    Disown(Device);
    BLEdevice_AssignOnDescriptorRead(Device,
                                     [](void*, uint16_t, uint64_t, uint8_t, const uint8_t*, uint64_t) {
                                         ++calls;
                                         TSharedBLEdevice::Free(to_free);
                                     });
    ASSERT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 1u);
    // The counter goes up before Free is called, so this wait can end while the free is still
    // running. Idle comes next for that reason, before the dead handle is tried.
    ASSERT_TRUE(WaitUntil([] { return calls.load() == 1; }));
    Idle();
    EXPECT_EQ(BLEdevice_ReadDescriptor(Device, Measurement, UserDescription), 0u) << "the handle is dead";
}

// ---- what the library decides by itself (a hand-driven platform) ------------------

// One characteristic with the configuration descriptor and a user
// description, over a platform that takes every descriptor request.
class DescriptorRules : public ::testing::Test {
   protected:
    void SetUp() override {
        auto& s = Gatt.Add(FakeUUID(1));
        Characteristic =
            &s.Add(FakeUUID(10), u"", platform::PropertyBit(platform::TBluetoothProperty::Notify));
        // The order of these two calls fixes the positions the tests use: Cccd is 0 and User is 1.
        Cccd = &Characteristic->AddDescriptor(platform::ConfigurationDescriptorUUID, u"cccd");
        User = &Characteristic->AddDescriptor(platform::BluetoothUUID16(0x2901), u"user");
        Device = WrapPlatformDevice(Platform, nullptr, 1, -40, u"fake");
        Host.Register(Device);
        // Clear can follow without a wait, because the fake raises its discovery event inside
        // DiscoverServices, on the calling thread.
        ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
        Host.Clear();
    }
    // Runs before the members are destroyed, so the device is freed while the platform, the
    // database and the recorder it refers to still exist.
    void TearDown() override { TSharedBLEdevice::Free(Device); }

    TFakeGatt Gatt;
    // Declared after Gatt because the fake keeps a reference to it, and before Platform, which is
    // bound to the object held here.
    std::shared_ptr<TFakeDevice> Owner = std::make_shared<TFakeDevice>(Gatt);
    TFakeDevice& Platform = *Owner;
    TFakeCharacteristic* Characteristic = nullptr;
    TFakeDescriptor *Cccd = nullptr, *User = nullptr;
    TSharedBLEdevice* Device = nullptr;
    TRecorder Host;
};

// The fake accepts a write to any descriptor, so the refusal at position 0 has to come from the
// library, before the platform is asked. The fake's write also stores nothing: the bytes found in
// User were put there by the library before the request.
TEST_F(DescriptorRules, TheConfigurationDescriptorIsRefusedWhereTheRadioWouldWriteIt) {
    EXPECT_EQ(BLEdevice_WriteDescriptor(Device, 0x0000, 0, Two, 2), 0u);
    EXPECT_TRUE(Platform.DescriptorWrites.empty());
    EXPECT_EQ(BLEdevice_WriteDescriptor(Device, 0x0000, 1, Two, 2), 1u);
    ASSERT_EQ(Platform.DescriptorWrites.size(), 1u);
    EXPECT_EQ(Platform.DescriptorWrites[0], User);
    EXPECT_EQ(*User->GetValue(), (std::vector<uint8_t>{0x01, 0x02})) << "the host's bytes, copied";
}

// While the fetch raises, the exception must not reach the host: the list is null and the read
// answers 0. That failure must not be remembered as an empty list, so both descriptors appear once
// the flag is off, with no new connect in between.
TEST_F(DescriptorRules, AFetchThatRaisedIsTriedAgain) {
    Characteristic->DescriptorsRaise = true;
    EXPECT_EQ(BLEdevice_GetDescriptors(Device, 0x0000), nullptr);
    EXPECT_EQ(BLEdevice_ReadDescriptor(Device, 0x0000, 1), 0u);
    Characteristic->DescriptorsRaise = false;
    const TDescriptorsList list = BLEdevice_GetDescriptors(Device, 0x0000);
    ASSERT_EQ(PelorinArrayCount(list), 2);
    EXPECT_EQ(UEText(list[0].DescriptorName), u"cccd");
    EXPECT_EQ(UEText(list[1].DescriptorName), u"user");
}

// No request is made here; the events are raised directly, and the library has to find the
// position from the descriptor object alone. User gives 1 and Cccd gives 0. Each Raise calls the
// host before it returns, so the three events can be read in order without waiting.
TEST_F(DescriptorRules, EventsNameTheDescriptorByServCharAndPosition) {
    User->SetValue(Bytes({0x55}));
    Platform.OnDescriptorRead.Raise(Platform, *User, platform::GattSuccess);
    Platform.OnDescriptorRead.Raise(Platform, *Cccd, platform::GattFailure);
    Platform.OnDescriptorWrite.Raise(Platform, *User, 0x03);
    const auto events = Host.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Kind, TKind::DescriptorRead);
    EXPECT_EQ(events[0].Index, 1u);
    EXPECT_EQ(events[0].Bytes, std::vector<uint8_t>{0x55});
    EXPECT_EQ(events[1].Index, 0u);
    EXPECT_EQ(events[1].Status, 255) << "the generic failure";
    EXPECT_EQ(events[2].Kind, TKind::DescriptorWrite);
    EXPECT_EQ(events[2].Index, 1u);
    EXPECT_EQ(events[2].Status, 3) << "an ATT code as it stands";
    for (const auto& e : events) EXPECT_EQ(e.ServChar, 0x0000);
    EXPECT_FALSE(TDeviceTestApi::ReadPending(*Device)) << "no characteristic read was asked for";
}

}  // namespace
}  // namespace pelorin::test
