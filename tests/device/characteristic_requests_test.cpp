// Characteristic requests by ServChar and the values, completions and
// answers that reach the host, over the virtual radio.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host_recorder.h"
#include "sim_device.h"
#include "support/device_test_api.h"
#include "support/wait.h"

namespace pelorin::test {
namespace {

constexpr uint32_t ReadNotify = PELORIN_PROP_READ | PELORIN_PROP_NOTIFY;
const char* const Custom = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const Twin = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const Sink = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const Quick = "6E400004-B5A3-F393-E0A9-E50E24DCCA9E";

// Positions on the test peripheral.
constexpr uint16_t Measurement = 0x0000;   // 180D/2A37: read, notify, configuration descriptor
// The high byte counts the services and the low byte the characteristics, both in the order in
// which SetUp adds them. A characteristic put in between there shifts the positions after it.
constexpr uint16_t Location = 0x0001;      // 180D/2A38: read only
constexpr uint16_t NoDescriptor = 0x0002;  // 180D/2A39: notify, no configuration descriptor
constexpr uint16_t Empty = 0x0003;         // 180D/2A3A: read, a zero-length value
constexpr uint16_t TwinFirst = 0x0100;     // custom: two characteristics of one UUID
constexpr uint16_t TwinSecond = 0x0101;
constexpr uint16_t WithResponse = 0x0102;  // custom: write
constexpr uint16_t NoResponse = 0x0103;    // custom: write without response

// The radio's functions take the two positions apart, where the exports take them in one ServChar:
// 0x0102 is service 1, characteristic 2.
int S(uint16_t sc) {
    return sc >> 8;
}
int C(uint16_t sc) {
    return sc & 0xFF;
}

class Requests : public TSimDeviceTest {
   protected:
    void SetUp() override {
        TSimDeviceTest::SetUp();
        P = TSimPeripheral::Add("0A0B0C0D0E0F", "sensor");
        const int hr = P.Service("180D");
        P.Characteristic(hr, "2A37", ReadNotify, true);
        P.Characteristic(hr, "2A38", PELORIN_PROP_READ);
        P.Characteristic(hr, "2A39", PELORIN_PROP_NOTIFY, false);
        P.Characteristic(hr, "2A3A", PELORIN_PROP_READ);
        const int custom = P.Service(Custom);
        P.Characteristic(custom, Twin, ReadNotify, true);
        P.Characteristic(custom, Twin, ReadNotify, true);
        P.Characteristic(custom, Sink, PELORIN_PROP_WRITE);
        P.Characteristic(custom, Quick, PELORIN_PROP_WRITE_NO_RESPONSE);
        P.SetValue(S(Measurement), C(Measurement), {0x10, 0x48});
        P.SetValue(S(Location), C(Location), {0x02});
        P.SetValue(S(Empty), C(Empty), {});
        P.SetValue(S(TwinFirst), C(TwinFirst), {0x71});
        P.SetValue(S(TwinSecond), C(TwinSecond), {0x72});
        Device = Wrap(P);
        ASSERT_NE(Device, nullptr);
        // The callbacks are in place before the connection is made, so none of its events is
        // missed.
        Host.Register(Device);
        ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
        // Events of the connection may still be arriving after the export has returned. One that
        // came after Clear would be counted by the tests that expect no callback at all.
        ASSERT_EQ(PelorinSim_WaitIdle(5000), 1);
        Host.Clear();
    }
    // Waits until the radio is idle; fails the test on the deadline.
    static void Idle() { ASSERT_EQ(PelorinSim_WaitIdle(5000), 1); }
    // Leaves the host's record empty, so that a test sees only what follows. No wait is needed
    // before Clear, as the answer to a subscription comes inside the export.
    void Subscribe(uint16_t sc) {
        ASSERT_EQ(BLEdevice_Subscribe(Device, sc), 1u);
        ASSERT_EQ(PelorinSim_IsSubscribed(P.Number, S(sc), C(sc)), 1);
        Host.Clear();
    }

