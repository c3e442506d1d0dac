// A characteristic's descriptors: the list, reads and writes.
//
// DescriptorContract needs a world that scripts descriptors
// (TWorldDriver::AddDescriptor, DescriptorValue); a back end whose world
// cannot leaves it uninstantiated.
#include "contract_suite.h"

// GoogleTest reports a TEST_P suite without any instance as a failing test. This line turns that
// off for DescriptorContract, so a program that never instantiates it still passes, with these
// tests simply not run.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DescriptorContract);

namespace pelorin::test {
namespace {

// A null value becomes an empty vector, so a missing value shows up as an ordinary mismatch
// instead of a null dereference. Null and empty look alike after this; a test that cares about the
// difference has to compare the pointer itself.
TByteVector Copy(const TBytes& v) {
    return v ? *v : TByteVector();
}

// Takes either four hex digits or the dashed 36-character form. There is no check of the shape:
// std::stoul throws when it finds no hex digits, and substr throws when the text is too short.
TBluetoothUUID UUIDOf(const std::string& text) {
    if (text.size() == 4) return BluetoothUUID16(uint16_t(std::stoul(text, nullptr, 16)));
    TBluetoothUUID u{};
    u.D1 = uint32_t(std::stoul(text.substr(0, 8), nullptr, 16));
    u.D2 = uint16_t(std::stoul(text.substr(9, 4), nullptr, 16));
    u.D3 = uint16_t(std::stoul(text.substr(14, 4), nullptr, 16));
    // The dashes stand at 8, 13, 18 and 23, so the last eight bytes come from the digits at 19 to
    // 22 and from 24 on. "00001234-0000-1000-8000-00805F9B34FB" gives "800000805F9B34FB", hence
    // D4[0] = 0x80, D4[1] = 0x00 and D4[3] = 0x80.
    const std::string rest = text.substr(19, 4) + text.substr(24);
    for (size_t i = 0; i < 8; ++i) u.D4[i] = uint8_t(std::stoul(rest.substr(2 * i, 2), nullptr, 16));
    return u;
}

struct TListedDescriptor {
    std::string UUID;
    std::string Name;  // empty: no standard name
};

// Service and Characteristic are positions in the connected device's discovered services, and
// Listed is in the order the back end must return.
struct TListCase {
    const char* Label;
    size_t Service;
    size_t Characteristic;
    std::vector<TListedDescriptor> Listed;
};

// The other tests address descriptors by fixed position, so this one fails first if the scripted
// world changes. The numbers agree with the table in the next test: 1 and 2 follow the
// configuration descriptor of (0, 0), 0 is the sole entry of (0, 1), and 1 follows the
// configuration descriptor of (1, 0).
TEST_P(DescriptorContract, TheScriptedDescriptorsHaveTheirPositions) {
    EXPECT_EQ(Added, (std::vector<int>{1, 2, 0, 1}));
}

TEST_P(DescriptorContract, ACharacteristicsDescriptorsAreListedInOrderWithTheirNames) {
    const std::vector<TListCase> cases = {
        {"NotifyingWithTwo",
         0,
         0,
         {{"2902", "Client Characteristic Configuration"},
          {"2901", "Characteristic User Description"},
          {CustomDescriptor, ""}}},
        {"WithoutConfiguration", 0, 1, {{"2904", "Characteristic Presentation Format"}}},
        {"Custom",
         1,
         0,
         {{"2902", "Client Characteristic Configuration"}, {"2901", "Characteristic User Description"}}},
    };
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        auto& characteristic = CharacteristicOf(*device, c.Service, c.Characteristic);
        std::shared_ptr<const TBluetoothGattDescriptorList> list;
        ASSERT_NO_THROW(list = characteristic.Descriptors());
        ASSERT_NE(list, nullptr);
        // Must stop the test on a mismatch: the loop indexes the list by the expected count and
        // would run past the end of a shorter one.
        ASSERT_EQ(list->size(), c.Listed.size());
        for (size_t i = 0; i < c.Listed.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& d = *(*list)[i];
            EXPECT_EQ(d.UUID(), UUIDOf(c.Listed[i].UUID));
            EXPECT_EQ(d.UUIDName(), Text(c.Listed[i].Name));
            // Compares addresses: the descriptor has to lead back to the very characteristic
            // object it was listed from, not to an equal copy.
            EXPECT_EQ(&d.GetCharacteristic(), &characteristic);
            // No read has been issued yet, so a descriptor needs a non-null value from the start.
            EXPECT_NE(d.GetValue(), nullptr);
        }
        EXPECT_EQ(characteristic.Descriptors(), list) << "fetched once: the same list again";
    }
}

TEST_P(DescriptorContract, AReadAnswersThePeripheralsValueOnAnotherThread) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& characteristic = CharacteristicOf(*device, 0, 1);
    const auto list = characteristic.Descriptors();
    ASSERT_EQ(list->size(), 1u);
    auto& d = *(*list)[0];
    EXPECT_TRUE(device->ReadDescriptor(d));
    ASSERT_TRUE(Log.WaitCount(TEventKind::DescriptorRead, 1));
    // Waiting for one event does not rule out a second. Once the world is idle a duplicate
    // completion would be in the log, and the size check below would catch it.
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    const auto reads = Log.Of(TEventKind::DescriptorRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].Thread, Self);
    EXPECT_EQ(reads[0].Descriptor, &d);
    EXPECT_EQ(reads[0].Characteristic, &characteristic);
    EXPECT_EQ(reads[0].Status, GattSuccess);
    EXPECT_EQ(Copy(reads[0].Value), Format) << "the bytes read are the value when the event comes";
    EXPECT_EQ(Copy(d.GetValue()), Format);
    EXPECT_EQ(Log.Count(TEventKind::Read), 0u) << "a descriptor read is no characteristic read";
}

