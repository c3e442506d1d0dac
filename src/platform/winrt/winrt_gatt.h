// The GATT objects of the Windows back end: the services, characteristics
// and descriptors of one service discovery, over the GattDeviceService,
// GattCharacteristic and GattDescriptor objects it found, all in one block
// (TGattSnapshot) that every pointer handed out shares.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"
#include "platform/winrt/winrt_com.h"
#include "platform/winrt/winrt_requests.h"

namespace pelorin::platform::winrt {

class TWinrtManager;
class TWinrtDevice;
class TWinrtService;
class TWinrtCharacteristic;
struct TGattSnapshot;

// GattCharacteristicProperties to the property set.
TBluetoothPropertyFlags PropertiesOf(abi::GattCharacteristicProperties properties);
// A communication status (and the protocol error, when one came) as a status.
TBluetoothGattStatus StatusOf(abi::GattCommunicationStatus status, abi::IReference<BYTE>* protocol_error);
// Why a request answered with a failure `status` (StatusOf's, of `communication`) failed.
TFailureReason StatusReason(abi::GattCommunicationStatus communication, TBluetoothGattStatus status);
// The reason the exception being handled gives; only inside a catch.
TFailureReason CaughtReason() noexcept;
// A GUID as a UUID.
TBluetoothUUID BluetoothUuidOf(const GUID& g);

// A list of one discovery's objects (of base type TBase), fetched once: the
// objects live in their snapshot, and each list handed out holds the
// snapshot. The list is held here only weakly (a list held here would hold
// the snapshot it lives in, which then never went): the same list is handed
// out while anything holds it, else one made afresh of the same objects.
template <class TBase>
class TSnapshotList {
   public:
    using TList = std::vector<std::shared_ptr<TBase>>;

    // The list, or null before its objects were fetched. `block` is the
    // snapshot.
    std::shared_ptr<const TList> Find(const std::shared_ptr<TGattSnapshot>& block) {
        TLock lock(FMutex);
        return HandOutLocked(block);
    }
    // Keeps the objects fetched, unless a racing fetch was kept first; the
    // list.
    std::shared_ptr<const TList> Keep(const std::shared_ptr<TGattSnapshot>& block,
                                      std::vector<TBase*> fetched) {
        TLock lock(FMutex);
        if (!FFetched) FFetched = std::move(fetched);
        return HandOutLocked(block);
    }

   private:
    std::shared_ptr<const TList> HandOutLocked(const std::shared_ptr<TGattSnapshot>& block) REQUIRES(FMutex) {
        if (auto list = FHanded.lock()) return list;
        if (!FFetched) return nullptr;
        auto list = std::make_shared<TList>();
        for (auto* object : *FFetched) list->push_back(std::shared_ptr<TBase>(block, object));
        FHanded = list;
        return list;
    }

    TMutex FMutex;
    std::optional<std::vector<TBase*>> FFetched GUARDED_BY(FMutex);
    std::weak_ptr<const TList> FHanded GUARDED_BY(FMutex);
};

class TWinrtDescriptor final : public TBluetoothGattDescriptor {
   public:
    TWinrtDescriptor(TWinrtCharacteristic& characteristic, TComPtr<abi::IGattDescriptor> gatt,
                     TBluetoothUUID uuid);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothGattCharacteristic& GetCharacteristic() const override;
    TBytes GetValue() const override;
    void SetValue(TBytes value) override;

    const TComPtr<abi::IGattDescriptor>& Gatt() const { return FGatt; }
    // The device, or null once it has gone.
    std::shared_ptr<TWinrtDevice> Device() const;
    // This descriptor, sharing its snapshot.
    std::shared_ptr<TWinrtDescriptor> Shared();
    TRequestLane& Lane() { return FLane; }

