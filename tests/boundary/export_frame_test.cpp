// The frame every export follows: a null handle, a caught failure and a
// normal return, each seen in the whole 64-bit result.
#include "boundary/export_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "device/shared_ble_device.h"
#include "pelorin64.h"

namespace pelorin::test {
namespace {

// A handle of these tests' own: the frame finds its IsLiveHandle beside the
// type, and takes every one but null as live.
struct TFrameHandle {};
bool IsLiveHandle(const TFrameHandle* handle) noexcept {
    return handle != nullptr;
}

TEST(Guarded, ResultsAreExactlyZeroOrOne) {
    TFrameHandle handle;
    EXPECT_EQ(Guarded(&handle, [](TFrameHandle&) {}), uint64_t{1});
    EXPECT_EQ(Guarded(&handle, [](TFrameHandle&) { throw std::runtime_error("x"); }), uint64_t{0});
    EXPECT_EQ(Guarded(&handle, [](TFrameHandle&) { throw 42; }), uint64_t{0});
    bool ran = false;
    EXPECT_EQ(Guarded(static_cast<TFrameHandle*>(nullptr), [&](TFrameHandle&) { ran = true; }), uint64_t{0});
    EXPECT_FALSE(ran);
    Unguarded(static_cast<TFrameHandle*>(nullptr), [&](TFrameHandle&) { ran = true; });
    EXPECT_FALSE(ran);
    Unguarded(&handle, [](TFrameHandle&) { throw std::runtime_error("dropped"); });
}

// Every export that takes a handle, called with a null one. The result of
// the Boolean ones must be 0 in all 64 bits; none may fail or call back.
struct TNullCase {
    const char* Label;
    std::function<uint64_t()> Call;  // returns 0 for the exports without a result
};

// Lets GoogleTest print the label of a failing case instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const TNullCase& c) {
    return os << c.Label;
}

// Gives the exports without a result the same signature as the Boolean ones, so that one table and
// one check serve both.
uint64_t Nothing(std::function<void()> f) {
    f();
    return 0;
}

// Counts the calls of the four stub callbacks below; its address also serves as a non-null host
// pointer in the Connect case.
std::atomic<int> Calls{0};
void PELORIN_CALL Any(void*) {
    ++Calls;
}
void PELORIN_CALL AnyServices(void*, TServicesList) {
    ++Calls;
}
void PELORIN_CALL AnyValue(void*, uint16_t, uint8_t, const uint8_t*, uint64_t) {
    ++Calls;
}
void PELORIN_CALL AnyAnswer(void*, uint16_t, uint8_t) {
    ++Calls;
}

const uint8_t Byte = 1;

// The other arguments are ones a live device would accept. Reading 0xFFFF and writing zero bytes
// even answer 1 on a connected device, so the 0 expected here shows that the null handle is
// checked before them.
const TNullCase NullCases[] = {
    {"BLEdevice_AssignOnConnect", [] { return Nothing([] { BLEdevice_AssignOnConnect(nullptr, &Any); }); }},
    {"BLEdevice_AssignOnDisconnect",
     [] { return Nothing([] { BLEdevice_AssignOnDisconnect(nullptr, &Any); }); }},
    {"BLEdevice_AssignOnServicesDiscovered",
     [] { return Nothing([] { BLEdevice_AssignOnServicesDiscovered(nullptr, &AnyServices); }); }},
    {"BLEdevice_AssignOnRead", [] { return Nothing([] { BLEdevice_AssignOnRead(nullptr, &AnyValue); }); }},
    {"BLEdevice_AssignOnNotify",
     [] { return Nothing([] { BLEdevice_AssignOnNotify(nullptr, &AnyValue); }); }},
    {"BLEdevice_AssignOnWrite", [] { return Nothing([] { BLEdevice_AssignOnWrite(nullptr, &AnyAnswer); }); }},
    {"BLEdevice_AssignOnSubscribe",
     [] { return Nothing([] { BLEdevice_AssignOnSubscribe(nullptr, &AnyAnswer); }); }},
    {"BLEdevice_AssignOnUnsubscribe",
     [] { return Nothing([] { BLEdevice_AssignOnUnsubscribe(nullptr, &AnyAnswer); }); }},
    {"BLEdevice_Connect", [] { return BLEdevice_Connect(nullptr, &Calls); }},
    {"BLEdevice_Disconnect", [] { return BLEdevice_Disconnect(nullptr); }},
    {"BLEdevice_IsConnected", [] { return BLEdevice_IsConnected(nullptr); }},
    {"BLEdevice_Read", [] { return BLEdevice_Read(nullptr, 0); }},
    {"BLEdevice_Read_none", [] { return BLEdevice_Read(nullptr, 0xFFFF); }},
    {"BLEdevice_Write", [] { return BLEdevice_Write(nullptr, 0, &Byte, 1); }},
    {"BLEdevice_Write_nothing", [] { return BLEdevice_Write(nullptr, 0, &Byte, 0); }},
    {"BLEdevice_Subscribe", [] { return BLEdevice_Subscribe(nullptr, 0); }},
    {"BLEdevice_Unsubscribe", [] { return BLEdevice_Unsubscribe(nullptr, 0); }},
};

class NullHandle : public ::testing::TestWithParam<TNullCase> {};

TEST_P(NullHandle, AnswersZeroAndCallsNothing) {
    // The counter is shared by the cases, so each starts it afresh.
    Calls = 0;
    EXPECT_EQ(GetParam().Call(), uint64_t{0});
    EXPECT_EQ(Calls.load(), 0);
}

// The label becomes part of the test name, so it must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(DeviceExports, NullHandle, ::testing::ValuesIn(NullCases),
                         [](const auto& info) { return std::string(info.param.Label); });

}  // namespace
}  // namespace pelorin::test
