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
    // devices that have not advertised yet.
    TLiveRoom(size_t devices, int fragments);
    ~TLiveRoom();
    TLiveRoom(const TLiveRoom&) = delete;
    TLiveRoom& operator=(const TLiveRoom&) = delete;

    // False when the manager could not be made or started.
    bool Ready() const { return FReady; }

    // One advertisement of `device` through the platform manager's slot.
    void Advertise(TBenchDevice& device) {
        FPlatform.OnDiscoverLEDevice.Raise(FPlatform, device, -50, nullptr);
    }
    // One advertisement of every device, in order: each is listed.
    void AdvertiseAll() {
        for (auto& d : FDevices) Advertise(*d);
    }

    TBenchDevice& Device(size_t i) { return *FDevices[i]; }
    size_t Size() const { return FDevices.size(); }
    // Devices reported to the host's new-device callback so far.
    uint64_t Reported() const { return FReported; }

   private:
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec);

    platform::TBluetoothLEManager& FPlatform;
    std::vector<std::shared_ptr<TBenchDevice>> FDevices;
    TPelorin* FManager = nullptr;
    uint64_t FReported = 0;
    bool FReady = false;
};

}  // namespace pelorin::bench
