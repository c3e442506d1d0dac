// Reads, writes and notifications over BlueZ.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/bluez_idle.h"
#include "support/gatt_world.h"

namespace pelorin::test {
namespace {

// Drives characteristic reads, writes and notifications through the back end against a mock BlueZ
// and checks both ends of the path. A test connects, picks a characteristic by service and
// characteristic index, and starts a request; the true it gets back says that the request was
// taken on, not that it worked. The outcome comes later as an event, which the recorder stores
// before it counts up a signal, so a test waits for the signal and then copies the events under
// the recorder's lock. Signal counts add up over a test: a second read is awaited as 2. What
// reached BlueZ is read from the mock.
std::vector<uint8_t> Counter(uint32_t i) {
    // Lowest byte first: 1999 is 0x07CF and gives {0xCF, 0x07, 0, 0}. The notification test
    // compares these bytes with what the mock's burst sends, so the two layouts must stay the
    // same.
    return {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)};
}

TEST_F(TGattTest, ReadCompletesOnAWorkerWithTheBytesStoredAsTheValue) {
    auto& d = Connect();
    auto& location = Char(d, 1, 1);
    ASSERT_TRUE(d.ReadCharacteristic(location));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
    const auto reads = Events.Locked(Events.Reads);
    EXPECT_EQ(reads[0].Characteristic, &location);
    EXPECT_EQ(reads[0].Status, GattSuccess);
    EXPECT_EQ(reads[0].Value, std::vector<uint8_t>{1});
    // Completions are raised on a thread other than the caller's, which is why the events are
    // looked at after the signal and through a locked copy.
    EXPECT_NE(reads[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(*location.GetValue(), std::vector<uint8_t>{1});
}

TEST_F(TGattTest, FailedReadAndWriteCompleteWithTheGenericFailureAndKeepTheValue) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);
    // This read succeeds and stores 'P', 'u' in the characteristic, so that the failures below
    // have a value to keep.
    ASSERT_TRUE(d.ReadCharacteristic(name));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
    Mock->FailNext(Name, "ReadValue", "org.bluez.Error.NotPermitted");
    Mock->FailNext(Name, "WriteValue", "org.bluez.Error.InvalidValueLength");
    ASSERT_TRUE(d.ReadCharacteristic(name));
    // The count includes the successful read above, so the failed one is number 2.
    ASSERT_TRUE(Events.ReadSignal.WaitFor(2));
    ASSERT_TRUE(d.WriteCharacteristic(name));
    ASSERT_TRUE(Events.WriteSignal.WaitFor(1));
    const auto reads = Events.Locked(Events.Reads);
    EXPECT_EQ(reads[1].Status, GattFailure);
    // The recorder copies the characteristic's value when the event arrives, so a failed read
    // shows the bytes of the read before it.
    EXPECT_EQ(reads[1].Value, (std::vector<uint8_t>{'P', 'u'}));
    EXPECT_EQ(Events.Locked(Events.Writes)[0].Status, GattFailure);
    EXPECT_TRUE(Mock->Writes(Name).empty());
}

TEST_F(TGattTest, AFailedReadOrWriteLeavesBluezsErrorAndItsAttCodeOnTheDevice) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);
    Mock->FailNext(Name, "ReadValue", "org.bluez.Error.NotPermitted");
    ASSERT_TRUE(d.ReadCharacteristic(name));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
    // Read after the signal: the reason has to be on the device by the time the event is raised,
    // or a handler asking for it would find the previous one.
    auto reason = d.LastFailure();
    EXPECT_TRUE(reason.Text.starts_with("org.bluez.Error.NotPermitted")) << reason.Text;
    // ATT has separate codes for a read (0x02) and a write (0x03) that is not permitted, while
    // BlueZ uses one error name for both.
    EXPECT_EQ(reason.AttError, 0x02) << "a read not permitted";
    Mock->FailNext(Name, "WriteValue", "org.bluez.Error.InvalidValueLength");
    ASSERT_TRUE(d.WriteCharacteristic(name));
    ASSERT_TRUE(Events.WriteSignal.WaitFor(1));
    reason = d.LastFailure();
    EXPECT_TRUE(reason.Text.starts_with("org.bluez.Error.InvalidValueLength")) << reason.Text;
    EXPECT_EQ(reason.AttError, 0x0D);
}

