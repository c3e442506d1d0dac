// Writes of a type the host chooses, and the link's MTU, over the virtual
// radio.
#include <gtest/gtest.h>

#include "host_recorder.h"
#include "sim_device.h"
#include "support/wait.h"

namespace pelorin::test {

namespace {

// The service's UUID, then those of its four characteristics. SetUp adds them in this order, which
// fixes the positions below.
const char* const Custom = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const Both = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const Request = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const Command = "6E400004-B5A3-F393-E0A9-E50E24DCCA9E";
const char* const ReadOnly = "6E400005-B5A3-F393-E0A9-E50E24DCCA9E";

// Positions on the test peripheral's one service.
constexpr uint16_t BothTypes = 0x0000;    // write and write without response
// The high byte is the service's position and the low byte the characteristic's, as Writes splits
// them: 0x0001 is service 0, characteristic 1. A characteristic added earlier in SetUp would shift
// these values.
constexpr uint16_t RequestOnly = 0x0001;  // write
constexpr uint16_t CommandOnly = 0x0002;  // write without response
constexpr uint16_t NotWritable = 0x0003;  // read

class WriteTypes : public TSimDeviceTest {
   protected:
    // The base SetUp resets the virtual world, so it must run before the peripheral is added. Wrap
    // then finds the peripheral by scanning for its identifier, so it comes after Add.
    void SetUp() override {
        TSimDeviceTest::SetUp();
        P = TSimPeripheral::Add("0A0B0C0D0E0F", "sensor");
        const int s = P.Service(Custom);
        P.Characteristic(s, Both, PELORIN_PROP_WRITE | PELORIN_PROP_WRITE_NO_RESPONSE);
        P.Characteristic(s, Request, PELORIN_PROP_WRITE);
        P.Characteristic(s, Command, PELORIN_PROP_WRITE_NO_RESPONSE);
        P.Characteristic(s, ReadOnly, PELORIN_PROP_READ);
        Device = Wrap(P);
        ASSERT_NE(Device, nullptr);
        Host.Register(Device);
    }
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    void Idle() { ASSERT_EQ(PelorinSim_WaitIdle(5000), 1); }
    // Connects and forgets the connection's callbacks.
    void Connect() {
        // The recorder's address is the reference handed back to its callbacks. Clearing it after
        // the radio is idle lets a test expect a count of exactly 0.
        ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
        Idle();
        Host.Clear();
    }
    // Counts the writes of one type that reached the peripheral, so a write sent as the wrong type
    // shows up under the other flag.
    int Writes(uint16_t sc, bool with_response) const {
        return PelorinSim_WriteCount(P.Number, sc >> 8, sc & 0xFF, with_response ? 1 : 0);
    }

