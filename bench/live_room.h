// A room of advertising devices around a manager in a live run: the manager
// is made and started through the exports on the virtual radio (which has no
// peripheral of its own here), and the benchmark raises the shared platform
// manager's advertisement event itself, as a radio's worker thread does, with
// devices of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fake_radio.h"
#include "pelorin64.h"
#include "platform/bluetooth_le.h"

namespace pelorin::bench {

// The name every device of a room advertises.
inline constexpr std::u16string_view RoomDeviceName = u"Bench Sensor";

// The filter text of a run with `fragments` name fragments (0, 1 or 8); the
// device name matches the last fragment only, so a passing name is tested
// against every fragment.
std::u16string_view RoomFilter(int fragments);

class TLiveRoom {
   public:
    // A manager in a live run with the filter of `fragments`, and `devices`
    // devices that have not advertised yet; with `advertisement_callback`
    // the host's advertisement callback is set too.
    TLiveRoom(size_t devices, int fragments, bool advertisement_callback = false);
    ~TLiveRoom();
    TLiveRoom(const TLiveRoom&) = delete;
    TLiveRoom& operator=(const TLiveRoom&) = delete;

    // False when the manager could not be made or started.
    bool Ready() const { return FReady; }

    // One advertisement of `device` through the platform manager's slot.
    void Advertise(TBenchDevice& device, const platform::TScanResponse* data = nullptr) {
        FPlatform.OnDiscoverLEDevice.Raise(FPlatform, device, -50, data);
    }
    // One advertisement of every device, in order: each is listed.
    void AdvertiseAll() {
        for (auto& d : FDevices) Advertise(*d);
    }

    TBenchDevice& Device(size_t i) { return *FDevices[i]; }
    size_t Size() const { return FDevices.size(); }
    // Devices reported to the host's new-device callback so far.
    uint64_t Reported() const { return FReported; }
    // Advertisements handed to the host's advertisement callback, and the
    // bytes of AD structures it was handed in all.
    uint64_t Advertisements() const { return FAdvertisements; }
    uint64_t AdvertisedBytes() const { return FAdvertisedBytes; }

   private:
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec);
    static void PELORIN_CALL OnAdvertisement(void* ref, PUE_dev_rec, PUE_adv_rec adv);

    platform::TBluetoothLEManager& FPlatform;
    std::vector<std::shared_ptr<TBenchDevice>> FDevices;
    TPelorin* FManager = nullptr;
    uint64_t FReported = 0;
    uint64_t FAdvertisements = 0;
    uint64_t FAdvertisedBytes = 0;
    bool FReady = false;
};

}  // namespace pelorin::bench