    TSimPeripheral P;
    TSharedBLEdevice* Device = nullptr;
    // Its address is the pointer given to BLEdevice_Connect, so it must stay in place for as long
    // as callbacks can come.
    TRecorder Host;
};

// ---- ServChar that names nothing, or lies beyond the lists ---------------------

struct TRequestCase {
    const char* Label;
    std::function<uint64_t(TSharedBLEdevice*, uint16_t)> Call;
};
struct TPositionCase {
    const char* Label;
    uint16_t ServChar;
    // What the export returns, the same for all four requests.
    uint64_t Result;
};
std::ostream& operator<<(std::ostream& os, const TRequestCase& c) {
    return os << c.Label;
}
std::ostream& operator<<(std::ostream& os, const TPositionCase& c) {
    return os << c.Label;
}

const TRequestCase RequestCases[] = {
    {"read", [](TSharedBLEdevice* d, uint16_t sc) { return BLEdevice_Read(d, sc); }},
    {"write",
     [](TSharedBLEdevice* d, uint16_t sc) {
         const uint8_t b[] = {1, 2};
         return BLEdevice_Write(d, sc, b, 2);
     }},
    {"subscribe", [](TSharedBLEdevice* d, uint16_t sc) { return BLEdevice_Subscribe(d, sc); }},
    {"unsubscribe", [](TSharedBLEdevice* d, uint16_t sc) { return BLEdevice_Unsubscribe(d, sc); }},
};
// The peripheral has services 0 and 1, and service 1 has characteristics 0 to 3, so 0x0200 and
// 0x0104 are each the first position past the end. 0xFFFF asks for nothing, and that succeeds with
// 1. 0xFFFE, one below it, is an ordinary position, service 255 and characteristic 254, and fails.
const TPositionCase PositionCases[] = {
    {"none", 0xFFFF, 1},
    {"service_beyond", 0x0200, 0},
    {"characteristic_beyond", 0x0104, 0},
    {"both_beyond", 0xFFFE, 0},
};

// Four requests, four positions and the flag clear or set: 32 cases.
class NoSuchCharacteristic
    : public Requests,
      public ::testing::WithParamInterface<std::tuple<TRequestCase, TPositionCase, bool>> {};

TEST_P(NoSuchCharacteristic, DoesNothing) {
    const auto& [request, position, pending] = GetParam();
    if (pending) {  // a read whose answer was empty leaves the flag set
        ASSERT_EQ(BLEdevice_Read(Device, Empty), 1u);
        Idle();
        ASSERT_TRUE(TDeviceTestApi::ReadPending(*Device));
    }
    // Taken before the request, so that the check below sees a write that went astray to
    // WithResponse, a characteristic that does exist.
    const auto with_response = PelorinSim_WriteCount(P.Number, 1, 2, 1);
    EXPECT_EQ(request.Call(Device, position.ServChar), position.Result);
    Idle();
    EXPECT_EQ(Host.Count(), 0);
    // The flag must stay as it was either way: a read that finds no characteristic neither sets it
    // nor clears one that waits. The position is therefore looked up before the flag is touched.
    EXPECT_EQ(TDeviceTestApi::ReadPending(*Device), pending);
    EXPECT_EQ(PelorinSim_WriteCount(P.Number, 1, 2, 1), with_response);
    for (uint16_t sc : {Measurement, TwinFirst, TwinSecond})
        EXPECT_EQ(PelorinSim_IsSubscribed(P.Number, S(sc), C(sc)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoSuchCharacteristic,
                         ::testing::Combine(::testing::ValuesIn(RequestCases),
                                            ::testing::ValuesIn(PositionCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Label) + "_" +
                                    std::get<1>(info.param).Label +
                                    (std::get<2>(info.param) ? "_pending" : "");
                         });

TEST_F(Requests, SecondServiceOfASingleServiceDeviceIsRefused) {
    // A platform device keeps its services for the life of the process: a new
    // identifier each time makes one that has never been discovered.
    static int made = 0;
    // The number adds two digits to the ten, which makes the twelve of an identifier: 0F0F0F0F0F10
    // the first time.
    const TSimPeripheral single = TSimPeripheral::Add("0F0F0F0F0F" + std::to_string(10 + made++), "single");
    single.Characteristic(single.Service("180F"), "2A19", PELORIN_PROP_READ);
    single.SetValue(0, 0, {99});
    TSharedBLEdevice* d = Wrap(single);
    TRecorder host;
    host.Register(d);
    // There are no lists yet, so even the first position is beyond them. The same read succeeds
    // below, after the connection.
    EXPECT_EQ(BLEdevice_Read(d, 0x0000), 0u);  // before any discovery
    ASSERT_EQ(BLEdevice_Connect(d, &host), 1u);
    // The only service is 0, so service 1 is refused. No wait comes before it: the services are
    // known by the time BLEdevice_Connect returns.
    EXPECT_EQ(BLEdevice_Read(d, 0x0100), 0u);
    EXPECT_FALSE(TDeviceTestApi::ReadPending(*d));
    EXPECT_EQ(BLEdevice_Read(d, 0x0000), 1u);
    ASSERT_TRUE(host.WaitFor(TKind::Read));
    // Freed before its host goes: the link's events may still be on their way.
    Free(d);
}

// ---- reads --------------------------------------------------------------------

TEST_F(Requests, ReadAnswersThroughTheReadCallback) {
    ASSERT_EQ(BLEdevice_Read(Device, Measurement), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::Read));
    // Without this wait a second callback for the same read could come after the count below.
    Idle();
    const TEvent e = Host.Of(TKind::Read).at(0);
    EXPECT_EQ(e.ServChar, Measurement);
    EXPECT_EQ(e.Status, 0);
    EXPECT_EQ(e.Bytes, (std::vector<uint8_t>{0x10, 0x48}));
    // The value comes on another thread, so a host's read callback must not count on the thread
    // that asked.
    EXPECT_NE(e.Thread, std::this_thread::get_id());
    EXPECT_EQ(Host.Count(), 1);
    EXPECT_FALSE(TDeviceTestApi::ReadPending(*Device));
}

TEST_F(Requests, ReadWithoutReadCallbackTakesTheFlagAndReportsNothing) {
    BLEdevice_AssignOnRead(Device, nullptr);
    Subscribe(Measurement);
    ASSERT_EQ(BLEdevice_Read(Device, Location), 1u);
    Idle();
    // The value clears the flag although nobody is told of it. If the flag stayed, the
    // notification below would be taken for the read's answer and, with no read callback, be lost.
    EXPECT_FALSE(TDeviceTestApi::ReadPending(*Device));
    EXPECT_EQ(Host.Count(TKind::Notify), 0);
    ASSERT_EQ(P.Notify(S(Measurement), C(Measurement), {0x33}), 1);
    ASSERT_TRUE(Host.WaitFor(TKind::Notify));  // later values are notifications
    EXPECT_EQ(Host.Of(TKind::Notify).at(0).ServChar, Measurement);
}

TEST_F(Requests, EmptyValueIsNotReportedAndLeavesTheFlag) {
    Subscribe(Measurement);
    ASSERT_EQ(BLEdevice_Read(Device, Empty), 1u);
    Idle();
    EXPECT_EQ(Host.Count(TKind::Read) + Host.Count(TKind::Notify), 0);
    EXPECT_TRUE(TDeviceTestApi::ReadPending(*Device));
    // The flag does not remember which characteristic was asked for. The read was of Empty, but
    // the value of Measurement answers it and is reported under Measurement's ServChar.
    ASSERT_EQ(P.Notify(S(Measurement), C(Measurement), {0x44}), 1);
    ASSERT_TRUE(Host.WaitFor(TKind::Read));  // the next notified value answers the read
    const TEvent e = Host.Of(TKind::Read).at(0);
    EXPECT_EQ(e.ServChar, Measurement);
    EXPECT_EQ(e.Bytes, std::vector<uint8_t>{0x44});
}

TEST_F(Requests, FailedReadOfACharacteristicWithoutValueReportsNothing) {
    Subscribe(Measurement);
    P.Fault(PELORIN_SIM_FAULT_READ_FAILS);
    // The export answers 1 because the request went out; the failure comes later. Location has a
    // value on the peripheral, but this device has neither read nor written it, so there are no
    // bytes to report and the host hears nothing.
    ASSERT_EQ(BLEdevice_Read(Device, Location), 1u);
    Idle();
    EXPECT_EQ(Host.Count(), 0);
    EXPECT_TRUE(TDeviceTestApi::ReadPending(*Device));
    // A notification of another characteristic now takes the read.
    ASSERT_EQ(P.Notify(S(Measurement), C(Measurement), {0x55}), 1);
    ASSERT_TRUE(Host.WaitFor(TKind::Read));
    EXPECT_EQ(Host.Of(TKind::Read).at(0).ServChar, Measurement);
}

struct TEarlierValue {
    const char* Label;
    // Leaves the device with a value for Location before the read that fails.
    std::function<void(TSharedBLEdevice*, Requests&)> Give;
    std::vector<uint8_t> Bytes;
};

class FailedReadAfterValue : public Requests, public ::testing::WithParamInterface<TEarlierValue> {};

TEST_P(FailedReadAfterValue, ReportsTheEarlierBytesWith255) {
    GetParam().Give(Device, *this);
    Idle();
    // In the "read" case the earlier read has left an event with status 0, which would satisfy the
    // wait below before the failed read has answered.
    Host.Clear();
    P.Fault(PELORIN_SIM_FAULT_READ_FAILS);
    ASSERT_EQ(BLEdevice_Read(Device, Location), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::Read));
    const TEvent e = Host.Of(TKind::Read).at(0);
    EXPECT_EQ(e.ServChar, Location);
    // A failed read is reported only with bytes to go with it: those the device already had,
    // marked by the status 255. The host must look at the status before it takes the bytes as new.
    EXPECT_EQ(e.Status, 255);
    EXPECT_EQ(e.Bytes, GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReadAfterValue,
    ::testing::Values(
        TEarlierValue{"read", [](TSharedBLEdevice* d, Requests&) { BLEdevice_Read(d, Location); }, {0x02}},
        TEarlierValue{"written",
                      [](TSharedBLEdevice* d, Requests&) {
                          // Location has only the read property, yet the export accepts the write.
                          // Its bytes are what the failed read then reports, not the 0x02 that
                          // SetUp gave the peripheral.
                          const uint8_t b[] = {7, 8, 9};
                          EXPECT_EQ(BLEdevice_Write(d, Location, b, 3), 1u);
                      },
                      {7, 8, 9}}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(Requests, RefusedRequestsReportFalseAndNoCallback) {
    const uint8_t b[] = {1};
    struct TCase {
        const char* Label;
        std::function<uint64_t()> Call;
    } cases[] = {
        {"read", [&] { return BLEdevice_Read(Device, Location); }},
        {"write", [&] { return BLEdevice_Write(Device, WithResponse, b, 1); }},
        {"subscribe", [&] { return BLEdevice_Subscribe(Device, Measurement); }},
        {"unsubscribe", [&] { return BLEdevice_Unsubscribe(Device, Measurement); }},
    };
    for (const TCase& c : cases) {
        // Given again before each call. Here the request itself raises, so the export answers 0 at
        // once, unlike PELORIN_SIM_FAULT_READ_FAILS, where it answers 1 and the failure comes
        // afterwards.
        P.Fault(PELORIN_SIM_FAULT_REQUEST_RAISES);
        EXPECT_EQ(c.Call(), 0u) << c.Label;
        Idle();
        EXPECT_EQ(Host.Count(), 0) << c.Label;
    }
    EXPECT_TRUE(TDeviceTestApi::ReadPending(*Device));  // set before the request raised
}

// ---- writes -------------------------------------------------------------------

TEST_F(Requests, WriteCopiesTheBytesOnceAndCompletes) {
    struct TCase {
        uint16_t ServChar;
        // Within TCase this name hides the position of the same name. It is 1 where the peripheral
        // must count a write with response, and 0 for one without.
        int WithResponse;
    };
    for (const TCase c : {TCase{WithResponse, 1}, TCase{NoResponse, 0}}) {
        Host.Clear();
        uint8_t buffer[] = {0xDE, 0xAD, 0xBE, 0xEF};
        ASSERT_EQ(BLEdevice_Write(Device, c.ServChar, buffer, sizeof buffer), 1u);
        // The write may still be under way here. If the export had kept the pointer instead of the
        // bytes, the peripheral could receive zeros.
        std::fill(std::begin(buffer), std::end(buffer), 0);  // the host's buffer is its own again
        ASSERT_TRUE(Host.WaitFor(TKind::Write));
        Idle();
        EXPECT_EQ(P.Value(S(c.ServChar), C(c.ServChar)), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
        // The export has no parameter for the kind of write, so it has to follow from the
        // characteristic's properties: one write of the right kind, and none of the other.
        EXPECT_EQ(PelorinSim_WriteCount(P.Number, S(c.ServChar), C(c.ServChar), c.WithResponse), 1);
        EXPECT_EQ(PelorinSim_WriteCount(P.Number, S(c.ServChar), C(c.ServChar), 1 - c.WithResponse), 0);
        const TEvent e = Host.Of(TKind::Write).at(0);
        EXPECT_EQ(e.ServChar, c.ServChar);
        EXPECT_EQ(e.Status, 0);
    }
}

TEST_F(Requests, WriteOfNothing) {
    const uint8_t b[] = {1};
    // A count of zero succeeds whatever the pointer is, and only a null pointer with a count is
    // refused. Nothing is sent, so no write callback follows, and a host must not wait for one.
    EXPECT_EQ(BLEdevice_Write(Device, WithResponse, b, 0), 1u);
    EXPECT_EQ(BLEdevice_Write(Device, WithResponse, nullptr, 0), 1u);
    EXPECT_EQ(BLEdevice_Write(Device, WithResponse, nullptr, 3), 0u);
    Idle();
    EXPECT_EQ(PelorinSim_WriteCount(P.Number, S(WithResponse), C(WithResponse), 1), 0);
    EXPECT_EQ(Host.Count(), 0);
}

TEST_F(Requests, FailedWriteReports255) {
    P.Fault(PELORIN_SIM_FAULT_WRITE_FAILS);
    const uint8_t b[] = {1};
    // Accepted, so 1; the failure shows only in the callback's status.
    ASSERT_EQ(BLEdevice_Write(Device, WithResponse, b, 1), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::Write));
    EXPECT_EQ(Host.Of(TKind::Write).at(0).Status, 255);
}

// ---- subscriptions ------------------------------------------------------------

struct TSubscribeCase {
    const char* Label;
    uint16_t ServChar;
    int Fault;  // 0: none
    // The status the callback gets. The export itself returns 1 in every case here, so a host
    // learns of a refusal from this alone.
    uint8_t SubscribeStatus;
    bool Subscribed;
};

std::ostream& operator<<(std::ostream& os, const TSubscribeCase& c) {
    return os << c.Label;
}

class Subscription : public Requests, public ::testing::WithParamInterface<TSubscribeCase> {};

TEST_P(Subscription, IsAnsweredBeforeTheExportReturns) {
    const TSubscribeCase& c = GetParam();
    if (c.Fault != 0) P.Fault(c.Fault);
    // This returns 1 even when the subscription fails: it says that the request was dealt with,
    // not that values will come.
    EXPECT_EQ(BLEdevice_Subscribe(Device, c.ServChar), 1u);
    // No wait: the answer came on this thread, inside the export.
    const auto answers = Host.Of(TKind::Subscribe);
    // Ends the test here if there is no answer, as the next lines index the first one.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ServChar, c.ServChar);
    EXPECT_EQ(answers[0].Status, c.SubscribeStatus);
    EXPECT_EQ(answers[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(PelorinSim_IsSubscribed(P.Number, S(c.ServChar), C(c.ServChar)), c.Subscribed ? 1 : 0);

    // Unsubscribing: answered only when it succeeds.
    if (c.Fault != 0) P.Fault(c.Fault);
    EXPECT_EQ(BLEdevice_Unsubscribe(Device, c.ServChar), 1u);
    const auto unsubscribed = Host.Of(TKind::Unsubscribe);
    // Only "notifying" has something to end and no fault, so it alone gets an answer. In the other
    // three cases the export still returned 1, and the host hears nothing.
    ASSERT_EQ(unsubscribed.size(), c.Subscribed && c.Fault == 0 ? 1u : 0u);
    if (!unsubscribed.empty()) {
        EXPECT_EQ(unsubscribed[0].Status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Subscription,
                         ::testing::Values(TSubscribeCase{"notifying", Measurement, 0, 0, true},
                                           TSubscribeCase{"cannot_notify", Location, 0, 255, false},
                                           TSubscribeCase{"no_configuration_descriptor", NoDescriptor, 0, 255,
                                                          false},
                                           TSubscribeCase{"refused_by_device", Measurement,
                                                          PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED, 255, false}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(Requests, SubscribedValuesArriveAsNotifications) {
    Subscribe(Measurement);
    ASSERT_EQ(P.Notify(S(Measurement), C(Measurement), {1, 2, 3}), 1);
    // Shorter than the value before it, so bytes left over from the first would show in the
    // second.
    ASSERT_EQ(P.Notify(S(Measurement), C(Measurement), {4}), 1);
    ASSERT_TRUE(Host.WaitFor(TKind::Notify, 2));
    const auto values = Host.Of(TKind::Notify);
    EXPECT_EQ(values[0].Bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(values[1].Bytes, std::vector<uint8_t>{4});
    for (const TEvent& e : values) {
        EXPECT_EQ(e.ServChar, Measurement);
        EXPECT_EQ(e.Status, 0);
        EXPECT_NE(e.Thread, std::this_thread::get_id());
    }
    EXPECT_EQ(Host.Count(TKind::Read), 0);
}

TEST_F(Requests, TwinCharacteristicsAreReportedUnderTheFirst) {
    // The second twin is asked for throughout, so that a report under the first cannot come from
    // the request itself.
    ASSERT_EQ(BLEdevice_Subscribe(Device, TwinSecond), 1u);
    EXPECT_EQ(Host.Of(TKind::Subscribe).at(0).ServChar, TwinSecond);  // as the host gave it
    ASSERT_EQ(BLEdevice_Read(Device, TwinSecond), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::Read));
    ASSERT_EQ(P.Notify(S(TwinSecond), C(TwinSecond), {9}), 1);
    ASSERT_TRUE(Host.WaitFor(TKind::Notify));
    Idle();
    // Both twins have one UUID, and a value comes back under the first position with it: asked at
    // 0x0101, reported at 0x0100. The byte 0x72 shows that the second was really read, as the
    // first holds 0x71. A host cannot tell the two apart by ServChar.
    EXPECT_EQ(Host.Of(TKind::Read).at(0).ServChar, TwinFirst);
    EXPECT_EQ(Host.Of(TKind::Notify).at(0).ServChar, TwinFirst);
    EXPECT_EQ(Host.Of(TKind::Read).at(0).Bytes, std::vector<uint8_t>{0x72});  // the second's own value
}

TEST_F(Requests, TwinWritesAreReportedUnderTheFirst) {
    const uint8_t b[] = {1};
    ASSERT_EQ(BLEdevice_Write(Device, TwinSecond, b, 1), 1u);
    ASSERT_TRUE(Host.WaitFor(TKind::Write));
    EXPECT_EQ(Host.Of(TKind::Write).at(0).ServChar, TwinFirst);
    EXPECT_EQ(P.Value(S(TwinSecond), C(TwinSecond)), std::vector<uint8_t>{1});  // written where asked
}

// ---- a burst of values while the host changes its callbacks ---------------------

struct TBurstCase {
    const char* Label;
    bool SwitchOff;  // also null the slot at times
};
std::ostream& operator<<(std::ostream& os, const TBurstCase& c) {
    return os << c.Label;
}

class Burst : public Requests, public ::testing::WithParamInterface<TBurstCase> {};

std::mutex BurstMutex;
// The letter of the callback that saw the value, and its number. Guarded by BurstMutex, as the
// callbacks run on another thread than the test.
std::vector<std::pair<char, uint32_t>> BurstSeen;
// The first callback holds the delivery at this value until the test has put
// the second in its place and the second has seen a value: both callbacks
// then surely see values, however the threads are scheduled.
constexpr uint32_t HandOver = 1000;
// These three point to locals of the running test, because the callbacks are plain functions and
// can capture nothing. They are set before the burst starts and are good only until that test
// ends.
TSignal* ReachedHandOver = nullptr;
TSignal* HandedOver = nullptr;
TSignal* SecondSawOne = nullptr;

void Seen(char who, const uint8_t* val, uint64_t cnt) {
    uint32_t n = 0;
    if (cnt == 4) std::memcpy(&n, val, 4);
    {
        std::lock_guard lock(BurstMutex);
        // A value of any other length is entered as the largest number, so it breaks the rising
        // order or the check of the last value and cannot pass unnoticed.
        BurstSeen.push_back({who, cnt == 4 ? n : 0xFFFFFFFFu});
    }
    // Done after the lock is released, since the wait can be long and would keep BurstSeen from
    // everyone else.
    if (who == 'a' && n == HandOver) {
        ReachedHandOver->Notify();
        HandedOver->WaitFor();
    }
    if (who == 'b') SecondSawOne->Notify();
}
void PELORIN_CALL SeenA(void*, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
    Seen('a', val, cnt);
}
void PELORIN_CALL SeenB(void*, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
    Seen('b', val, cnt);
}

TEST_P(Burst, ValuesArriveOnceAndInOrder) {
    constexpr uint32_t Count = 20000;
    // The list outlives a test, and numbers left from the case before would break the order.
    BurstSeen.clear();
    TSignal reached, handed_over, second_saw_one;
    ReachedHandOver = &reached;
    HandedOver = &handed_over;
    SecondSawOne = &second_saw_one;
    Subscribe(Measurement);
    BLEdevice_AssignOnNotify(Device, &SeenA);
    ASSERT_EQ(PelorinSim_NotifySequence(P.Number, S(Measurement), C(Measurement), 1, Count), 1);
    // The result is kept and not asserted at once. Leaving the test here would skip the Notify
    // below, and SeenA could be left waiting on a signal that no longer exists.
    const bool reached_hand_over = reached.WaitFor();
    // SeenB is put in before SeenA is let go, so the value after 1000 finds it there. The
    // assignment must return while SeenA is still held inside its callback; if it waited for the
    // callback to end, the two would hold each other up.
    BLEdevice_AssignOnNotify(Device, &SeenB);
    handed_over.Notify();
    ASSERT_TRUE(reached_hand_over);
    ASSERT_TRUE(second_saw_one.WaitFor());
    // The rest of the burst arrives while the callbacks keep changing.
    const TUEOnNotify rota[] = {&SeenA, &SeenB, GetParam().SwitchOff ? nullptr : &SeenA, &SeenB};
    // WaitIdle(0) only asks, so the callbacks change for as long as values are on their way. With
    // "switching_off" every fourth assignment is null.
    for (size_t i = 0; PelorinSim_WaitIdle(0) == 0; ++i) BLEdevice_AssignOnNotify(Device, rota[i % 4]);
    Idle();

    std::lock_guard lock(BurstMutex);
    ASSERT_FALSE(BurstSeen.empty());
    for (size_t i = 1; i < BurstSeen.size(); ++i)
        ASSERT_LT(BurstSeen[i - 1].second, BurstSeen[i].second) << "at " << i;  // in order, none twice
    // Both callbacks saw values.
    EXPECT_TRUE(std::any_of(BurstSeen.begin(), BurstSeen.end(), [](auto& v) { return v.first == 'a'; }));
    EXPECT_TRUE(std::any_of(BurstSeen.begin(), BurstSeen.end(), [](auto& v) { return v.first == 'b'; }));
    // A value that finds the slot null is dropped, so only the order can be checked in that case.
    // When swapping, 20000 numbers that rise strictly from 1 and end at 20000 leave no room for a
    // gap.
    if (!GetParam().SwitchOff) {
        EXPECT_EQ(BurstSeen.size(), Count);  // none lost
        EXPECT_EQ(BurstSeen.back().second, Count);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Burst,
                         ::testing::Values(TBurstCase{"swapping", false}, TBurstCase{"switching_off", true}),
                         [](const auto& info) { return std::string(info.param.Label); });

// ---- a write while values are notified ---------------------------------------

// A characteristic that takes writes and notifies, and an echo of what each
// write carried on a second characteristic. Notified values store into the
// first one's value all the time the host writes to it.
TEST_F(TSimDeviceTest, EachWriteCarriesTheHostsBytesWhileValuesAreNotified) {
    constexpr uint16_t Target = 0x0000, Echo = 0x0001;
    // More than 256, so the byte written starts again: write 256 carries 0, and the check at the
    // end cuts its number in the same way.
    constexpr int Count = 300;
    const auto p = TSimPeripheral::Add("0A0B0C0D0E10", "control point");
    const int s = p.Service(Custom);
    p.Characteristic(s, Sink, PELORIN_PROP_WRITE | PELORIN_PROP_NOTIFY, true);
    p.Characteristic(s, Twin, PELORIN_PROP_NOTIFY, true);
    // Each write to characteristic 0 is notified again on characteristic 1, which no other value
    // reaches. What arrives there is what the write really carried.
    ASSERT_EQ(PelorinSim_SetEcho(p.Number, s, 0, s, 1), 1);
    auto* device = Wrap(p);
    ASSERT_NE(device, nullptr);
    TRecorder host;
    host.Register(device);
    ASSERT_EQ(BLEdevice_Connect(device, &host), 1u);
    // Both are needed: this one lets the flood's values reach the device, the next one brings the
    // echoes to the host.
    ASSERT_EQ(BLEdevice_Subscribe(device, Target), 1u);
    ASSERT_EQ(BLEdevice_Subscribe(device, Echo), 1u);

    std::atomic<bool> writing{true};
    std::thread flood([&] {
        // The bound ends the flood even if the writes never finish: batches of 50 up to 200000 are
        // at most 4000.
        for (uint32_t n = 0; writing.load() && n < 200'000; n += 50)
            PelorinSim_NotifySequence(p.Number, s, 0, n, 50);
    });
    int written = 0;
    for (; written < Count; ++written) {
        const uint8_t byte = uint8_t(written);
        // Leaves the loop instead of asserting. A return from the test while flood is still
        // running would destroy a joinable thread, which ends the process. The results are
        // therefore kept and asserted only after the join.
        if (BLEdevice_Write(device, Target, &byte, 1) != 1u) break;
    }
    const bool completed = host.WaitFor(TKind::Write, Count);
    writing.store(false);
    flood.join();
    ASSERT_EQ(written, Count);
    ASSERT_TRUE(completed);
    // Values of the flood may still be queued after the last write has completed, and echoes among
    // them.
    ASSERT_EQ(PelorinSim_WaitIdle(10000), 1);

    std::vector<std::vector<uint8_t>> echoed;
    // The flood arrives through the same callback under Target and is left out here.
    for (const auto& e : host.Of(TKind::Notify))
        if (e.ServChar == Echo) echoed.push_back(e.Bytes);
    ASSERT_EQ(echoed.size(), size_t(Count));
    // Any other byte would mean that a notified value took the place of the host's between the
    // call and the sending.
    for (int i = 0; i < Count; ++i) EXPECT_EQ(echoed[i], std::vector<uint8_t>{uint8_t(i)}) << "write " << i;
}

}  // namespace
}  // namespace pelorin::test
