// One remote device as BlueZ shows it (an org.bluez.Device1 object).
//
// Requests and service discovery run on the caller's thread and wait there
// for BlueZ's answers; the bus loop thread updates the fields below from
// BlueZ's signals, and the event worker raises the device's events.
#pragma once

#include <memory>
#include <string>

#include "platform/bluetooth_le.h"
#include "platform/bluez/bluez_advertising.h"
#include "platform/bluez/bluez_gatt.h"
#include "platform/bluez/bluez_lock.h"
#include "platform/bluez/bluez_names.h"
#include "platform/bluez/dbus/bus_session.h"
#include "platform/thread_safety.h"

namespace pelorin::platform::bluez {

class TBluezManager;

class TBluezDevice final : public TBluetoothLEDevice {
   public:
    TBluezDevice(TBluezManager& manager, const std::string& identifier);

    TText DeviceName() const override;
    TText Identifier() const override { return FIdentifierText; }
    int32_t LastRSSI() const override;
    std::shared_ptr<const TBluetoothGattServiceList> Services() const override;

    bool DiscoverServices() override;
    bool Disconnect() override;
    bool ReadCharacteristic(TBluetoothGattCharacteristic& characteristic) override;
    bool WriteCharacteristic(TBluetoothGattCharacteristic& characteristic) override;
    bool WriteCharacteristicAs(TBluetoothGattCharacteristic& characteristic,
                               TBluetoothWriteType type) override;
    bool ReadDescriptor(TBluetoothGattDescriptor& descriptor) override;
    bool WriteDescriptor(TBluetoothGattDescriptor& descriptor) override;
    uint16_t MTU() const override;
    bool SetCharacteristicNotification(TBluetoothGattCharacteristic& characteristic, bool enable) override;

    // The identifier as the manager's device cache keys it.
    const TText& IdentifierKey() const { return FIdentifierText; }
    // This device, shared with its holders (the manager holds every device).
    std::shared_ptr<TBluezDevice> Shared() {
        return std::static_pointer_cast<TBluezDevice>(shared_from_this());
    }

    // A read or write that BlueZ answered with `error` (null: with an answer
    // of the wrong shape) failed: the reason LastFailure gives.
    void NoteAnswerFailure(const TCallError* error, bool write);
    // Raised on the event worker.
    void RaiseConnection(bool connected);
    void RaiseValue(const std::shared_ptr<TBluezCharacteristic>& characteristic, TBytes value,
                    TBluetoothGattStatus status);
    void RaiseWrite(const std::shared_ptr<TBluezCharacteristic>& characteristic, TBluetoothGattStatus status);
    void RaiseDescriptorRead(const std::shared_ptr<TBluezDescriptor>& descriptor, TBytes value,
                             TBluetoothGattStatus status);
    void RaiseDescriptorWrite(const std::shared_ptr<TBluezDescriptor>& descriptor,
                              TBluetoothGattStatus status);
    // Guarded by the back end's lock:

    std::string Path GUARDED_BY(BluezLock());  // the Device1 object; empty while BlueZ shows none
    TText Name GUARDED_BY(BluezLock());
    TBluezAdvertisement Advertisement GUARDED_BY(BluezLock());  // what BlueZ told of its advertisements
    int32_t RSSI GUARDED_BY(BluezLock()) = 0;
    // BlueZ shows an RSSI: it heard the device in the discovery under way
    // (it takes every RSSI away when its discovery stops).
    bool Heard GUARDED_BY(BluezLock()) = false;
    bool Connected GUARDED_BY(BluezLock()) = false;
    bool ServicesResolved GUARDED_BY(BluezLock()) = false;
    // Disconnect was called or the link went down: requests raise until the
    // next discovery.
    bool Closed GUARDED_BY(BluezLock()) = false;
    int Connecting GUARDED_BY(BluezLock()) = 0;  // discoveries under way
    std::shared_ptr<TGattSnapshot> Gatt GUARDED_BY(BluezLock());
    std::shared_ptr<const TBluetoothGattServiceList> ServiceList GUARDED_BY(BluezLock());

   private:
    bool SendCharacteristicValue(TBluetoothGattCharacteristic& characteristic, TBytes value,
                                 TBluetoothWriteType type) override;
    bool SendDescriptorValue(TBluetoothGattDescriptor& descriptor, TBytes value) override;
    // The characteristic as this back end made it, checked to belong to this
    // device; raises when requests cannot be issued.
    std::shared_ptr<TBluezCharacteristic> RequestTarget(TBluetoothGattCharacteristic& characteristic);
    // The same for a descriptor.
    std::shared_ptr<TBluezDescriptor> RequestTarget(TBluetoothGattDescriptor& descriptor);
    // Raises when requests cannot be issued.
    void CheckOpenLocked() const REQUIRES(BluezLock());

    // Calls `method` of `interface` on the object at `path` now when its
    // queue has no request out, else once those issued before it have been
    // answered; `done` gets the answer. The queue shares the snapshot of
    // the object it belongs to.
    static void Issue(const std::shared_ptr<TBusSession>& session, std::shared_ptr<TRequestQueue> queue,
                      const std::string& path, const std::string& interface, const std::string& method,
                      TBusSession::TArgsFn args, TBusSession::TReplyFn done);
    // The answer of a request of `queue` is in (on the loop thread): the next one goes out.
    static void RequestAnswered(TRequestQueue& queue);
    // The request out on an object, from its sending until its answer.
    struct TTurn {
        explicit TTurn(std::shared_ptr<TRequestQueue> queue) : Queue(std::move(queue)) {}
        ~TTurn();
        TTurn(const TTurn&) = delete;
        TTurn& operator=(const TTurn&) = delete;
        std::shared_ptr<TRequestQueue> Queue;
        bool Passed = false;  // answered
    };

    TBluezManager& FManager;
    const TText FIdentifierText;
};

}  // namespace pelorin::platform::bluez
