// The service, characteristic and descriptor objects of one service
// discovery, made from BlueZ's GATT objects under a device.
//
// All objects of one discovery live in one block (TGattSnapshot); every
// pointer handed out shares the block, so a characteristic's service lives
// as long as the characteristic, without a reference cycle. The snapshot is
// built on the thread of the service discovery. A characteristic's (or a
// descriptor's) value is set by a write request on the caller's thread and
// by an arriving value on the event worker, and read on any thread.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/bluez/bluez_lock.h"
#include "platform/bluez/bluez_names.h"
#include "platform/thread_safety.h"

namespace pelorin::platform::bluez {

class TBluezDevice;
class TBluezService;
class TBluezDescriptor;
struct TGattSnapshot;

// BlueZ's Flags strings to the property set.
TBluetoothPropertyFlags FlagsToProperties(const std::vector<std::string>& flags);

// The configuration descriptor's UUID (0x2902).
inline constexpr TBluetoothUUID ConfigDescriptorUUID = BluetoothUUID16(0x2902);

// BlueZ refuses a second read or write of a characteristic or descriptor
// while one is under way (InProgress), so the requests of one object go out
// one at a time, in the order issued: one is out while Busy, the rest wait
// here. Guarded by the lock of the manager that made the device. (A list:
// most objects never queue a request, and an empty list allocates nothing.)
struct TRequestQueue {
    bool Busy GUARDED_BY(BluezLock()) = false;
    std::list<std::function<void()>> Waiting GUARDED_BY(BluezLock());
};

class TBluezCharacteristic final : public TBluetoothGattCharacteristic {
   public:
    TBluezCharacteristic(TBluezService& service, std::string path, TBluetoothUUID uuid,
                         TBluetoothPropertyFlags properties, bool has_config, TBytes value);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothPropertyFlags Properties() const override { return FProperties; }
    TBluetoothGattService& GetService() const override;
    TBytes GetValue() const override;
    void SetValue(TBytes value) override;
    std::shared_ptr<const TBluetoothGattDescriptorList> Descriptors() override;

    const std::string& Path() const { return FPath; }
    bool HasConfigDescriptor() const { return FHasConfig; }
    TBluezDevice& Device() const;
    // This characteristic, sharing its snapshot.
    std::shared_ptr<TBluezCharacteristic> Shared();
    std::vector<TBluezDescriptor*> Members;  // in handle order; set while the snapshot is built
    // The lock of the manager that made the device: it guards the fields below.

    bool NotifyOn GUARDED_BY(BluezLock()) = false;
    TRequestQueue Requests;
    int ReadsInFlight GUARDED_BY(BluezLock()) = 0;
    // Values that arrived while a read was under way, held back until its
    // answer so that the read's own echo of the value can be taken out.
    std::vector<TBytes> Held GUARDED_BY(BluezLock());

   private:
    TBluezService& FService;
    const std::string FPath;
    const TBluetoothUUID FUUID;
    const TText FName;
    const TBluetoothPropertyFlags FProperties;
    const bool FHasConfig;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
    TMutex FListMutex;
    // The list last handed out, while anyone holds it.
    std::weak_ptr<const TBluetoothGattDescriptorList> FList GUARDED_BY(FListMutex);
};

// A descriptor (an org.bluez.GattDescriptor1 object) under a characteristic.
class TBluezDescriptor final : public TBluetoothGattDescriptor {
   public:
    TBluezDescriptor(TBluezCharacteristic& characteristic, std::string path, TBluetoothUUID uuid);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothGattCharacteristic& GetCharacteristic() const override { return FCharacteristic; }
    TBytes GetValue() const override;
    void SetValue(TBytes value) override;

    const std::string& Path() const { return FPath; }
    TBluezDevice& Device() const { return FCharacteristic.Device(); }
    // This descriptor, sharing its snapshot.
    std::shared_ptr<TBluezDescriptor> Shared();

    TRequestQueue Requests;

   private:
    TBluezCharacteristic& FCharacteristic;
    const std::string FPath;
    const TBluetoothUUID FUUID;
    const TText FName;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
};

class TBluezService final : public TBluetoothGattService {
   public:
    TBluezService(TGattSnapshot& snapshot, TBluetoothUUID uuid);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    std::shared_ptr<const TBluetoothGattCharacteristicList> Characteristics() override;

    TGattSnapshot& Snapshot() const { return FSnapshot; }
    std::vector<TBluezCharacteristic*> Members;  // in handle order; set while the snapshot is built

   private:
    TGattSnapshot& FSnapshot;
    const TBluetoothUUID FUUID;
    const TText FName;
    TMutex FListMutex;
    // The list last handed out, while anyone holds it.
    std::weak_ptr<const TBluetoothGattCharacteristicList> FList GUARDED_BY(FListMutex);
};

struct TGattSnapshot : std::enable_shared_from_this<TGattSnapshot> {
    explicit TGattSnapshot(TBluezDevice& device) : Device(device) {}
    TBluezDevice& Device;
    std::deque<TBluezService> Services;  // in handle order
    std::deque<TBluezCharacteristic> Characteristics;
    std::deque<TBluezDescriptor> Descriptors;

    // The service list handed out (it shares this block).
    std::shared_ptr<const TBluetoothGattServiceList> ServiceList();
    // Every characteristic, sharing this block.
    std::vector<std::shared_ptr<TBluezCharacteristic>> AllCharacteristics();
};

// One GATT object of a device, read from BlueZ's properties once: what a
// snapshot is built from.
struct TGattObject {
    enum class TKind : uint8_t { Service, Characteristic, Descriptor };
    TKind Kind = TKind::Service;
    std::string Path;
    // What it belongs to when that is not the parent in its path: its
    // Service (or Characteristic) property.
    std::string Owner;
    TBluetoothUUID UUID;
    TBluetoothPropertyFlags Properties = 0;  // a characteristic's
};

// Appends the GATT objects of the interfaces at `path` whose UUID reads.
void ReadGattObjects(const std::string& path, const TInterfaces& interfaces, std::vector<TGattObject>& out);

// Builds the snapshot of a device's GATT objects: services, characteristics
// and descriptors each in handle order, each under the object it belongs to
// (those whose owner is not among them are left out).
std::shared_ptr<TGattSnapshot> BuildSnapshot(TBluezDevice& device, const std::vector<TGattObject>& objects);

}  // namespace pelorin::platform::bluez
