// Reads, writes, notification switching and notified values.
#include <mutex>
#include <string>
#include <vector>

#include "contract_suite.h"

namespace pelorin::test {
namespace {

// The unnamed namespace keeps this apart from the descriptor tests' helper of the same name. Null
// turns into an empty vector here too.
TByteVector Copy(const TBytes& v) {
    return v ? *v : TByteVector();
}

TEST_P(ConnectedContract, ReadReturnsAtOnceAndCompletesOnceOnAnotherThread) {
    World->SetValue(P, 0, 1, {0x01});
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, 1);
    // True means only that the request was accepted. The outcome comes with the Read event, so the
    // value must not be checked before the wait below.
    EXPECT_TRUE(device->ReadCharacteristic(c));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 1));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    const auto reads = Log.Of(TEventKind::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].Thread, Self);
    EXPECT_EQ(reads[0].Characteristic, &c);
    EXPECT_EQ(reads[0].Status, GattSuccess);
    EXPECT_EQ(Copy(reads[0].Value), TByteVector{0x01}) << "the bytes read are the value when the event comes";
    EXPECT_EQ(Copy(c.GetValue()), TByteVector{0x01});
}

TEST_P(ConnectedContract, FailedReadCompletesWithTheFailureAndKeepsTheValue) {
    World->SetValue(P, 0, 1, {0x01});
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, 1);
    device->ReadCharacteristic(c);
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 1));
    // Keeps the array itself, so that the check after the failure can tell an untouched value from
    // an equal one stored anew.
    const auto earlier = c.GetValue();
    // The peripheral now holds something else. Were it still 0x01, a failed read that stored its
    // bytes anyway would go unnoticed.
    World->SetValue(P, 0, 1, {0x02});
    ASSERT_TRUE(World->FailNext(P, TWorldDriver::TFailure::ReadFails));
    EXPECT_TRUE(device->ReadCharacteristic(c));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 2));
    const auto reads = Log.Of(TEventKind::Read);
    EXPECT_EQ(reads[1].Status, GattFailure);
    EXPECT_EQ(c.GetValue(), earlier) << "the same array, untouched";
    EXPECT_EQ(Copy(c.GetValue()), TByteVector{0x01});
}

// Service and Characteristic are positions; WithResponse is the kind of write the back end is
// expected to pick from the characteristic's properties.
struct TWriteCase {
    const char* Name;
    int Service;
    int Characteristic;
    bool WithResponse;
};

TEST_P(ConnectedContract, WriteSendsTheValueSetWithOrWithoutResponseByItsProperties) {
    // Added before Connect so that the discovery finds it. Its one property is Write, which leaves
    // a write with response as the only fitting choice.
    const int plain = World->AddCharacteristic(P, 0, "2A39", PropertyBit(TBluetoothProperty::Write), false);
    const TWriteCase cases[] = {
        {"write", 0, plain, true},
        {"write without response", 1, 0, false},
    };
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    size_t done = 0;
    for (const auto& w : cases) {
        SCOPED_TRACE(w.Name);
        auto& c = CharacteristicOf(*device, size_t(w.Service), size_t(w.Characteristic));
        // The last byte is the case number, CA FE 00 and then CA FE 01, so the two cases do not
        // share a value.
        const TByteVector bytes{0xCA, 0xFE, uint8_t(done)};
        c.SetValue(Bytes(bytes));
        EXPECT_TRUE(device->WriteCharacteristic(c));
        // The log is not cleared between cases, so the count grows: the first case waits for one
        // write, the second for two. The macro evaluates its argument once, so done goes up by one
        // per case.
        ASSERT_TRUE(Log.WaitCount(TEventKind::Write, ++done));
        const auto e = Log.Of(TEventKind::Write).back();
        EXPECT_NE(e.Thread, Self);
        EXPECT_EQ(e.Characteristic, &c);
        EXPECT_EQ(e.Status, GattSuccess);
        EXPECT_EQ(World->Value(P, w.Service, w.Characteristic), bytes);
        // Both counters are checked: the write must have gone out once in the expected way and not
        // at all in the other.
        EXPECT_EQ(World->Writes(P, w.Service, w.Characteristic, w.WithResponse), 1);
        EXPECT_EQ(World->Writes(P, w.Service, w.Characteristic, !w.WithResponse), 0);
    }
}

