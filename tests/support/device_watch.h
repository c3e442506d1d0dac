// Watches the devices of a platform manager's advertisements without
// holding any of them: for telling whether the back end still has a device
// object. Bound to the manager's two discovery events, it replaces their
// handlers; the end of a run only signals.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/bluetooth_le.h"
#include "support/wait.h"

namespace pelorin::test {

class TDeviceWatch {
   public:
    void Attach(platform::TBluetoothLEManager& manager) {
        manager.OnDiscoverLEDevice.Bind<&TDeviceWatch::Advertised>(this);
        manager.OnDiscoveryEnd.Bind<&TDeviceWatch::Ended>(this);
    }
    void Detach(platform::TBluetoothLEManager& manager) {
        manager.OnDiscoverLEDevice.Detach(this);
        manager.OnDiscoveryEnd.Detach(this);
    }

    // The object of the last advertisement with that identifier, not held.
    std::weak_ptr<platform::TBluetoothLEDevice> Device(const platform::TText& identifier) const {
        std::lock_guard lock(FMutex);
        const auto it = FSeen.find(identifier);
        return it == FSeen.end() ? std::weak_ptr<platform::TBluetoothLEDevice>() : it->second;
    }
    TSignal AdvertSignal;
    TSignal EndSignal;

   private:
    void Advertised(platform::TBluetoothLEManager&, platform::TBluetoothLEDevice& device, int32_t,
                    const platform::TScanResponse*) {
        {
            std::lock_guard lock(FMutex);
            FSeen[device.Identifier()] = device.weak_from_this();
        }
        AdvertSignal.Notify();
    }
    void Ended(platform::TBluetoothLEManager&, const platform::TBluetoothLEDeviceList&) {
        EndSignal.Notify();
    }

    mutable std::mutex FMutex;
    std::map<platform::TText, std::weak_ptr<platform::TBluetoothLEDevice>> FSeen;
};

}  // namespace pelorin::test