TEST_F(TGattTest, WriteTypeIsCommandWithoutResponseAndRequestOtherwise) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);     // read, write
    auto& command = Char(d, 2, 1);  // write-without-response, write
    // SetValue changes the local value; it takes WriteCharacteristic to send it to the device.
    name.SetValue(std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'H', 'i'}));
    command.SetValue(std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{7, 8, 9}));
    ASSERT_TRUE(d.WriteCharacteristic(name));
    ASSERT_TRUE(d.WriteCharacteristic(command));
    // The two writes go to different characteristics and may finish in either order, so the events
    // are checked as a group and the details are taken from the mock per characteristic.
    ASSERT_TRUE(Events.WriteSignal.WaitFor(2));
    for (const auto& w : Events.Locked(Events.Writes)) EXPECT_EQ(w.Status, GattSuccess);
    const auto at_name = Mock->Writes(Name);
    ASSERT_EQ(at_name.size(), 1u);
    EXPECT_EQ(at_name[0].Value, (std::vector<uint8_t>{'H', 'i'}));
    EXPECT_EQ(at_name[0].Type, "request");
    const auto at_command = Mock->Writes(Command);
    ASSERT_EQ(at_command.size(), 1u);
    EXPECT_EQ(at_command[0].Value, (std::vector<uint8_t>{7, 8, 9}));
    // Offering write-without-response decides it, even though this characteristic offers the plain
    // write as well.
    EXPECT_EQ(at_command[0].Type, "command");
}

// The host's chosen type goes out as it is, also against the default rule.
TEST_F(TGattTest, AChosenWriteTypeGoesOutAsChosen) {
    auto& d = Connect();
    auto& command = Char(d, 2, 1);  // write-without-response, write
    command.SetValue(std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1}));
    // Left to the default rule this characteristic would get a command, as the test above shows,
    // so a request here proves that the choice won.
    ASSERT_TRUE(d.WriteCharacteristicAs(command, TBluetoothWriteType::WithResponse));
    // Waiting before the second write fixes the order in the mock's list: index 0 is the write
    // with response, index 1 the one without.
    ASSERT_TRUE(Events.WriteSignal.WaitFor(1));
    command.SetValue(std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{2}));
    ASSERT_TRUE(d.WriteCharacteristicAs(command, TBluetoothWriteType::WithoutResponse));
    ASSERT_TRUE(Events.WriteSignal.WaitFor(2));
    for (const auto& w : Events.Locked(Events.Writes)) EXPECT_EQ(w.Status, GattSuccess);
    const auto at_command = Mock->Writes(Command);
    ASSERT_EQ(at_command.size(), 2u);
    EXPECT_EQ(at_command[0].Type, "request");
    EXPECT_EQ(at_command[1].Type, "command");
}

TEST_F(TGattTest, RequestsBeyondTheBusLimitAllComplete) {
    // The bus daemon refuses more than 128 outstanding replies per connection.
    constexpr int Count = 300;
    auto& d = Connect();
    auto& location = Char(d, 1, 1);
    // The loop does not wait between reads, so far more than 128 are asked for at once and the
    // back end has to hold back what the bus would refuse.
    for (int i = 0; i < Count; ++i) ASSERT_TRUE(d.ReadCharacteristic(location));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(Count, std::chrono::milliseconds(30000)));
    int ok = 0;
    // The comparison adds 1 or 0, so a refused read shows up as a sum below 300.
    for (const auto& r : Events.Locked(Events.Reads)) ok += r.Status == GattSuccess;
    EXPECT_EQ(ok, Count);
}

// BlueZ refuses a second read or write request on a characteristic while one
// is under way (InProgress): a burst from the host goes out one at a time.
struct TBurstCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* Name;
    bool Write;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const TBurstCase& c, std::ostream* os) {
    *os << c.Name;
}

class Burst : public TGattTest, public ::testing::WithParamInterface<TBurstCase> {};