// A write of a given value stores it and sends exactly it, whatever the
// characteristic held before (what a notification or a read left).
TEST_P(ConnectedContract, AWriteOfAGivenValueStoresItAndSendsExactlyIt) {
    const int plain = World->AddCharacteristic(P, 0, "2A39", PropertyBit(TBluetoothProperty::Write), false);
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, size_t(plain));
    // A leftover that must not be sent: the write below brings its own bytes, and the peripheral
    // has to end up with 11 22, not EE.
    c.SetValue(Bytes({0xEE}));
    const auto value = Bytes({0x11, 0x22});
    ASSERT_TRUE(device->WriteCharacteristicValue(c, value, TBluetoothWriteType::WithResponse));
    EXPECT_EQ(c.GetValue(), value) << "stored, the same array";
    ASSERT_TRUE(Log.WaitCount(TEventKind::Write, 1));
    EXPECT_EQ(Log.Of(TEventKind::Write)[0].Status, GattSuccess);
    EXPECT_EQ(World->Value(P, 0, plain), (TByteVector{0x11, 0x22}));
    EXPECT_EQ(World->Writes(P, 0, plain, true), 1);
}

TEST_P(ConnectedContract, FailedWriteCompletesWithTheFailureAndStoresNothing) {
    World->SetValue(P, 1, 0, {0x05});
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 1, 0);
    // Armed after connecting and right before the request it is meant for.
    ASSERT_TRUE(World->FailNext(P, TWorldDriver::TFailure::WriteFails));
    c.SetValue(Bytes({0x06}));
    EXPECT_TRUE(device->WriteCharacteristic(c));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Write, 1));
    EXPECT_EQ(Log.Of(TEventKind::Write)[0].Status, GattFailure);
    // Storing nothing refers to the peripheral: it keeps 0x05 and counts no write. What the
    // characteristic object holds after the failure is left open.
    EXPECT_EQ(World->Value(P, 1, 0), TByteVector{0x05});
    EXPECT_EQ(World->Writes(P, 1, 0, false), 0);
}

// Expected serves three checks: the answer to switching on, whether the peripheral is then
// subscribed, and the answer to switching off.
struct TSwitchCase {
    const char* Name;
    uint8_t Properties;
    bool HasCccd;
    bool Expected;
};

TEST_P(ConnectedContract, SwitchingNotificationsAnswersAtOnceWithTheOutcome) {
    // The last two cases separate the conditions. A configuration descriptor does not help a
    // characteristic that can only be read, and the notify property does not help one without the
    // descriptor; both must answer false.
    const TSwitchCase cases[] = {
        {"notify", PropertyBit(TBluetoothProperty::Notify), true, true},
        {"indicate", PropertyBit(TBluetoothProperty::Indicate), true, true},
        {"both", uint8_t(PropertyBit(TBluetoothProperty::Notify) | PropertyBit(TBluetoothProperty::Indicate)),
         true, true},
        {"read only", PropertyBit(TBluetoothProperty::Read), true, false},
        {"notify without configuration descriptor", PropertyBit(TBluetoothProperty::Notify), false, false},
    };
    const int s = World->AddService(P, "1809");
    // All five share one UUID, so they can be told apart only by position. The service is new, so
    // a case's index in the table is also its characteristic's position, which the loop below
    // counts along.
    for (const auto& k : cases) World->AddCharacteristic(P, s, "2A1C", k.Properties, k.HasCccd);
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    int position = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        auto& c = CharacteristicOf(*device, size_t(s), size_t(position));
        EXPECT_EQ(device->SetCharacteristicNotification(c, true), k.Expected);
        EXPECT_EQ(World->IsSubscribed(P, s, position), k.Expected);
        // A characteristic that cannot notify refuses to be switched off as well, though it was
        // not on.
        EXPECT_EQ(device->SetCharacteristicNotification(c, false), k.Expected);
        EXPECT_FALSE(World->IsSubscribed(P, s, position));
        ++position;
    }
}