TEST_P(DescriptorContract, TheConfigurationDescriptorReadsAsTheSubscription) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& characteristic = CharacteristicOf(*device, 0, 0);
    // The list pointer returned here is a temporary, so the reference counts on the characteristic
    // keeping its list, which the listing test covers by asking twice.
    auto& cccd = *(*characteristic.Descriptors())[0];
    ASSERT_EQ(cccd.UUID(), ConfigurationDescriptorUUID);
    // Has to come before the read: the subscription is what makes the expected bytes 01 00, the
    // 16-bit value 0x0001 with its low byte first.
    ASSERT_TRUE(device->SetCharacteristicNotification(characteristic, true));
    EXPECT_TRUE(device->ReadDescriptor(cccd));
    ASSERT_TRUE(Log.WaitCount(TEventKind::DescriptorRead, 1));
    const auto e = Log.Of(TEventKind::DescriptorRead)[0];
    EXPECT_EQ(e.Status, GattSuccess);
    EXPECT_EQ(Copy(e.Value), (TByteVector{0x01, 0x00}));
    // Asks the peripheral's side as well, so an answer made up from client state alone would not
    // be enough.
    EXPECT_EQ(World->DescriptorValue(P, 0, 0, 0), (TByteVector{0x01, 0x00}));
}

TEST_P(DescriptorContract, AWriteReachesThePeripheral) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& characteristic = CharacteristicOf(*device, 1, 0);
    auto& d = *(*characteristic.Descriptors())[1];
    const TByteVector renamed = {'L', 'o', 'o', 'p'};
    // WriteDescriptor takes no bytes and sends what the descriptor holds, so the value has to be
    // set first.
    d.SetValue(Bytes(renamed));
    EXPECT_TRUE(device->WriteDescriptor(d));
    ASSERT_TRUE(Log.WaitCount(TEventKind::DescriptorWrite, 1));
    const auto e = Log.Of(TEventKind::DescriptorWrite)[0];
    EXPECT_NE(e.Thread, Self);
    EXPECT_EQ(e.Descriptor, &d);
    EXPECT_EQ(e.Status, GattSuccess);
    EXPECT_EQ(World->DescriptorValue(P, 1, 0, 1), renamed);
    EXPECT_EQ(Log.Count(TEventKind::Write), 0u) << "a descriptor write is no characteristic write";
}

