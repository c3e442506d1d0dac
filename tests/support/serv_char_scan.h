// The ServChar of a UUID pair found by walking a host-layout service table
// in order, as a host would: the first service entry with `sguid` that holds
// `cguid`, at its first such characteristic; ServCharNone when there is
// none. What the device's index is checked against.
#pragma once

#include <cstdint>
#include <cstring>

#include "abi/records.h"
#include "pelorin64.h"

namespace pelorin::test {

inline uint16_t ScanServChar(TServicesList services, const TGUID& sguid, const TGUID& cguid) {
    const auto same = [](const TGUID& a, const TGUID& b) { return std::memcmp(&a, &b, sizeof(TGUID)) == 0; };
    const int64_t n = PelorinArrayCount(services);
    for (int64_t i = 0; i < n; ++i) {
        const TServiceListItem& service = services[i];
        if (!same(service.servUUID, sguid)) continue;
        const int64_t m = PelorinArrayCount(service.Characteristics);
        for (int64_t j = 0; j < m; ++j) {
            if (same(service.Characteristics[j].CharGUID, cguid)) return ServCharOf(size_t(i), size_t(j));
        }
    }
    return ServCharNone;
}

}  // namespace pelorin::test