TEST_P(Burst, BackToBackRequestsOnOneCharacteristicAllSucceedInOrder) {
    constexpr int Count = 5;
    auto& d = Connect();
    auto& name = Char(d, 0, 0);  // read, write
    // The 20 ms keep the first request under way while the loop hands over the others, so they
    // really pile up.
    Mock->SetRequestLatency(Name, 20);
    for (int i = 0; i < Count; ++i) {
        if (GetParam().Write) {
            // The value is replaced while earlier writes may still be waiting. A write must
            // therefore carry the bytes set when it was asked for, not those current when its turn
            // comes.
            name.SetValue(std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{uint8_t(i)}));
            ASSERT_TRUE(d.WriteCharacteristic(name));
        } else {
            ASSERT_TRUE(d.ReadCharacteristic(name));
        }
    }
    auto& signal = GetParam().Write ? Events.WriteSignal : Events.ReadSignal;
    ASSERT_TRUE(signal.WaitFor(Count));
    const auto done = Events.Locked(GetParam().Write ? Events.Writes : Events.Reads);
    ASSERT_EQ(done.size(), size_t(Count));
    for (const auto& e : done) EXPECT_EQ(e.Status, GattSuccess);
    if (GetParam().Write) {
        // The order is checked at the mock, because the recorder stores write events without their
        // bytes.
        const auto writes = Mock->Writes(Name);
        ASSERT_EQ(writes.size(), size_t(Count));
        for (int i = 0; i < Count; ++i) EXPECT_EQ(writes[size_t(i)].Value, std::vector<uint8_t>{uint8_t(i)});
    } else {
        for (const auto& e : done) EXPECT_EQ(e.Value, (std::vector<uint8_t>{'P', 'u'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Burst,
                         ::testing::Values(TBurstCase{"Writes", true}, TBurstCase{"Reads", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Requests to different characteristics are not held back by each other.
TEST_F(TGattTest, RequestsToDifferentCharacteristicsOverlap) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);
    auto& location = Char(d, 1, 1);
    // The slow read is started first and takes a second. If the second read waited for it, the
    // events would arrive in the order of the calls, name before location.
    Mock->SetRequestLatency(Name, 1000);
    ASSERT_TRUE(d.ReadCharacteristic(name));
    ASSERT_TRUE(d.ReadCharacteristic(location));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(2));
    const auto reads = Events.Locked(Events.Reads);
    EXPECT_EQ(reads[0].Characteristic, &location);
    EXPECT_EQ(reads[1].Characteristic, &name);
    for (const auto& r : reads) EXPECT_EQ(r.Status, GattSuccess);
}

// A request that BlueZ leaves unanswered fails when its time-out ends, also
// when it is the one call out on a quiet bus: the back end's bus loop, which
// watches the time-outs, does not sleep past it (it looks at the bus at least
// once a second on its own).
TEST_F(TGattTest, AnUnansweredRequestFailsWhenItsTimeOutEnds) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);
    LeaveNameRequestsUnanswered(std::chrono::milliseconds(100));
    ASSERT_TRUE(d.ReadCharacteristic(name));
    // 800 ms lies between the 100 ms time-out and the loop's own look at the bus once a second, so
    // a failure noticed merely by that look would usually come too late.
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1, std::chrono::milliseconds(800)));
    const auto reads = Events.Locked(Events.Reads);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Status, GattFailure);
}

// Requests cut off by a stop of the radio take those waiting behind them
// along: nothing is left counted as radio work.
TEST_F(TGattTest, RequestsCutOffByAStopLeaveNothingQueued) {
    auto& d = Connect();
    auto& name = Char(d, 0, 0);
    Mock->SetRequestLatency(Name, 2000);
    // With an answer due after 2000 ms, the first read is still out when the radio stops and the
    // other two are queued behind it.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.ReadCharacteristic(name));
    Manager->Quiesce();
    // The deadline is shorter than the 2000 ms latency, so going idle in time cannot be the result
    // of the reads being answered.
    EXPECT_TRUE(WaitBluezIdle(std::chrono::milliseconds(1000), Manager.get()));
}

