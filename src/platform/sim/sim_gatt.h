// The radio's service, characteristic and descriptor objects, made by a
// service discovery (descriptors: by a characteristic's first Descriptors
// call) from the peripheral's GATT database. A value is set by a write
// request on the caller's thread and by a read's completion or a notified
// value on a radio thread, and read on any thread.
#pragma once

#include <memory>

#include "platform/bluetooth_le.h"
#include "platform/sim/sim_world.h"
#include "platform/thread_safety.h"

namespace pelorin::platform::sim {

class TSimDevice;
class TSimService;
class TSimCharacteristic;

class TSimDescriptor final : public TBluetoothGattDescriptor,
                             public std::enable_shared_from_this<TSimDescriptor> {
   public:
    // `node` null: the characteristic's configuration descriptor.
    TSimDescriptor(std::shared_ptr<TSimCharacteristic> characteristic,
                   std::shared_ptr<TWorldDescriptor> node);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothGattCharacteristic& GetCharacteristic() const override;
    TBytes GetValue() const override;
    void SetValue(TBytes value) override;

    TSimCharacteristic& Characteristic() const { return *FCharacteristic; }
    // The peripheral's descriptor behind this one (read under the world
    // lock); null for the configuration descriptor.
    TWorldDescriptor* Node() const { return FNode.get(); }

   private:
    const std::shared_ptr<TSimCharacteristic> FCharacteristic;
    const std::shared_ptr<TWorldDescriptor> FNode;
    const TBluetoothUUID FUUID;
    const TText FName;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
};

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
    std::shared_ptr<const TBluetoothGattDescriptorList> Descriptors() override;

    TSimService& Service() const { return *FService; }
    // The peripheral's characteristic behind this one (read under the world lock).
    TWorldCharacteristic& Node() const { return *FNode; }
    // When the service is retired: drops the descriptor list (each
    // descriptor holds this characteristic); afterwards Descriptors raises.
    // The descriptors release nothing that takes a lock.
    void Retire() REQUIRES(World().Mutex);

   private:
    const std::shared_ptr<TSimService> FService;
    const std::shared_ptr<TWorldCharacteristic> FNode;
    const TBluetoothUUID FUUID;
    const TText FName;
    const TBluetoothPropertyFlags FProperties;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
    std::shared_ptr<const TBluetoothGattDescriptorList> FDescriptors GUARDED_BY(World().Mutex);
    bool FRetired GUARDED_BY(World().Mutex) = false;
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
