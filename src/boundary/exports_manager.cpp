// The manager family of exports.
#include <stdexcept>

#include "boundary/export_frame.h"
#include "boundary/library_entry.h"
#include "discovery/manager.h"
#include "pelorin64.h"

using pelorin::Guarded;
using pelorin::Unguarded;

namespace {

// A start or stop whose failure is noted on the manager.
template <class TOperation>
uint64_t RunOperation(TPelorin* manager, TOperation&& operation) noexcept {
    return Guarded(manager, [&](TPelorin& m) {
        try {
            operation(m);
        } catch (...) {
            m.NoteRunFailure();
            throw;
        }
    });
}

}  // namespace

extern "C" {

TPelorin* PELORIN_CALL BLEmanager_create(void) {
    pelorin::AcquireRadio();
    TPelorin* made = TPelorin::Make();
    if (made == nullptr) {
        pelorin::ReleaseRadio();
        return nullptr;
    }
    try {
        pelorin::ManagerHandles().Add(made);
    } catch (...) {
        TPelorin::Free(made);
        pelorin::ReleaseRadio();
        return nullptr;
    }
    return made;
}

void PELORIN_CALL BLEmanager_free(TPelorin* manager) {
    // Only the one call that unlists the handle frees it: a stale or repeated
    // free does nothing.
    if (!pelorin::ManagerHandles().Remove(manager)) return;
    TPelorin::Free(manager);
    pelorin::ReleaseRadio();
}

void PELORIN_CALL BLEmanager_AssignOnNewDeviceFound(TPelorin* manager, TUEOnNewDiscoveredDevice cb) {
    Unguarded(manager, [cb](TPelorin& m) { m.AssignOnNewDeviceFound(cb); });
}

void PELORIN_CALL BLEmanager_AssignOnDiscoveryEnd(TPelorin* manager, TUEOnDiscoveryEnd cb) {
    Unguarded(manager, [cb](TPelorin& m) { m.AssignOnDiscoveryEnd(cb); });
}

uint64_t PELORIN_CALL BLEmanager_StartDiscoveryLive(TPelorin* manager, void* ref, uint32_t timeout_ms,
                                                    const uint16_t* filter) {
    return RunOperation(manager, [&](TPelorin& m) { m.StartDiscoveryLive(ref, timeout_ms, filter); });
}

uint64_t PELORIN_CALL BLEmanager_StartDiscoveryInBackground(TPelorin* manager, void* ref, uint32_t timeout_ms,
                                                            const uint16_t* filter) {
    return RunOperation(manager, [&](TPelorin& m) { m.StartDiscoveryInBackground(ref, timeout_ms, filter); });
}

uint64_t PELORIN_CALL BLEmanager_StopDiscovery(TPelorin* manager) {
    return RunOperation(manager, [](TPelorin& m) { m.StopDiscovery(); });
}

void PELORIN_CALL BLEmanager_AssignOnAdvertisement(TPelorin* manager, TUEOnAdvertisement cb) {
    Unguarded(manager, [cb](TPelorin& m) { m.AssignOnAdvertisement(cb); });
}

uint64_t PELORIN_CALL BLEmanager_SetServiceFilter(TPelorin* manager, const TGUID* uuids, uint64_t count) {
    return Guarded(manager, [&](TPelorin& m) {
        if (!m.SetServiceFilter(uuids, count)) throw std::invalid_argument("no such service filter");
    });
}

PUE_dev_rec PELORIN_CALL BLEmanager_DeviceFromAddress(TPelorin* manager, uint64_t address) {
    PUE_dev_rec found = nullptr;
    Unguarded(manager, [&](TPelorin& m) { found = m.DeviceFromAddress(address); });
    return found;
}

uint64_t PELORIN_CALL BLEmanager_GetLastFailure(TPelorin* manager, PUE_failure_rec reason) {
    if (reason == nullptr) return 0;
    uint64_t found = 0;
    Unguarded(manager, [&](TPelorin& m) { found = m.LastFailure(*reason) ? 1 : 0; });
    return found;
}

}  // extern "C"
