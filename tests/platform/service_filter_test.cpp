// The service filter that the back ends which filter advertisements
// themselves share: which data passes a run's filter.
#include "platform/service_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pelorin::platform {
namespace {

using TByteVector = std::vector<uint8_t>;

const TBluetoothUUID HeartRate = BluetoothUUID16(0x180D);
const TBluetoothUUID Battery = BluetoothUUID16(0x180F);
// The first three fields are numbers and the last eight bytes stand in written order. On the air
// the whole UUID is reversed, so those eight bytes come first, from 0xF0 down to 0x12.
const TBluetoothUUID Custom = {0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
// Custom as an advertisement carries it: little-endian.
const TByteVector CustomBytes = {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12,
                                 0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};

// Builds one advertisement structure: length, type, value. The length counts the type byte but not
// itself, so type 0x03 with {0x0D, 0x18} becomes 03 03 0D 18. A value must stay within 254 bytes,
// or the length byte wraps.
TByteVector Structure(uint8_t type, TByteVector value) {
    value.insert(value.begin(), {uint8_t(value.size() + 1), type});
    return value;
}

TByteVector Join(std::initializer_list<TByteVector> parts) {
    TByteVector out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Data is the run of structures as received; an empty Filter means that nothing is filtered out.
struct TFilterCase {
    std::string Label;
    TByteVector Data;
    std::vector<TBluetoothUUID> Filter;
    bool Passes;
};

TEST(ServiceFilter, PassesDataThatNamesAServiceOfTheFilter) {
    const TByteVector flags = Structure(0x01, {0x06});
    const TByteVector heart_list = Structure(0x03, {0x0D, 0x18});
    // Heart Rate comes second, so a match needs the whole list searched, not just its first entry.
    const TByteVector incomplete_list = Structure(0x02, {0x0F, 0x18, 0x0D, 0x18});
    const TByteVector name = Structure(0x09, {'H', 'R'});
    // Service data starts with the UUID; the extra byte is payload that the comparison has to
    // leave out.
    TByteVector custom_data = CustomBytes;
    custom_data.push_back(0x01);
    // In the broken case the length 0x09 promises nine bytes but only six follow, so the intact
    // Heart Rate list behind it must not count.
    const std::vector<TFilterCase> cases = {
        {"NoFilterPassesNoData", {}, {}, true},
        {"NoFilterPassesAnything", flags, {}, true},
        {"ACompleteList", Join({flags, heart_list}), {HeartRate}, true},
        {"AnIncompleteList", incomplete_list, {HeartRate}, true},
        {"AnotherServiceOfTheFilter", Join({flags, heart_list}), {Battery, HeartRate}, true},
        {"ServiceData16", Structure(0x16, {0x0F, 0x18, 0x55}), {Battery}, true},
        {"ServiceData128", Structure(0x21, custom_data), {Custom}, true},
        {"A128BitList", Structure(0x07, CustomBytes), {Custom}, true},
        // The scan response's part of the data counts like the advertisement's.
        {"InTheScanResponse", Join({flags, name, heart_list}), {HeartRate}, true},
        {"OtherServices", Join({flags, heart_list}), {Battery}, false},
        {"NoServices", Join({flags, name}), {HeartRate}, false},
        {"ManufacturerDataIsNoService", Structure(0xFF, {0x0D, 0x18}), {HeartRate}, false},
        {"ABrokenListEndsTheData", Join({TByteVector{0x09, 0x03, 0x0D}, heart_list}), {HeartRate}, false},
        {"NoDataWithAFilter", {}, {HeartRate}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        TScanResponse response;
        // Empty case data still gives a non-null pointer here; null data is checked after the
        // loop.
        response.Data = std::make_shared<const TByteVector>(c.Data);
        EXPECT_EQ(PassesServiceFilter(response, c.Filter), c.Passes);
    }
    TScanResponse none;  // null data
    EXPECT_TRUE(PassesServiceFilter(none, {}));
    EXPECT_FALSE(PassesServiceFilter(none, {HeartRate}));
}

}  // namespace
}  // namespace pelorin::platform