TEST_F(TGattTest, NotifiedValuesArriveInOrderWithNoneLost) {
    // Inside this test the name hides the fixture class Burst declared above.
    constexpr uint32_t Burst = 2000;
    auto& d = Connect();
    auto& measurement = Char(d, 1, 0);
    ASSERT_TRUE(d.SetCharacteristicNotification(measurement, true));
    EXPECT_TRUE(Mock->IsNotifying(Measurement));
    Mock->NotifyBurst(Measurement, Burst);
    // Notified values raise the same event as completed reads, so they are counted by the read
    // signal.
    ASSERT_TRUE(Events.ReadSignal.WaitFor(int(Burst), std::chrono::milliseconds(30000)));
    const auto reads = Events.Locked(Events.Reads);
    ASSERT_EQ(reads.size(), Burst);
    for (uint32_t i = 0; i < Burst; ++i) {
        // The recorder copies the value while the event is handled, so a value overwritten by the
        // next one too early would fail here as well. ASSERT stops at the first mismatch, since
        // one lost value shifts those after it.
        ASSERT_EQ(reads[i].Value, Counter(i)) << "value " << i;
        ASSERT_EQ(reads[i].Status, GattSuccess);
    }
    EXPECT_EQ(*measurement.GetValue(), Counter(Burst - 1));
}

TEST_F(TGattTest, ReadWhileNotifyingRaisesTheReadOnlyOnce) {
    auto& d = Connect();
    auto& measurement = Char(d, 1, 0);
    ASSERT_TRUE(d.SetCharacteristicNotification(measurement, true));
    Mock->Notify(Measurement, {{5}});
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
    ASSERT_TRUE(d.ReadCharacteristic(measurement));  // BlueZ echoes the value read as a change
    ASSERT_TRUE(Events.ReadSignal.WaitFor(2));
    // This value marks the end: an event raised for the echo would take third place with a 5,
    // where the 6 is expected.
    Mock->Notify(Measurement, {{6}});
    ASSERT_TRUE(Events.ReadSignal.WaitFor(3));
    const auto reads = Events.Locked(Events.Reads);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[1].Value, std::vector<uint8_t>{5});
    EXPECT_EQ(reads[2].Value, std::vector<uint8_t>{6});
}

// A change of a notifying characteristic passes on its Value when it is a
// byte array, whatever else changes with it, and nothing otherwise.
using TChange = std::map<std::string, sdbus::Variant>;
struct TChangeCase {
    const char* Name;
    TChange (*Change)();  // made when the test runs: a variant needs the bus library set up
    // No value means that no event may arrive, which differs from an empty vector: that stands for
    // one event carrying no bytes.
    std::optional<std::vector<uint8_t>> Value;  // what arrives, if anything
};
void PrintTo(const TChangeCase& c, std::ostream* os) {
    *os << c.Name;
}

class CharacteristicChange : public TGattTest, public ::testing::WithParamInterface<TChangeCase> {};

