// One remote device over Windows.Devices.Bluetooth: its BluetoothLEDevice
// object, made from the address at the first service discovery, and the GATT
// objects of the last discovery.
//
// Threads. DiscoverServices, Disconnect and SetCharacteristicNotification
// run on the caller's thread, their Windows Runtime calls in the
// multithreaded apartment (TWinrtManager::RunInMta); reads and writes run on
// the manager's worker pool and raise their completion there; connection
// changes are raised on the manager's event thread and notified values on
// its delivery thread. The advertisement path updates the name and RSSI from
// a thread of the Windows Runtime. Requests to one characteristic, and to
// one descriptor, go out one at a time, in the order issued (TRequestLane);
// a write sends the value set when it was issued.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"
#include "platform/winrt/winrt_com.h"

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
// The 48-bit address as 12 upper-case hex digits.
TText IdentifierOf(uint64_t address);

// Requests that go out one at a time, in the order they were posted, on the
// manager's worker pool: one worker runs them one after another while any
// are waiting. Requests that Quiesce drops are forgotten (no completion).
class TRequestLane {
   public:
    // `request` runs after the ones posted before it; `owner` (what the lane
    // lives in) is held until the worker is done.
    void Post(TWinrtManager& manager, std::shared_ptr<void> owner, std::function<void()> request);

   private:
    void Drain();
    void Dropped() noexcept;

    TMutex FMutex;
    std::deque<std::function<void()>> FPending GUARDED_BY(FMutex);
    bool FDraining GUARDED_BY(FMutex) = false;  // a worker has been asked to run them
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
    TWinrtDevice& Device() const;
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
                         TBluetoothPropertyFlags properties);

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
    TWinrtDevice& Device() const;
    // This characteristic, sharing its snapshot.
    std::shared_ptr<TWinrtCharacteristic> Shared();

    // Its reads and writes, in the order issued.
    TRequestLane& Lane() { return FLane; }

    // The ValueChanged registration while notifications are on (under the
    // device's lock).
    bool Subscribed = false;
    EventRegistrationToken ValueChangedToken{};

   private:
    TWinrtService& FService;
    const TComPtr<abi::IGattCharacteristic> FGatt;
    const TBluetoothUUID FUUID;
    const TText FName;
    const TBluetoothPropertyFlags FProperties;
    mutable TMutex FValueMutex;
    TBytes FValue GUARDED_BY(FValueMutex);
    TMutex FListMutex;
    std::shared_ptr<const TBluetoothGattDescriptorList> FDescriptors GUARDED_BY(FListMutex);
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

   private:
    TGattSnapshot& FSnapshot;
    const TComPtr<abi::IGattDeviceService> FGatt;
    const TBluetoothUUID FUUID;
    const TText FName;
    TMutex FListMutex;
    std::shared_ptr<const TBluetoothGattCharacteristicList> FList GUARDED_BY(FListMutex);
};

// All GATT objects of one discovery in one block; every pointer handed out
// shares it, so a characteristic's service lives as long as it does.
struct TGattSnapshot : std::enable_shared_from_this<TGattSnapshot> {
    explicit TGattSnapshot(TWinrtDevice& device) : Device(device) {}
    TWinrtDevice& Device;
    std::deque<TWinrtService> Services;  // in the device's order
    TMutex CharacteristicsMutex;
    std::deque<TWinrtCharacteristic> Characteristics GUARDED_BY(CharacteristicsMutex);
    std::deque<TWinrtDescriptor> Descriptors GUARDED_BY(CharacteristicsMutex);
};

class TWinrtDevice final : public TBluetoothLEDevice {
   public:
    TWinrtDevice(TWinrtManager& manager, uint64_t address);
    ~TWinrtDevice() override;

    TText DeviceName() const override;
    TText Identifier() const override { return FIdentifier; }
    uint64_t Address() const { return FAddress; }
    int32_t LastRSSI() const override;
    std::shared_ptr<const TBluetoothGattServiceList> Services() const override;

    bool DiscoverServices() override;
    bool Disconnect() override;
    bool ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) override;
    bool WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) override;
    bool WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                               TBluetoothWriteType type) override;
    // MaxPduSize of the link's GATT session, as Windows last reported it.
    uint16_t MTU() const override;
    bool SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) override;
    bool ReadDescriptor(TBluetoothGattDescriptor& descriptor) override;
    bool WriteDescriptor(TBluetoothGattDescriptor& descriptor) override;

    std::shared_ptr<TWinrtDevice> Shared() {
        return std::static_pointer_cast<TWinrtDevice>(shared_from_this());
    }
    TWinrtManager& Manager() const { return FManager; }
    // The advertisement path: a name (when it carried one) and an RSSI. A
    // shortened name does not replace the name it is the start of.
    void Sighted(const TText& name, bool shortened, int32_t rssi);
    // True while a link object is open (the manager keeps the device then).
    bool LinkOpen() const;
    // Raises unless requests may be issued (a discovery opened the link and
    // it has not gone down since).
    void CheckRequestsOpen() const;
    // On the delivery thread.
    void RaiseValue(TWinrtCharacteristic& characteristic, TBytes value);
    // Under the device's lock, for the characteristics.
    TMutex& Lock() const RETURN_CAPABILITY(FMutex) { return FMutex; }

   private:
    bool SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes value,
                                 TBluetoothWriteType type) override;
    bool SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes value) override;
    // The characteristic as this back end made it, checked to belong to this
    // device's open link; raises otherwise.
    std::shared_ptr<TWinrtCharacteristic> RequestTarget(TBluetoothGattCharacteristic& characteristic);
    std::shared_ptr<TWinrtDescriptor> RequestTarget(TBluetoothGattDescriptor& descriptor);
    // On a library thread: the BluetoothLEDevice object, made when needed.
    TComPtr<abi::IBluetoothLEDevice> OpenLink();
    // On a library thread, once the link is open: the GATT session that
    // tells the MTU, when Windows gives one (else the MTU stays unknown).
    void OpenSession(const TComPtr<abi::IBluetoothLEDevice>& link) noexcept;
    // On a thread of the Windows Runtime, or after a discovery: posts
    // OnConnect / OnDisconnect when the status differs from the last one.
    void ConnectionChanged(bool connected);
    // Takes the link and every registration of this device; `calls` then
    // removes the handlers and closes the objects, outside the lock.
    void TakeLinkLocked(std::vector<std::function<void()>>& calls) REQUIRES(FMutex);

    TWinrtManager& FManager;
    const uint64_t FAddress;
    const TText FIdentifier;

    mutable TMutex FMutex;
    TText FName GUARDED_BY(FMutex);
    int32_t FRSSI GUARDED_BY(FMutex) = 0;
    TComPtr<abi::IBluetoothLEDevice> FLink GUARDED_BY(FMutex);  // null while closed
    EventRegistrationToken FStatusToken GUARDED_BY(FMutex){};
    bool FConnected GUARDED_BY(FMutex) = false;  // as last raised
    // Requests may be issued: set by a discovery, cleared by Disconnect and
    // by a link loss.
    bool FRequestsOpen GUARDED_BY(FMutex) = false;
    TComPtr<abi::IGattSession> FSession GUARDED_BY(FMutex);  // null while closed
    EventRegistrationToken FPduToken GUARDED_BY(FMutex){};
    uint16_t FMtu GUARDED_BY(FMutex) = 0;
    std::shared_ptr<TGattSnapshot> FSnapshot GUARDED_BY(FMutex);
    std::shared_ptr<const TBluetoothGattServiceList> FServices GUARDED_BY(FMutex);
};

}  // namespace pelorin::platform::winrt