// A write of a given value stores it and sends exactly it, whatever the
// descriptor held before.
TEST_P(DescriptorContract, AWriteOfAGivenValueStoresItAndSendsExactlyIt) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& d = *(*CharacteristicOf(*device, 1, 0).Descriptors())[1];
    // A leftover value that differs from the one written. If the write sent what the descriptor
    // held before, the peripheral would end up with 'x' and the last check would fail.
    d.SetValue(Bytes({'x'}));
    const auto value = Bytes({'N', 'e', 'w'});
    EXPECT_TRUE(device->WriteDescriptorValue(d, value));
    EXPECT_EQ(d.GetValue(), value) << "stored, the same array";
    ASSERT_TRUE(Log.WaitCount(TEventKind::DescriptorWrite, 1));
    EXPECT_EQ(Log.Of(TEventKind::DescriptorWrite)[0].Status, GattSuccess);
    EXPECT_EQ(World->DescriptorValue(P, 1, 0, 1), (TByteVector{'N', 'e', 'w'}));
}

TEST_P(DescriptorContract, RequestsToOneDescriptorIssuedBackToBackAllSucceedInOrder) {
    constexpr size_t Count = 16;
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& d = *(*CharacteristicOf(*device, 0, 0).Descriptors())[1];
    // No wait between the writes, so a new one can be issued while earlier ones are pending, and
    // the held value changes under them. Each call must still be accepted, and the bytes run from
    // "va" to "vp" ('a' + 15).
    for (size_t i = 0; i < Count; ++i) {
        d.SetValue(Bytes({'v', uint8_t('a' + i)}));
        ASSERT_TRUE(device->WriteDescriptor(d)) << "write " << i;
    }
    ASSERT_TRUE(Log.WaitCount(TEventKind::DescriptorWrite, Count));
    for (const auto& e : Log.Of(TEventKind::DescriptorWrite)) EXPECT_EQ(e.Status, GattSuccess);
    const TByteVector last = {'v', uint8_t('a' + Count - 1)};
    EXPECT_EQ(World->DescriptorValue(P, 0, 0, 1), last) << "the writes reached the peripheral in order";
    // Starts only after all 16 writes have completed, so every read has the same right answer, the
    // last value written.
    for (size_t i = 0; i < Count; ++i) ASSERT_TRUE(device->ReadDescriptor(d)) << "read " << i;
    ASSERT_TRUE(Log.WaitCount(TEventKind::DescriptorRead, Count));
    for (const auto& e : Log.Of(TEventKind::DescriptorRead)) {
        EXPECT_EQ(e.Status, GattSuccess);
        EXPECT_EQ(Copy(e.Value), last);
    }
}

TEST_P(DescriptorContract, ARequestWhileNotConnectedRaises) {
    auto* device = Connect("A00000000001");
    ASSERT_NE(device, nullptr);
    auto& d = *(*CharacteristicOf(*device, 0, 0).Descriptors())[1];
    device->Disconnect();
    // The requests below must meet a link already reported as down; without this wait they could
    // race the disconnection.
    ASSERT_TRUE(Log.WaitCount(TEventKind::Disconnect, 1));
    EXPECT_THROW(device->ReadDescriptor(d), EBluetoothError);
    d.SetValue(Bytes({0x01}));
    EXPECT_THROW(device->WriteDescriptor(d), EBluetoothError);
    // The calls raise, so no completion may follow. Idling first gives a stray one time to be
    // logged before the zero counts are checked.
    ASSERT_TRUE(World->WaitIdle(DefaultDeadline));
    EXPECT_EQ(Log.Count(TEventKind::DescriptorRead), 0u);
    EXPECT_EQ(Log.Count(TEventKind::DescriptorWrite), 0u);
    // The descriptor object was set to 0x01 locally, yet the peripheral must still hold its
    // scripted bytes: the refused write did not get through.
    EXPECT_EQ(World->DescriptorValue(P, 0, 0, 1), Beats);
}

}  // namespace
}  // namespace pelorin::test
