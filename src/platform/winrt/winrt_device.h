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

#include <functional>
#include <memory>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"
#include "platform/winrt/winrt_gatt.h"

namespace pelorin::platform::winrt {

class TWinrtManager;

// The 48-bit address as 12 upper-case hex digits.
TText IdentifierOf(uint64_t address);

// A value registration (ValueChanged) of one characteristic of a device. It
// lives on the characteristic object that switched notifications on first,
// and serves its attribute across later discoveries of the device (as a
// subscription outlasts a new discovery on the device's side): its values
// are raised on the characteristic object that switched them on last.
struct TSubscription {
    TComPtr<abi::IGattCharacteristic> Gatt;  // registered on
    std::shared_ptr<TGattSnapshot> Home;     // Gatt's discovery
    const TWinrtService* Service = nullptr;  // Gatt's service (of Home): it stays open
    EventRegistrationToken Token{};
    std::shared_ptr<TWinrtCharacteristic> Target;  // under the device's lock
};

// A test's pause inside every value handler, once the handler holds what it
// raises the value with (null: none).
void SetValueHandlerPause(void (*pause)());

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
    // On a library thread: the link object, made when there is none, and the
    // name Windows gives the device (when it gives one). False when Windows
    // finds no device at the address.
    bool Locate();
    // True while a link object is open (the manager keeps the device then).
    bool LinkOpen() const;
    // Raises unless requests may be issued (a discovery opened the link and
    // it has not gone down since).
    void CheckRequestsOpen() const;
    // On the delivery thread: the value, on the registration's target, while
    // the registration lasts.
    void RaiseValue(const TSubscription& subscription, TBytes value);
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
    // On a request lane: runs `request` in the MTA and answers its status;
    // what it throws is a failure. A failure's reason (what `request` wrote
    // into its argument, or what it threw) becomes the device's last failure.
    TBluetoothGattStatus Answer(const std::function<TBluetoothGattStatus(TFailureReason&)>& request);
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
    // Closes (through `calls`) each service of a discovery once, but those
    // that a registration lives on unless `all`.
    void CloseServicesLocked(TGattSnapshot& snapshot, std::vector<std::function<void()>>& calls, bool all)
        REQUIRES(FMutex);
    // Closes the services of earlier discoveries: all of them, or those that
    // no registration lives on; forgets the discoveries no registration
    // lives in.
    void CloseRetiredLocked(std::vector<std::function<void()>>& calls, bool all) REQUIRES(FMutex);
    // The registration serving `characteristic`'s attribute, or null.
    std::shared_ptr<TSubscription> SubscriptionLocked(const TWinrtCharacteristic& characteristic) const
        REQUIRES(FMutex);
    // In the MTA: the attribute's registration raises its values on
    // `characteristic` from now on; made when there is none.
    void Subscribe(const std::shared_ptr<TWinrtCharacteristic>& characteristic);
    // In the MTA: ends the registration of `characteristic`'s attribute.
    void Unsubscribe(const TWinrtCharacteristic& characteristic);
    // Takes every registration; `calls` removes their handlers.
    void DropSubscriptionsLocked(std::vector<std::function<void()>>& calls) REQUIRES(FMutex);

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
    std::shared_ptr<TGattSnapshot> FSnapshot GUARDED_BY(FMutex);  // the last discovery's
    // Earlier discoveries whose services are still open.
    std::vector<std::shared_ptr<TGattSnapshot>> FRetired GUARDED_BY(FMutex);
    std::vector<std::shared_ptr<TSubscription>> FSubscriptions GUARDED_BY(FMutex);
    std::shared_ptr<const TBluetoothGattServiceList> FServices GUARDED_BY(FMutex);
};

}  // namespace pelorin::platform::winrt