TEST_P(ConnectedContract, ARefusedSubscriptionAnswersFalse) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, 0);
    // The failure covers one attempt. The second call, with nothing else changed, must succeed, so
    // a refusal may not leave the characteristic marked as on or as unusable.
    ASSERT_TRUE(World->FailNext(P, TWorldDriver::TFailure::SubscribeRefused));
    EXPECT_FALSE(device->SetCharacteristicNotification(c, true));
    EXPECT_FALSE(World->IsSubscribed(P, 0, 0));
    EXPECT_TRUE(device->SetCharacteristicNotification(c, true));
    EXPECT_TRUE(World->IsSubscribed(P, 0, 0));
}

TEST_P(ConnectedContract, NotifiedValuesArriveInOrderOnOneThreadAsTheValue) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, 0);
    ASSERT_TRUE(device->SetCharacteristicNotification(c, true));
    constexpr size_t Count = 500;
    // The index goes out in two bytes, low byte first: 300 becomes 2C 01. One byte would repeat
    // after 256 values and could hide a value that is lost or out of place among the 500.
    for (size_t i = 0; i < Count; ++i) ASSERT_TRUE(World->Notify(P, 0, 0, {uint8_t(i), uint8_t(i >> 8)}));
    // Notified values are logged as Read events, the same kind that a completed read gives.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, Count));
    const auto values = Log.Of(TEventKind::Read);
    ASSERT_EQ(values.size(), Count);
    for (size_t i = 0; i < Count; ++i) {
        EXPECT_EQ(Copy(values[i].Value), (TByteVector{uint8_t(i), uint8_t(i >> 8)})) << "value " << i;
        EXPECT_EQ(values[i].Status, GattSuccess);
        EXPECT_EQ(values[i].Characteristic, &c);
        // Comparing each with the first requires a single delivering thread for the whole series;
        // which one is open, as long as it is not the test's own.
        EXPECT_EQ(values[i].Thread, values[0].Thread);
    }
    EXPECT_NE(values[0].Thread, Self);
}

TEST_P(ConnectedContract, AValueHandedOutNeverChanges) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, 0);
    ASSERT_TRUE(device->SetCharacteristicNotification(c, true));
    ASSERT_TRUE(World->Notify(P, 0, 0, {1, 2, 3}));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 1));
    // Shares the array with the characteristic. The next notification must therefore bring a new
    // array and not overwrite this one, or code still holding an earlier value would see it
    // change.
    const auto held = c.GetValue();
    ASSERT_TRUE(World->Notify(P, 0, 0, {9}));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 2));
    EXPECT_EQ(*held, (TByteVector{1, 2, 3}));
    EXPECT_EQ(Copy(c.GetValue()), TByteVector{9});
}

// A host that connects again while connected gets a new discovery: the
// subscription it made before still brings each value, once, whether it
// switches the characteristic of the new discovery on again or not.
TEST_P(ConnectedContract, ASubscriptionOutlastsALaterDiscoveryAndEachValueComesOnce) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->SetCharacteristicNotification(CharacteristicOf(*device, 0, 0), true));
    // After this the characteristic is looked up again, not kept from before: the new discovery
    // brings its own objects.
    ASSERT_NO_THROW(device->DiscoverServices());
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_TRUE(World->IsSubscribed(P, 0, 0));
    // An ASSERT inside a lambda returns from the lambda only, so after a failure here the test
    // goes on to its next step. The count is the total over the whole log, not the number since
    // the last call.
    const auto expect_value = [&](const TByteVector& value, size_t count) {
        ASSERT_TRUE(World->Notify(P, 0, 0, value));
        ASSERT_TRUE(Log.WaitCount(TEventKind::Read, count)) << "the value arrives";
        ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
        const auto values = Log.Of(TEventKind::Read);
        ASSERT_EQ(values.size(), count) << "once";
        EXPECT_EQ(Copy(values.back().Value), value);
        // Identified by UUID and not by address, because until the new characteristic is switched
        // on the test does not fix which discovery's object is reported.
        EXPECT_EQ(values.back().Characteristic->UUID(), BluetoothUUID16(0x2A37));
        EXPECT_EQ(values.back().Characteristic->GetService().UUID(), BluetoothUUID16(0x180D));
    };
    expect_value({0x01}, 1);
    auto& fresh = CharacteristicOf(*device, 0, 0);
    // Switching on a second time must not add a second delivery: the next value has to raise the
    // total from 1 to 2, not 3. From here on the event must name the new object.
    ASSERT_TRUE(device->SetCharacteristicNotification(fresh, true));
    expect_value({0x02}, 2);
    EXPECT_EQ(Log.Of(TEventKind::Read).back().Characteristic, &fresh);
    ASSERT_TRUE(device->SetCharacteristicNotification(fresh, false));
    // Notify answers false when nobody is subscribed, so this shows that the earlier subscription
    // went as well, not just the one made through the new characteristic.
    EXPECT_FALSE(World->Notify(P, 0, 0, {0x03}));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(Log.Count(TEventKind::Read), 2u) << "switched off through the new discovery's characteristic";
}

