// The virtual radio's control functions for advertisement data and the link
// MTU (include/pelorin64_sim.h). They run on the calling thread and change
// the world under the world lock; an advertisement they send is posted to the
// advertisement worker. None lets an exception out.
#include "pelorin64_sim.h"
#include "platform/sim/sim_advertising.h"
#include "platform/sim/sim_manager.h"
#include "platform/sim/sim_world.h"

using namespace pelorin::platform;
using namespace pelorin::platform::sim;

namespace {

// The bytes, or null when `data` is null.
TBytes CopyOrNull(const uint8_t* data, size_t count) {
    return data != nullptr ? MakeBytes(data, count) : nullptr;
}

// Runs `op` on the peripheral under the world lock; any failure answers 0.
template <class TOp>
int OnPeripheral(int peripheral, TOp op) noexcept {
    try {
        pelorin::TLock lock(World().Mutex);
        if (peripheral < 0 || size_t(peripheral) >= World().Peripherals.size()) return 0;
        return op(World().Peripherals[size_t(peripheral)]);
    } catch (...) {
        return 0;
    }
}

}  // namespace

extern "C" {

int PELORIN_CALL PelorinSim_SetAdvertisementData(int peripheral, const uint8_t* data, size_t count,
                                                 int connectable) {
    if (count > ExtendedAdvertisingBytes) return 0;
    try {
        TBytes bytes = CopyOrNull(data, count);
        return OnPeripheral(peripheral,
                            [&](const std::shared_ptr<TWorldPeripheral>& p) REQUIRES(World().Mutex) {
                                p->AdvertisementData = std::move(bytes);
                                p->Connectable = connectable != 0;
                                return 1;
                            });
    } catch (...) {
        return 0;
    }
}

int PELORIN_CALL PelorinSim_SetScanResponse(int peripheral, const uint8_t* data, size_t count) {
    if (count > ExtendedAdvertisingBytes) return 0;
    try {
        TBytes bytes = CopyOrNull(data, count);
        return OnPeripheral(peripheral,
                            [&](const std::shared_ptr<TWorldPeripheral>& p) REQUIRES(World().Mutex) {
                                p->ScanResponseData = std::move(bytes);
                                return 1;
                            });
    } catch (...) {
        return 0;
    }
}

int PELORIN_CALL PelorinSim_AdvertiseData(int peripheral, const uint8_t* data, size_t count,
                                          int scan_response) {
    if (count > ExtendedAdvertisingBytes || (data == nullptr && count > 0)) return 0;
    try {
        TBytes bytes = MakeBytes(data, count);
        return OnPeripheral(
            peripheral, [&](const std::shared_ptr<TWorldPeripheral>& p) REQUIRES(World().Mutex) {
                auto* radio = World().Radio;
                if (radio == nullptr) return 0;
                return radio->AdvertiseLocked(
                           p, MakeAdvertisement(std::move(bytes), scan_response == 1, p->Connectable))
                           ? 1
                           : 0;
            });
    } catch (...) {
        return 0;
    }
}

int PELORIN_CALL PelorinSim_SetMTU(int peripheral, uint32_t mtu) {
    if (mtu < 23 || mtu > 517) return 0;
    return OnPeripheral(peripheral, [&](const std::shared_ptr<TWorldPeripheral>& p) REQUIRES(World().Mutex) {
        p->Mtu = uint16_t(mtu);
        return 1;
    });
}

}  // extern "C"
