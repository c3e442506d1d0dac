/*
 * Builds a virtual radio holding one peripheral and finds it the way a host does, through a live
 * discovery run. OnFound stores the device handle in an atomic that the constructor polls. If no
 * manager can be made or the start is refused, the constructor returns early and Device() stays
 * null. The handle belongs to the manager, so it dies when the destructor frees that.
 */
#include "sim_peripheral.h"

#include <cstdio>

#include "pelorin64_sim.h"
#include "support/wait.h"

namespace pelorin::bench {

namespace {
// A 128-bit UUID of the benchmark's own for service `s` (characteristic -1)
// or characteristic `c` of it.
void UUIDText(char (&text)[40], int s, int c) {
    // Service 1, characteristic 2 gives BE010002-...; 36 characters and the zero fit the 40.
    std::snprintf(text, sizeof text, "BE%02X%04X-B5A3-F393-E0A9-E50E24DCCA9E", s & 0xFF, c & 0xFFFF);
}
}  // namespace

TSimPeripheral::TSimPeripheral(int services, int characteristics) {
    PelorinSim_Reset();
    FPeripheral = PelorinSim_AddPeripheral("C0DE0000E2E0", "Bench Stream", -40, 0);
    char uuid[40];
    for (int s = 0; s < services; ++s) {
        UUIDText(uuid, s, 0xFFFF);
        const int service = PelorinSim_AddService(FPeripheral, uuid);
        for (int c = 0; c < characteristics; ++c) {
            UUIDText(uuid, s, c);
            PelorinSim_AddCharacteristic(FPeripheral, service, uuid, PELORIN_PROP_NOTIFY | PELORIN_PROP_READ,
                                         1);
        }
    }
    FManager = BLEmanager_create();
    if (FManager == nullptr) return;
    // Assigned before the start, so that the first report cannot be missed.
    BLEmanager_AssignOnNewDeviceFound(FManager, &OnFound);
    if (BLEmanager_StartDiscoveryLive(FManager, this, 10'000, nullptr) != 1) return;
    (void)test::WaitUntil([&] { return FDevice.load() != nullptr; });
    BLEmanager_StopDiscovery(FManager);
    PelorinSim_WaitIdle(5000);
}

TSimPeripheral::~TSimPeripheral() {
    BLEmanager_free(FManager);
    PelorinSim_WaitIdle(5000);
}

void PELORIN_CALL TSimPeripheral::OnFound(void* ref, PUE_dev_rec record) {
    static_cast<TSimPeripheral*>(ref)->FDevice.store(record->DevRef);
}

}  // namespace pelorin::bench