TEST_P(ConnectedContract, NoValuesAfterSwitchingOff) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& c = CharacteristicOf(*device, 0, 0);
    ASSERT_TRUE(device->SetCharacteristicNotification(c, true));
    ASSERT_TRUE(device->SetCharacteristicNotification(c, false));
    // The peripheral itself must see the subscription gone; dropping values on the client's side
    // would not satisfy this check.
    EXPECT_FALSE(World->Notify(P, 0, 0, {1}));
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(Log.Count(TEventKind::Read), 0u);
}

TEST_P(ConnectedContract, AFailedRequestHasItsReasonNotedBeforeItsEventOrAnswer) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    // The hook fills the vector while the test reads it, and completions come on other threads, so
    // every access takes this lock.
    std::mutex mutex;
    std::vector<std::string> at_event;  // LastFailure inside each failed completion
    // Reads LastFailure inside the event, which is the point of the test: a reason noted only
    // after the event would be empty here. Successful completions are skipped, so the vector holds
    // one entry per failure, the read's first.
    const auto capture = [&](const TSeenEvent& e) {
        if (e.Status == GattSuccess) return;
        std::lock_guard lock(mutex);
        at_event.push_back(e.Device->LastFailure().Text);
    };
    Log.SetHook(TEventKind::Read, capture);
    Log.SetHook(TEventKind::Write, capture);
    ASSERT_TRUE(World->FailNext(P, TWorldDriver::TFailure::ReadFails));
    EXPECT_TRUE(device->ReadCharacteristic(CharacteristicOf(*device, 0, 1)));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Read, 1));
    auto& writable = CharacteristicOf(*device, 1, 0);
    ASSERT_TRUE(World->FailNext(P, TWorldDriver::TFailure::WriteFails));
    writable.SetValue(Bytes({0x06}));
    EXPECT_TRUE(device->WriteCharacteristic(writable));
    ASSERT_TRUE(Log.WaitCount(TEventKind::Write, 1));
    // The hooks run after the events are recorded: waited for too.
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return at_event.size() == 2;
    }));
    // The hooks refer to the local mutex and vector, so they are removed before those go out of
    // scope. It also keeps the rest of the test from adding entries.
    Log.SetHook(TEventKind::Read, nullptr);
    Log.SetHook(TEventKind::Write, nullptr);
    {
        std::lock_guard lock(mutex);
        // Stops the test if an entry is missing, as the two lines below index the vector.
        ASSERT_EQ(at_event.size(), 2u);
        EXPECT_NE(at_event[0], "") << "the read's";
        EXPECT_NE(at_event[1], "") << "the write's";
    }
    // Switching notifications has no completion event in this test; the reason must be there as
    // soon as the call answers false.
    ASSERT_TRUE(World->FailNext(P, TWorldDriver::TFailure::SubscribeRefused));
    EXPECT_FALSE(device->SetCharacteristicNotification(CharacteristicOf(*device, 0, 0), true));
    // A copy of the text, so the next failure cannot change what it is compared with.
    const std::string refused = device->LastFailure().Text;
    EXPECT_NE(refused, "") << "the refused subscription's";
    // Fails without any failure being armed, because this characteristic cannot notify. Its reason
    // must replace the previous one: a leftover text would equal refused and be caught below.
    EXPECT_FALSE(device->SetCharacteristicNotification(CharacteristicOf(*device, 0, 1), true));
    const std::string cannot = device->LastFailure().Text;
    EXPECT_NE(cannot, "");
    EXPECT_NE(cannot, refused) << "a characteristic that cannot notify has a reason of its own";
}

}  // namespace
}  // namespace pelorin::test
