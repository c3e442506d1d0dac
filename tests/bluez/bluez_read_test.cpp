// The back end's readers of BlueZ's messages: bytes that break the format
// are refused with TWireError, never read past their end.
#include "platform/bluez/bluez_read.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace pelorin::platform::bluez {
namespace {

TEST(TBluezReadTest, ADevicePropertyValueCutShortIsRefused) {
    const std::vector<uint8_t> body = {8, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'R', 'S', 'S', 'I', 0, 1, 'n'};
    // A copy of exactly the body's size: a read past it is a fault the
    // sanitizers report.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[body.size()]);
    std::copy(body.begin(), body.end(), copy.get());
    TWireReader r(copy.get(), body.size(), false);
    TDeviceProperties p;
    EXPECT_THROW(ReadDeviceProperties(r, p), TWireError);
}

}  // namespace
}  // namespace pelorin::platform::bluez
