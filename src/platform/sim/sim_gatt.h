// The radio's service and characteristic objects, made by a service
// discovery from the peripheral's GATT database. A characteristic's value is
// set by a write request on the caller's thread and by a read's completion
// or a notified value on a radio thread, and read on any thread.
#pragma once

#include <memory>

#include "platform/bluetooth_le.h"
#include "platform/sim/sim_world.h"
#include "platform/thread_safety.h"

namespace pelorin::platform::sim {

class TSimDevice;
class TSimService;

class TSimCharacteristic final : public TBluetoothGattCharacteristic,
                                 public std::enable_shared_from_this<TSimCharacteristic> {
   public:
    TSimCharacteristic(std::shared_ptr<TSimService> service, std::shared_ptr<TWorldCharacteristic> node);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothPropertyFlags Properties() const override { return FProperties; }
    TBluetoothGattService& GetService() const override;
    TBytes GetValue() const override;
    void SetValue(TBytes value) override;

    TSimService& Service() const { return *FService; }
    // The peripheral's characteristic behind this one (read under the world lock).
    TWorldCharacteristic& Node() const { return *FNode; }

   private:
    const std::shared_ptr<TSimService> FService;
    const std::shared_ptr<TWorldCharacteristic> FNode;
    const TBluetoothUUID FUUID;
    const TText FName;
    const TBluetoothPropertyFlags FProperties;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
};

class TSimService final : public TBluetoothGattService, public std::enable_shared_from_this<TSimService> {
   public:
    TSimService(TSimDevice& device, std::shared_ptr<TWorldPeripheral> peripheral,
                std::shared_ptr<TWorldService> node, int position);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    std::shared_ptr<const TBluetoothGattCharacteristicList> Characteristics() override;

    TSimDevice& Device() const { return FDevice; }
    TWorldPeripheral& Peripheral() const { return *FPeripheral; }

    // When a newer discovery replaces this service: hands back the
    // characteristic list (which refers back to the service) for the caller
    // to drop outside the lock. Afterwards Characteristics raises.
    std::shared_ptr<const TBluetoothGattCharacteristicList> Retire() REQUIRES(World().Mutex);

   private:
    TSimDevice& FDevice;
    const std::shared_ptr<TWorldPeripheral> FPeripheral;
    const std::shared_ptr<TWorldService> FNode;
    const int FPosition;
    const TBluetoothUUID FUUID;
    const TText FName;
    std::shared_ptr<const TBluetoothGattCharacteristicList> FCharacteristics GUARDED_BY(World().Mutex);
    bool FRetired GUARDED_BY(World().Mutex) = false;
};

}  // namespace pelorin::platform::sim