   private:
    TWinrtCharacteristic& FCharacteristic;
    const TComPtr<abi::IGattDescriptor> FGatt;
    const TBluetoothUUID FUUID;
    const TText FName;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
    TRequestLane FLane;
};

class TWinrtCharacteristic final : public TBluetoothGattCharacteristic {
   public:
    TWinrtCharacteristic(TWinrtService& service, TComPtr<abi::IGattCharacteristic> gatt, TBluetoothUUID uuid,
                         TBluetoothPropertyFlags properties, UINT16 handle);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    TBluetoothPropertyFlags Properties() const override { return FProperties; }
    TBluetoothGattService& GetService() const override;
    TBytes GetValue() const override;
    void SetValue(TBytes value) override;
    // The first call fetches the descriptors, uncached, on the caller's
    // thread (its calls in the MTA), in handle order.
    std::shared_ptr<const TBluetoothGattDescriptorList> Descriptors() override;

    const TComPtr<abi::IGattCharacteristic>& Gatt() const { return FGatt; }
    // The attribute handle (0 when the stack did not tell it).
    UINT16 Handle() const { return FHandle; }
    // The device, or null once it has gone.
    std::shared_ptr<TWinrtDevice> Device() const;
    // True when it is of `device`'s discoveries (never reads the device).
    bool Of(const TWinrtDevice& device) const;
    TGattSnapshot& Snapshot() const;
    // This characteristic, sharing its snapshot.
    std::shared_ptr<TWinrtCharacteristic> Shared();
    // The same attribute of the device: the same object, or (objects of
    // separate discoveries) the same UUIDs and handle.
    bool SameAttribute(const TWinrtCharacteristic& other) const;

    // Its reads and writes, in the order issued.
    TRequestLane& Lane() { return FLane; }

   private:
    TWinrtService& FService;
    const TComPtr<abi::IGattCharacteristic> FGatt;
    const TBluetoothUUID FUUID;
    const TText FName;
    const TBluetoothPropertyFlags FProperties;
    const UINT16 FHandle;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
    TSnapshotList<TBluetoothGattDescriptor> FDescriptors;
    TRequestLane FLane;
};

class TWinrtService final : public TBluetoothGattService {
   public:
    TWinrtService(TGattSnapshot& snapshot, TComPtr<abi::IGattDeviceService> gatt, TBluetoothUUID uuid);

    TBluetoothUUID UUID() const override { return FUUID; }
    TText UUIDName() const override { return FName; }
    // The first call fetches the characteristics, uncached, on the caller's
    // thread (its calls in the MTA).
    std::shared_ptr<const TBluetoothGattCharacteristicList> Characteristics() override;

    TGattSnapshot& Snapshot() const { return FSnapshot; }
    const TComPtr<abi::IGattDeviceService>& Gatt() const { return FGatt; }

    // Its object was closed (under the device's lock).
    bool Closed = false;

   private:
    TGattSnapshot& FSnapshot;
    const TComPtr<abi::IGattDeviceService> FGatt;
    const TBluetoothUUID FUUID;
    const TText FName;
    TSnapshotList<TBluetoothGattCharacteristic> FList;
};

// All GATT objects of one discovery in one block; every pointer handed out
// shares it, so a characteristic's service lives as long as it does. It may
// outlive its device (a host, or a value handler running, may hold one of
// its characteristics): it holds the device weakly.
struct TGattSnapshot : std::enable_shared_from_this<TGattSnapshot> {
    explicit TGattSnapshot(const std::shared_ptr<TWinrtDevice>& device);
    const std::weak_ptr<TWinrtDevice> Device;
    const TWinrtDevice* const Owner;     // the device's address, for identity alone
    TWinrtManager& Manager;              // outlives every device
    std::deque<TWinrtService> Services;  // in the device's order
    TMutex CharacteristicsMutex;
    std::deque<TWinrtCharacteristic> Characteristics GUARDED_BY(CharacteristicsMutex);
    std::deque<TWinrtDescriptor> Descriptors GUARDED_BY(CharacteristicsMutex);
};

}  // namespace pelorin::platform::winrt
