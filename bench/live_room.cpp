/*
 * Starts a live discovery run on an emptied virtual radio and tallies what its callbacks deliver.
 * The constructor passes the room itself as the callbacks' reference, which each static callback
 * casts back to reach the counters.
 */
#include "live_room.h"

#include <algorithm>

#include "pelorin64_sim.h"

namespace pelorin::bench {

std::u16string_view RoomFilter(int fragments) {
    switch (fragments) {
        case 0:
            return u"";
        case 1:
            return u"Sensor";
        // Any count other than 0 and 1 lands here, so 2 also gives eight fragments.
        default:
            return u" Alpha, Bravo, Charlie, Delta, Echo, Foxtrot, Golf, Sensor";
    }
}

namespace {
// An empty virtual world (adapter present, no peripheral) and its radio.
platform::TBluetoothLEManager& EmptyRadio() {
    PelorinSim_Reset();
    return platform::TBluetoothLEManager::Current();
}
}  // namespace

// Initialising FPlatform through EmptyRadio resets the virtual world before the manager is
// created; a reset after that would hit a running manager.
TLiveRoom::TLiveRoom(size_t devices, int fragments, bool advertisement_callback) : FPlatform(EmptyRadio()) {
    FDevices.reserve(devices);
    for (size_t i = 0; i < devices; ++i)
        FDevices.push_back(std::make_shared<TBenchDevice>(TText(RoomDeviceName), BenchIdentifier(i)));
    FManager = BLEmanager_create();
    // FReady keeps its default of false, so Ready() reports the failure.
    if (FManager == nullptr) return;
    BLEmanager_AssignOnNewDeviceFound(FManager, &OnFound);
    if (advertisement_callback) BLEmanager_AssignOnAdvertisement(FManager, &OnAdvertisement);
    // Zeroed first because the copy below brings no terminator of its own.
    TUEstring filter = {};
    const std::u16string_view text = RoomFilter(fragments);
    std::copy(text.begin(), text.end(), std::begin(filter));
    FReady = BLEmanager_StartDiscoveryLive(FManager, this, 0xFFFFFFFFu, filter) == 1;
}

TLiveRoom::~TLiveRoom() {
    // The manager frees its device objects, which let go of the platform
    // devices, before those go.
    BLEmanager_free(FManager);
    PelorinSim_WaitIdle(5000);
}

void PELORIN_CALL TLiveRoom::OnFound(void* ref, PUE_dev_rec) {
    ++static_cast<TLiveRoom*>(ref)->FReported;
}

void PELORIN_CALL TLiveRoom::OnAdvertisement(void* ref, PUE_dev_rec, PUE_adv_rec adv) {
    auto* room = static_cast<TLiveRoom*>(ref);
    ++room->FAdvertisements;
    room->FAdvertisedBytes += adv->Count;
}

}  // namespace pelorin::bench
