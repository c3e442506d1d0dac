// The radio's object for one peripheral, kept by the radio (found again by
// identifier) while anything holds it or the radio saw it lately.
#pragma once

#include <memory>

#include "platform/bluetooth_le.h"
#include "platform/sim/sim_world.h"

namespace pelorin::platform::sim {

class TSimManager;
class TSimCharacteristic;

class TSimDevice final : public TBluetoothLEDevice {
   public:
    TSimDevice(TSimManager& radio, TText identifier);

    TText DeviceName() const override;
    TText Identifier() const override { return FIdentifier; }
    int32_t LastRSSI() const override;
    std::shared_ptr<const TBluetoothGattServiceList> Services() const override;

    bool DiscoverServices() override;
    bool Disconnect() override;
    bool ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) override;
    bool WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) override;
    bool SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) override;

    // This device, shared with its holders (the radio holds every device).
    std::shared_ptr<TSimDevice> Shared() { return std::static_pointer_cast<TSimDevice>(shared_from_this()); }
    // Under the world lock: an advertisement of the peripheral was received.
    void Advertised(const std::shared_ptr<TWorldPeripheral>& peripheral);
    // Under the world lock: requests may be issued, or the peripheral's link is up.
    bool LinkOpenLocked() const;
    // Under the world lock: the link went down without a request.
    void LinkLost() { FOpen = false; }
    // Under the world lock: the run that last listed this device.
    uint64_t& ListedInRun() { return FListedInRun; }
    // Under the world lock, when the radio goes away: hands back every
    // current characteristic list, to be dropped outside the lock.
    std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>> RetireServices();

   private:
    // The characteristic as this device's own; raises for any other.
    TSimCharacteristic& Own(TBluetoothGattCharacteristic& characteristic) const;
    // Under the world lock: raises unless requests may be issued.
    TWorldPeripheral& CheckRequest(TSimCharacteristic& characteristic) const;

    TSimManager& FRadio;
    const TText FIdentifier;
    // Guarded by the world lock.
    TText FName;
    int32_t FRssi = 0;
    uint64_t FListedInRun = 0;
    bool FOpen = false;  // requests may be issued (from a service discovery to a disconnection)
    std::shared_ptr<const TBluetoothGattServiceList> FServices;
};

}  // namespace pelorin::platform::sim