    TSimPeripheral P;
    TSharedBLEdevice* Device = nullptr;
    // Destroyed only after TearDown has freed the device, so callbacks made during that free still
    // find it.
    TRecorder Host;
};

struct TWriteCase {
    const char* Label;
    uint16_t ServChar;
    bool WithResponse;  // the export called
    bool Sent;          // answered true and reached the peripheral as that type
};

class WriteTypeCases : public WriteTypes, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(WriteTypeCases, GoOutAsTheHostChoseOrAreRefused) {
    const auto& c = GetParam();
    Connect();
    const uint8_t bytes[] = {0x01, 0x02};
    // Both exports share one signature, so the case picks which is called.
    const auto write = c.WithResponse ? &BLEdevice_WriteWithResponse : &BLEdevice_WriteWithoutResponse;
    EXPECT_EQ(write(Device, c.ServChar, bytes, sizeof bytes), c.Sent ? 1u : 0u);
    // A refused write has no callback to wait for; the idle radio below shows that nothing was
    // sent.
    if (c.Sent) {
        ASSERT_TRUE(Host.WaitFor(TKind::Write));
        EXPECT_EQ(Host.Of(TKind::Write).at(0).Status, 0);
        EXPECT_EQ(Host.Of(TKind::Write).at(0).ServChar, c.ServChar);
    }
    Idle();
    EXPECT_EQ(Writes(c.ServChar, c.WithResponse), c.Sent ? 1 : 0);
    // The other type's count stays 0, so a refused type is not replaced by the one the
    // characteristic allows.
    EXPECT_EQ(Writes(c.ServChar, !c.WithResponse), 0);
    // SetUp gives no value, so a refused write leaves it empty.
    EXPECT_EQ(P.Value(0, c.ServChar & 0xFF),
              c.Sent ? (std::vector<uint8_t>{0x01, 0x02}) : std::vector<uint8_t>{});
}

// Each label becomes part of a test name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WriteTypeCases,
                         ::testing::Values(TWriteCase{"RequestToBoth", BothTypes, true, true},
                                           TWriteCase{"CommandToBoth", BothTypes, false, true},
                                           TWriteCase{"RequestToRequestOnly", RequestOnly, true, true},
                                           TWriteCase{"CommandToRequestOnly", RequestOnly, false, false},
                                           TWriteCase{"CommandToCommandOnly", CommandOnly, false, true},
                                           TWriteCase{"RequestToCommandOnly", CommandOnly, true, false},
                                           TWriteCase{"RequestToReadOnly", NotWritable, true, false},
                                           TWriteCase{"CommandToReadOnly", NotWritable, false, false}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(WriteTypes, TheWriteRulesOfBLEdeviceWriteHold) {
    Connect();
    // One byte more than the 512 an attribute value may have, so the count of 513 still lies
    // inside the array.
    const uint8_t b[513] = {};
    for (const auto write : {&BLEdevice_WriteWithResponse, &BLEdevice_WriteWithoutResponse}) {
        EXPECT_EQ(write(Device, BothTypes, b, 0), 1u) << "a count of 0 does nothing";
        EXPECT_EQ(write(Device, PELORIN_SERVCHAR_NONE, b, 1), 1u);
        EXPECT_EQ(write(Device, BothTypes, nullptr, 3), 0u);
        EXPECT_EQ(write(Device, BothTypes, b, 513), 0u);
        // Narrowed to a signed 32-bit count this would be -1 and pass an upper limit.
        EXPECT_EQ(write(Device, BothTypes, b, UINT64_MAX), 0u);
        EXPECT_EQ(write(Device, 0x0104, b, 1), 0u) << "beyond the list";
        EXPECT_EQ(write(Device, 0x0100, b, 1), 0u) << "no such service";
        EXPECT_EQ(write(nullptr, BothTypes, b, 1), 0u);
    }
    Idle();
    EXPECT_EQ(Writes(BothTypes, true) + Writes(BothTypes, false), 0);
    // Calls that answered 1 without writing made no callback either.
    EXPECT_EQ(Host.Count(), 0);
}

TEST_F(WriteTypes, ARefusedRequestAnswersFalse) {
    Connect();
    // Armed for one request by Fault's defaults. The failure must come back as an answer of 0, not
    // as an exception out of the export.
    P.Fault(PELORIN_SIM_FAULT_REQUEST_RAISES);
    const uint8_t b[] = {1};
    EXPECT_EQ(BLEdevice_WriteWithResponse(Device, BothTypes, b, 1), 0u);
    Idle();
    EXPECT_EQ(Writes(BothTypes, true), 0);
}

TEST_F(WriteTypes, TheMtuIsZeroWithoutALinkTheLinksWithOneAndZeroAfter) {
    EXPECT_EQ(BLEdevice_GetMTU(Device), 0u) << "not connected";
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    EXPECT_EQ(BLEdevice_GetMTU(Device), 23u) << "no exchange beyond the default";
    ASSERT_EQ(BLEdevice_Disconnect(Device), 1u);
    // The link is down once this callback has come, so the MTU is read after it.
    ASSERT_TRUE(Host.WaitFor(TKind::Disconnect));
    EXPECT_EQ(BLEdevice_GetMTU(Device), 0u);
    // Set while disconnected, so the next connection starts with 247.
    ASSERT_EQ(PelorinSim_SetMTU(P.Number, 247), 1);
    ASSERT_EQ(BLEdevice_Connect(Device, &Host), 1u);
    EXPECT_EQ(BLEdevice_GetMTU(Device), 247u);
    ASSERT_EQ(PelorinSim_DropLink(P.Number), 1);
    // The recorder was not cleared, so the earlier disconnect counts as the first and this one as
    // the second.
    ASSERT_TRUE(Host.WaitFor(TKind::Disconnect, 2));
    EXPECT_EQ(BLEdevice_GetMTU(Device), 0u) << "the link went down";
    EXPECT_EQ(BLEdevice_GetMTU(nullptr), 0u);
    EXPECT_EQ(BLEdevice_GetMTU(reinterpret_cast<TSharedBLEdevice*>(&Host)), 0u);
}

}  // namespace
}  // namespace pelorin::test
