// The header's AD helpers over any bytes: every result points inside the
// input, the walk ends, and each helper agrees with the walk.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pelorin64.h"

namespace {
// Walks the input once with PelorinAdNext and counts, by its own reading of each type and length,
// what the indexed helpers ought to find. Each helper is then called with rising indexes until it
// answers 0, and its total must equal the walk's. Check aborts on a mismatch, which the fuzzer
// records as a crash.
void Check(bool ok) {
    if (!ok) std::abort();
}
// The end is inclusive: a structure with no value bytes at the very end of the input gives a
// pointer equal to data + size.
bool Inside(const uint8_t* p, uint64_t length, const uint8_t* data, size_t size) {
    return p >= data && p + length <= data + size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // A copy of exactly the input's size, so that a read past it is reported.
    auto copy = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    if (size > 0) std::memcpy(copy.get(), input, size);
    const uint8_t* data = size > 0 ? copy.get() : nullptr;

    uint64_t pos = 0, length = 0, fields = 0, uuids = 0, service_data = 0, manufacturer = 0;
    uint8_t type = 0;
    const uint8_t* value = nullptr;
    while (PelorinAdNext(data, size, &pos, &type, &value, &length)) {
        Check(Inside(value, length, data, size));
        Check(pos <= size);
        ++fields;
        if (type >= PELORIN_AD_UUID16_INCOMPLETE && type <= PELORIN_AD_UUID128_COMPLETE) {
            const uint64_t unit = type <= PELORIN_AD_UUID16_COMPLETE   ? 2
                                  : type <= PELORIN_AD_UUID32_COMPLETE ? 4
                                                                       : 16;
            // Rounds down as the helper's loop does: 5 value bytes in a 16-bit list count as 2
            // UUIDs.
            uuids += length / unit;
        }
        if ((type == PELORIN_AD_SERVICE_DATA16 && length >= 2) ||
            (type == PELORIN_AD_SERVICE_DATA32 && length >= 4) ||
            (type == PELORIN_AD_SERVICE_DATA128 && length >= 16))
            ++service_data;
        if (type == PELORIN_AD_MANUFACTURER && length >= 2) ++manufacturer;
    }
    // A structure takes at least two bytes, its length octet and its type, so 5 bytes hold at most
    // 2.
    Check(fields <= size / 2);

    TGUID uuid;
    const uint8_t* bytes = nullptr;
    uint16_t company = 0;
    uint64_t n = 0;
    while (PelorinAdServiceUUID(data, size, n, &uuid)) ++n;
    // n stopped at the first refused index, so it is the helper's total.
    Check(n == uuids);
    for (n = 0; PelorinAdServiceData(data, size, n, &uuid, &bytes, &length); ++n)
        Check(Inside(bytes, length, data, size));
    Check(n == service_data);
    for (n = 0; PelorinAdManufacturerData(data, size, n, &company, &bytes, &length); ++n)
        Check(Inside(bytes, length, data, size));
    Check(n == manufacturer);

    uint8_t flags = 0;
    int8_t dbm = 0;
    int complete = 0;
    (void)PelorinAdFlags(data, size, &flags);
    (void)PelorinAdTxPower(data, size, &dbm);
    if (PelorinAdLocalName(data, size, &bytes, &length, &complete)) Check(Inside(bytes, length, data, size));
    return 0;
}
