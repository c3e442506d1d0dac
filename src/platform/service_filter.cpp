/*
 * Matches an advertisement against a run's service filter by looking through its service UUID
 * lists first and its service data second, stopping at the first listed UUID.
 */
#include "platform/service_filter.h"

#include <algorithm>

#include "pelorin64.h"

namespace pelorin::platform {

bool PassesServiceFilter(const TScanResponse& advertisement, const std::vector<TBluetoothUUID>& filter) {
    if (filter.empty()) return true;
    if (!advertisement.Data) return false;
    const uint8_t* data = advertisement.Data->data();
    const uint64_t count = advertisement.Data->size();
    // The parsed UUID is copied field by field into the filter's own type, so one comparison
    // serves both loops.
    const auto listed = [&](const TGUID& g) {
        TBluetoothUUID u;
        u.D1 = g.D1;
        u.D2 = g.D2;
        u.D3 = g.D3;
        std::copy(g.D4, g.D4 + 8, u.D4);
        return std::find(filter.begin(), filter.end(), u) != filter.end();
    };
    TGUID uuid;
    for (uint64_t i = 0; PelorinAdServiceUUID(data, count, i, &uuid); ++i)
        if (listed(uuid)) return true;
    for (uint64_t i = 0; PelorinAdServiceData(data, count, i, &uuid, nullptr, nullptr); ++i)
        if (listed(uuid)) return true;
    return false;
}

}  // namespace pelorin::platform
