// The radio's object for one peripheral, kept by the radio (found again by
// identifier) while anything holds it or the radio saw it lately.
//
// Requests and service discovery run on the caller's thread (a host thread,
// or a radio thread inside a callback) and take the world lock for what they
// read and change; their completions are posted to the completion workers,
// link changes to the connection thread.
#pragma once

#include <memory>

#include "platform/bluetooth_le.h"
#include "platform/sim/sim_world.h"

namespace pelorin::platform::sim {

class TSimManager;
class TSimCharacteristic;
class TSimDescriptor;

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
    bool WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                               TBluetoothWriteType type) override;
    uint16_t MTU() const override;
    bool SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) override;
    bool ReadDescriptor(TBluetoothGattDescriptor& descriptor) override;
    bool WriteDescriptor(TBluetoothGattDescriptor& descriptor) override;

    // This device, shared with its holders (the radio holds every device).
    std::shared_ptr<TSimDevice> Shared() { return std::static_pointer_cast<TSimDevice>(shared_from_this()); }
    // An advertisement of the peripheral was received.
    void Advertised(const std::shared_ptr<TWorldPeripheral>& peripheral) REQUIRES(World().Mutex);
    // Requests may be issued, or the peripheral's link is up.
    bool LinkOpenLocked() const REQUIRES(World().Mutex);
    // The link went down without a request.
    void LinkLost() REQUIRES(World().Mutex) { FOpen = false; }
    // When the radio goes away: hands back every current characteristic
    // list, to be dropped outside the lock.
    std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>> RetireServices()
        REQUIRES(World().Mutex);

   private:
    bool SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes value,
                                 TBluetoothWriteType type) override;
    bool SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes value) override;
    // The characteristic as this device's own; raises for any other.
    TSimCharacteristic& Own(TBluetoothGattCharacteristic& characteristic) const;
    TSimDescriptor& Own(TBluetoothGattDescriptor& descriptor) const;
    // Raises unless requests may be issued.
    TWorldPeripheral& CheckRequest(TSimCharacteristic& characteristic) const REQUIRES(World().Mutex);

    TSimManager& FRadio;
    const TText FIdentifier;
    TText FName GUARDED_BY(World().Mutex);
    int32_t FRssi GUARDED_BY(World().Mutex) = 0;
    // Requests may be issued (from a service discovery to a disconnection).
    bool FOpen GUARDED_BY(World().Mutex) = false;
    std::shared_ptr<const TBluetoothGattServiceList> FServices GUARDED_BY(World().Mutex);
};

}  // namespace pelorin::platform::sim