TEST_P(CharacteristicChange, PassesOnAByteArrayValueOnly) {
    auto& d = Connect();
    auto& measurement = Char(d, 1, 0);
    ASSERT_TRUE(d.SetCharacteristicNotification(measurement, true));
    Mock->EmitProperties(Measurement, "org.bluez.GattCharacteristic1", GetParam().Change());
    // Some cases expect no event, so there is no signal to wait for. The idle wait pings BlueZ on
    // the same connection, and the answer comes after the change sent before it, so an empty list
    // means ignored rather than not yet arrived.
    ASSERT_TRUE(WaitBluezIdle(std::chrono::milliseconds(5000), Manager.get()));
    const auto reads = Events.Locked(Events.Reads);
    if (!GetParam().Value) {
        EXPECT_TRUE(reads.empty());
        return;
    }
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Characteristic, &measurement);
    EXPECT_EQ(reads[0].Value, *GetParam().Value);
    EXPECT_EQ(*measurement.GetValue(), *GetParam().Value);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CharacteristicChange,
    ::testing::Values(TChangeCase{"ValueAlone",
                                  [] {
                                      return TChange{{"Value", sdbus::Variant(std::vector<uint8_t>{7, 8})}};
                                  },
                                  {{7, 8}}},
                      TChangeCase{"EmptyValue",
                                  [] {
                                      return TChange{{"Value", sdbus::Variant(std::vector<uint8_t>{})}};
                                  },
                                  {{}}},
                      TChangeCase{"ValueAfterAnotherProperty",
                                  [] {
                                      // A std::map is ordered by key, not by how it is written
                                      // here: "Notifying" sorts before "Value", and "Value" before
                                      // "WriteAcquired" in the next case. Swapping in another
                                      // property can turn one case into the other.
                                      return TChange{{"Notifying", sdbus::Variant(true)},
                                                     {"Value", sdbus::Variant(std::vector<uint8_t>{3})}};
                                  },
                                  {{3}}},
                      TChangeCase{"ValueBeforeAnotherProperty",
                                  [] {
                                      return TChange{{"Value", sdbus::Variant(std::vector<uint8_t>{4})},
                                                     {"WriteAcquired", sdbus::Variant(false)}};
                                  },
                                  {{4}}},
                      TChangeCase{"ValueOfAnotherType",
                                  [] {
                                      // The key is present but holds a string, so finding a
                                      // property called Value is not enough; its type has to be
                                      // checked before the bytes are taken.
                                      return TChange{{"Value", sdbus::Variant(std::string("hi"))}};
                                  },
                                  std::nullopt},
                      TChangeCase{"NoValue",
                                  [] {
                                      return TChange{{"Notifying", sdbus::Variant(true)}};
                                  },
                                  std::nullopt},
                      TChangeCase{"NothingChanged", [] { return TChange{}; }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TGattTest, SwitchingNotificationsOffStopsTheValues) {
    auto& d = Connect();
    auto& measurement = Char(d, 1, 0);
    ASSERT_TRUE(d.SetCharacteristicNotification(measurement, true));
    ASSERT_TRUE(d.SetCharacteristicNotification(measurement, false));
    // Checked without waiting: the switch has reached BlueZ by the time the call returns.
    EXPECT_FALSE(Mock->IsNotifying(Measurement));
    EXPECT_FALSE(d.SetCharacteristicNotification(measurement, false));  // BlueZ: no session
    // Values the device sends anyway are not passed on.
    Mock->EmitProperties(Measurement, "org.bluez.GattCharacteristic1",
                         {{"Value", sdbus::Variant(std::vector<uint8_t>{9})}});
    auto& location = Char(d, 1, 1);
    // This read is sent after the stray change and serves as the marker to wait for. Had the
    // change been passed on, there would be a second event, for the measurement.
    ASSERT_TRUE(d.ReadCharacteristic(location));
    ASSERT_TRUE(Events.ReadSignal.WaitFor(1));
    EXPECT_EQ(Events.Locked(Events.Reads).size(), 1u);
    EXPECT_EQ(Events.Locked(Events.Reads)[0].Characteristic, &location);
}

struct TSubscribeCase {
    const char* Name;
    size_t Service, Characteristic;
    // Null leaves the mock to answer in its normal way.
    const char* FailWith;  // StartNotify answers this error
    bool Result;
};
void PrintTo(const TSubscribeCase& c, std::ostream* os) {
    *os << c.Name;
}

class Subscribe : public TGattTest, public ::testing::WithParamInterface<TSubscribeCase> {};

TEST_P(Subscribe, AnswersWhetherBluezSwitchedNotificationsOn) {
    auto& d = Connect();
    // The failure is set on the measurement characteristic, so a case with an error must use
    // service 1, characteristic 0 to meet it.
    if (GetParam().FailWith != nullptr) Mock->FailNext(Measurement, "StartNotify", GetParam().FailWith);
    // The result is the return value itself, with no event to wait for, so the call has to have
    // BlueZ's answer before it returns.
    EXPECT_EQ(d.SetCharacteristicNotification(Char(d, GetParam().Service, GetParam().Characteristic), true),
              GetParam().Result);
}

INSTANTIATE_TEST_SUITE_P(Cases, Subscribe,
                         ::testing::Values(TSubscribeCase{"Notify", 1, 0, nullptr, true},
                                           TSubscribeCase{"Refused", 1, 0, "org.bluez.Error.NotPermitted",
                                                          false},
                                           TSubscribeCase{"NeitherNotifyNorIndicate", 1, 1, nullptr, false},
                                           TSubscribeCase{"NoConfigurationDescriptor", 2, 0, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TGattTest, ACharacteristicOfAnotherDeviceIsRefused) {
    auto& d = Connect();
    const auto other_path = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:02", "Other", 0, false);
    // Find scans until the device is heard and returns a plain reference, which stays valid
    // because the recorder holds a shared pointer to the devices it has seen.
    auto& other = Find(other_path);
    // The characteristic belongs to the first device. Mixing up devices is answered with an
    // exception at the call, not with false or a failed read event later.
    EXPECT_THROW(other.ReadCharacteristic(Char(d, 1, 1)), EBluetoothError);
}

}  // namespace
}  // namespace pelorin::test
