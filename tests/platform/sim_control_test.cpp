// The virtual radio's C control functions refuse what does not exist, and
// take what does.
#include <climits>
#include <functional>
#include <vector>

#include "support/sim_fixture.h"

namespace pelorin::test {
namespace {

// Drives the simulator's C control functions directly, without a radio object, in a world of one
// peripheral, one service and one characteristic, each numbered 0. Two tests walk tables of calls,
// one of refusals and one of accepted input, and compare each answer with the expected one. All
// rows of a table act on the same world, so an accepted call changes what later rows see. The
// other two tests look at how values are copied out and at what works before the platform exists.
class SimControl : public TSimFixture {
   protected:
    // A failed ASSERT here makes gtest skip the test body, which matters because the tables
    // address the three objects by literal number.
    void SetUp() override {
        TSimFixture::SetUp();
        // Peripheral 0 with service 0 holding characteristic 0.
        ASSERT_EQ(PelorinSim_AddPeripheral("A00000000001", "Alpha", -40, 0), 0);
        ASSERT_EQ(PelorinSim_AddService(0, "180D"), 0);
        // The final 1 gives the characteristic a configuration descriptor, which takes descriptor
        // number 0. That is why adding "2902" to it is refused and the next descriptor added gets
        // number 1.
        ASSERT_EQ(PelorinSim_AddCharacteristic(0, 0, "2A37", PELORIN_PROP_NOTIFY, 1), 0);
    }
};

// Call takes no argument, as the numbers are fixed by SetUp. The unnamed namespace keeps this type
// apart from the same-named one in the sibling test.
struct TControlCase {
    // Printed only when a row fails, so free text with spaces is fine here.
    const char* Name;
    std::function<int()> Call;
    // A refusal is -1 from functions whose 0 is a real answer, such as a first number, a length or
    // a write count. It is 0 from those that answer yes or no.
    int Expected;
};

const uint8_t Byte[1] = {1};
const uint16_t Units[1] = {u'x'};

// The rows use numbers just past the single 0, negative ones and the extremes of int. Each call
// should fail for one reason only, so its other arguments are kept valid where possible.
TEST_F(SimControl, BadNumbersAndBadTextAreRefused) {
    // The bad UUID texts differ little from good ones: "18OD" and "29O1" hold the letter O in
    // place of a zero, and the 32 hex digits lack their dashes. The property value 0x100 is the
    // first that needs a ninth bit, while 0xFF is taken in the next test. Advertise(0) names a
    // peripheral that exists and is refused because no scan is running.
    const TControlCase cases[] = {
        {"peripheral without identifier", [] { return PelorinSim_AddPeripheral(nullptr, "x", 0, 0); }, -1},
        {"name of a missing peripheral", [] { return PelorinSim_SetName(1, "x"); }, 0},
        {"name of peripheral -1", [] { return PelorinSim_SetName(-1, "x"); }, 0},
        {"units of a missing peripheral", [] { return PelorinSim_SetNameUnits(INT_MAX, Units, 1); }, 0},
        {"null units", [] { return PelorinSim_SetNameUnits(0, nullptr, 3); }, 0},
        {"rssi of a missing peripheral", [] { return PelorinSim_SetRssi(INT_MIN, -3); }, 0},
        {"advertise a missing peripheral", [] { return PelorinSim_Advertise(5); }, 0},
        {"burst of a missing peripheral", [] { return PelorinSim_AdvertiseBurst(5, 10); }, 0},
        {"advertising of a missing peripheral", [] { return PelorinSim_SetAdvertising(5, 1); }, 0},
        {"service of a missing peripheral", [] { return PelorinSim_AddService(1, "180F"); }, -1},
        {"service without uuid", [] { return PelorinSim_AddService(0, nullptr); }, -1},
        {"service with a three-digit uuid", [] { return PelorinSim_AddService(0, "180"); }, -1},
        {"service with a non-hex uuid", [] { return PelorinSim_AddService(0, "18OD"); }, -1},
        {"service with an undashed uuid",
         [] { return PelorinSim_AddService(0, "0000180D00001000800000805F9B34FB"); }, -1},
        {"characteristic of a missing service",
         [] { return PelorinSim_AddCharacteristic(0, 1, "2A37", PELORIN_PROP_READ, 0); }, -1},
        {"characteristic of service -1",
         [] { return PelorinSim_AddCharacteristic(0, -1, "2A37", PELORIN_PROP_READ, 0); }, -1},
        {"characteristic with a bad uuid", [] { return PelorinSim_AddCharacteristic(0, 0, "2A3", 0, 0); },
         -1},
        {"characteristic with properties above eight bits",
         [] { return PelorinSim_AddCharacteristic(0, 0, "2A38", 0x100, 0); }, -1},
        {"value of a missing characteristic", [] { return PelorinSim_SetValue(0, 0, 1, Byte, 1); }, 0},
        {"value from a null pointer", [] { return PelorinSim_SetValue(0, 0, 0, nullptr, 4); }, 0},
        {"echo from a missing characteristic", [] { return PelorinSim_SetEcho(0, 0, 3, 0, 0); }, 0},
        {"echo to a missing characteristic", [] { return PelorinSim_SetEcho(0, 0, 0, 2, 0); }, 0},
        {"notify a missing characteristic", [] { return PelorinSim_Notify(0, 1, 0, Byte, 1); }, 0},
        {"notify from a null pointer", [] { return PelorinSim_Notify(0, 0, 0, nullptr, 1); }, 0},
        {"notify an unsubscribed characteristic", [] { return PelorinSim_Notify(0, 0, 0, Byte, 1); }, 0},
        {"sequence of a missing characteristic", [] { return PelorinSim_NotifySequence(3, 0, 0, 0, 10); }, 0},
        {"value read back from a missing characteristic",
         [] {
             // A real buffer with its true size leaves the characteristic number -1 as the sole
             // reason for the refusal.
             uint8_t out[4];
             return PelorinSim_GetValue(0, 0, -1, out, sizeof out);
         },
         -1},
        {"write count of a missing characteristic", [] { return PelorinSim_WriteCount(-1, 0, 0, 1); }, -1},
        {"subscription of a missing characteristic", [] { return PelorinSim_IsSubscribed(0, 9, 0); }, 0},
        {"link of a missing peripheral", [] { return PelorinSim_IsLinked(2); }, 0},
        {"drop the link of a missing peripheral", [] { return PelorinSim_DropLink(2); }, 0},
        {"restore the link of a missing peripheral", [] { return PelorinSim_RestoreLink(-7); }, 0},
        {"fault on a missing peripheral",
         [] { return PelorinSim_InjectFault(4, PELORIN_SIM_FAULT_UNREACHABLE, 0, 1); }, 0},
        {"fault number 0", [] { return PelorinSim_InjectFault(0, 0, 0, 1); }, 0},
        {"fault number 12", [] { return PelorinSim_InjectFault(0, 12, 0, 1); }, 0},
        {"fault for no operation",
         [] { return PelorinSim_InjectFault(0, PELORIN_SIM_FAULT_READ_FAILS, 0, 0); }, 0},
        {"fault for -2 operations",
         [] { return PelorinSim_InjectFault(0, PELORIN_SIM_FAULT_READ_FAILS, 0, -2); }, 0},
        {"no scan, no advertisement", [] { return PelorinSim_Advertise(0); }, 0},
        {"descriptor of a missing characteristic",
         [] { return PelorinSim_AddDescriptor(0, 0, 1, "2901", Byte, 1); }, -1},
        {"descriptor without uuid", [] { return PelorinSim_AddDescriptor(0, 0, 0, nullptr, Byte, 1); }, -1},
        {"descriptor with a bad uuid", [] { return PelorinSim_AddDescriptor(0, 0, 0, "29O1", Byte, 1); }, -1},
        {"a second configuration descriptor",
         [] { return PelorinSim_AddDescriptor(0, 0, 0, "2902", Byte, 1); }, -1},
        {"descriptor value from a null pointer",
         [] { return PelorinSim_AddDescriptor(0, 0, 0, "2901", nullptr, 1); }, -1},
        {"descriptor value of 513 bytes",
         [] {
             // One byte more than the 512 that GoodNumbersAreTaken stores.
             const std::vector<uint8_t> long_value(513, 0x20);
             return PelorinSim_AddDescriptor(0, 0, 0, "2901", long_value.data(), long_value.size());
         },
         -1},
        {"value of a missing descriptor",
         [] { return PelorinSim_GetDescriptorValue(0, 0, 0, 1, nullptr, 0); }, -1},
        {"value of descriptor -1", [] { return PelorinSim_GetDescriptorValue(0, 0, 0, -1, nullptr, 0); }, -1},
        {"write count of a missing descriptor", [] { return PelorinSim_DescriptorWriteCount(0, 0, 0, 1); },
         -1},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
    // which row it was.
    for (const auto& c : cases) EXPECT_EQ(c.Call(), c.Expected) << c.Name;
    // Nothing of it changed the world, but for the value an unsubscribed notification stores.
    EXPECT_EQ(PelorinSim_AddService(0, "180F"), 1);
    // A refused call that had still used up a number would show here: the next peripheral and
    // characteristic get 1, directly after the 0 from SetUp.
    EXPECT_EQ(PelorinSim_AddPeripheral("A00000000002", nullptr, 0, 0), 1);
    EXPECT_EQ(PelorinSim_AddCharacteristic(0, 0, "2A38", PELORIN_PROP_READ, 0), 1);
    // A null buffer with capacity 0 just asks for the length. It is 1 because the unsubscribed
    // Notify answered 0 and yet stored its single byte.
    EXPECT_EQ(PelorinSim_GetValue(0, 0, 0, nullptr, 0), 1);
}

// The rows build on one another and must keep their order. "full uuid service" creates service 1,
// "characteristic" puts characteristic 0 into it, and the later value, echo and descriptor rows
// use that pair.
TEST_F(SimControl, GoodNumbersAreTaken) {
    // Not every expected number is a plain yes. "value read back" gives the length 1 stored two
    // rows earlier, the write counts give 0 because nothing was written, and the descriptor rows
    // give the next free number: 1 and 2 after the configuration descriptor, but 0 on the
    // characteristic made without one. The configuration descriptor's value is two bytes long even
    // while notifications are off. A scan fault belongs to no peripheral, so -1 is accepted there.
    const TControlCase cases[] = {
        {"name", [] { return PelorinSim_SetName(0, "Beta"); }, 1},
        {"no name", [] { return PelorinSim_SetName(0, nullptr); }, 1},
        {"units", [] { return PelorinSim_SetNameUnits(0, Units, 1); }, 1},
        {"no units", [] { return PelorinSim_SetNameUnits(0, nullptr, 0); }, 1},
        {"rssi", [] { return PelorinSim_SetRssi(0, -90); }, 1},
        {"advertising", [] { return PelorinSim_SetAdvertising(0, 0); }, 1},
        {"full uuid service", [] { return PelorinSim_AddService(0, "6e400001-b5a3-f393-e0a9-e50e24dcca9e"); },
         1},
        {"characteristic", [] { return PelorinSim_AddCharacteristic(0, 1, "2A19", 0xFF, 0); }, 0},
        {"value", [] { return PelorinSim_SetValue(0, 0, 0, Byte, 1); }, 1},
        {"empty value", [] { return PelorinSim_SetValue(0, 1, 0, nullptr, 0); }, 1},
        {"value read back", [] { return PelorinSim_GetValue(0, 0, 0, nullptr, 0); }, 1},
        {"echo", [] { return PelorinSim_SetEcho(0, 1, 0, 0, 0); }, 1},
        {"write count", [] { return PelorinSim_WriteCount(0, 0, 0, 0); }, 0},
        {"drop a link that is down", [] { return PelorinSim_DropLink(0); }, 1},
        {"restore the link", [] { return PelorinSim_RestoreLink(0); }, 1},
        {"linked", [] { return PelorinSim_IsLinked(0); }, 1},
        {"fault until cleared", [] { return PelorinSim_InjectFault(0, PELORIN_SIM_FAULT_READ_FAILS, 0, -1); },
         1},
        {"scan fault without a peripheral",
         [] { return PelorinSim_InjectFault(-1, PELORIN_SIM_FAULT_SCAN_RAISES, 0, 1); }, 1},
        {"descriptor after the configuration descriptor",
         [] { return PelorinSim_AddDescriptor(0, 0, 0, "2901", Byte, 1); }, 1},
        {"empty descriptor", [] { return PelorinSim_AddDescriptor(0, 0, 0, "2906", nullptr, 0); }, 2},
        {"first descriptor without configuration descriptor",
         [] { return PelorinSim_AddDescriptor(0, 1, 0, "2904", Byte, 1); }, 0},
        {"512-byte descriptor",
         [] {
             // The longest descriptor value taken; 513 bytes are refused in the test above.
             const std::vector<uint8_t> value(512, 0x20);
             return PelorinSim_AddDescriptor(0, 1, 0, "2901", value.data(), value.size());
         },
         1},
        {"configuration descriptor's value while off",
         [] { return PelorinSim_GetDescriptorValue(0, 0, 0, 0, nullptr, 0); }, 2},
        {"descriptor value read back", [] { return PelorinSim_GetDescriptorValue(0, 0, 0, 1, nullptr, 0); },
         1},
        {"descriptor write count", [] { return PelorinSim_DescriptorWriteCount(0, 0, 0, 1); }, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Call(), c.Expected) << c.Name;
}

// The answer is the full length of the value, not the number of bytes copied. With five bytes
// stored and a capacity of 3 it is 5, so a caller can tell a cut value by an answer above its
// capacity.
TEST_F(SimControl, ValuesAreCopiedOutUpToTheCapacity) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(PelorinSim_SetValue(0, 0, 0, bytes, sizeof bytes), 1);
    // Starts as zeros, so that out[3] staying 0 proves that the fourth byte, 4, was not written.
    uint8_t out[8] = {};
    EXPECT_EQ(PelorinSim_GetValue(0, 0, 0, out, 3), 5);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 0) << "nothing beyond the capacity";
}

// None of these calls brings the platform into being, not even loading the demo world. With
// nothing pending, WaitIdle succeeds even with a wait of 0, and Notify answers 0 as there is no
// subscriber.
TEST_F(SimControl, TheWorldExistsBeforeTheRadio) {
    EXPECT_EQ(PelorinSim_PlatformExists(), 0);
    EXPECT_EQ(PelorinSim_WaitIdle(0), 1);
    EXPECT_EQ(PelorinSim_DropLink(0), 1);
    EXPECT_EQ(PelorinSim_Notify(0, 0, 0, Byte, 1), 0);
    PelorinSim_LoadDemoWorld();
    EXPECT_EQ(PelorinSim_PlatformExists(), 0);
}

}  // namespace
}  // namespace pelorin::test
