// The device object's life, its connection state and its service table.
#include "device/shared_ble_device.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "abi/handle_registry.h"
#include "abi/records.h"

using pelorin::platform::TBluetoothGattServiceList;
using pelorin::platform::TBluetoothLEDevice;

namespace pelorin {

TSharedBLEdevice* WrapPlatformDevice(TBluetoothLEDevice& device, void* ref_to_comp, uint64_t id, int32_t rssi,
                                     std::u16string_view name) {
    auto hold = device.shared_from_this();
    auto* d = new TSharedBLEdevice();
    d->FRealDevRef = std::move(hold);
    d->Attach(device);
    d->FRefToComp = ref_to_comp;
    d->FID = id;
    d->FRSSI = int64_t(rssi);
    ToUEstring(name.empty() ? std::u16string_view(u"<noname>") : name, d->FName);
    // The record never changes after this: filled once, here, so that a host
    // may read it from any thread while the manager hands it out again.
    d->FUE_dev_rec.DevRef = d;
    d->FUE_dev_rec.ID = d->FID;
    d->FUE_dev_rec.RSSI = d->FRSSI;
    std::copy(std::begin(d->FName), std::end(d->FName), std::begin(d->FUE_dev_rec.name));
    try {
        DeviceHandles().Add(d);  // the handle is live from here to Free
    } catch (...) {
        d->Detach(device);
        delete d;
        throw;
    }
    return d;
}

}  // namespace pelorin

void TSharedBLEdevice::Attach(TBluetoothLEDevice& device) {
    device.OnCharacteristicRead.Bind<&TSharedBLEdevice::DoCharacteristicRead>(this);
    device.OnCharacteristicWrite.Bind<&TSharedBLEdevice::DoCharacteristicWrite>(this);
    device.OnConnect.Bind<&TSharedBLEdevice::DoConnect>(this);
    device.OnDisconnect.Bind<&TSharedBLEdevice::DoDisconnect>(this);
    device.OnServicesDiscovered.Bind<&TSharedBLEdevice::DoServicesDiscovered>(this);
    device.OnDescriptorRead.Bind<&TSharedBLEdevice::DoDescriptorRead>(this);
    device.OnDescriptorWrite.Bind<&TSharedBLEdevice::DoDescriptorWrite>(this);
}

void TSharedBLEdevice::Detach(TBluetoothLEDevice& device) {
    device.OnCharacteristicRead.Detach(this);
    device.OnCharacteristicWrite.Detach(this);
    device.OnConnect.Detach(this);
    device.OnDisconnect.Detach(this);
    device.OnServicesDiscovered.Detach(this);
    device.OnDescriptorRead.Detach(this);
    device.OnDescriptorWrite.Detach(this);
}

void TSharedBLEdevice::Free(TSharedBLEdevice* device) {
    if (device == nullptr) return;
    // Unlisted first: from here on the exports refuse the handle.
    pelorin::DeviceHandles().Remove(device);
    std::exception_ptr failure;
    if (TBluetoothLEDevice* platform_device = device->FRealDevRef.get()) {
        // First, so that no event (the disconnection below included) reaches
        // the object from here on.
        device->Detach(*platform_device);
        try {
            platform_device->Disconnect();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    device->FServicesDiscovered.store(false);
    device->ClearServicesList();
    device->FRealDevRef = nullptr;
    delete device;
    if (failure) std::rethrow_exception(failure);
}

void TSharedBLEdevice::Connect(void* devref) {
    FUEdevref.store(devref);
    if (FRealDevRef != nullptr) Noting(PELORIN_FAILED_CONNECT, [&] { FRealDevRef->DiscoverServices(); });
}

void TSharedBLEdevice::Disconnect() {
    if (FRealDevRef != nullptr) FRealDevRef->Disconnect();
}

void TSharedBLEdevice::ClearServicesList() {
    FServicesDiscovered.store(false);
    std::shared_ptr<const pelorin::TServiceTable> old;
    {
        pelorin::TLock lock(FServicesLock);
        old = std::exchange(FServicesList, nullptr);
    }
    // `old` is released here, outside the lock.
}

uint16_t TSharedBLEdevice::GUIDsToPair(const TGUID& sguid, const TGUID& cguid) const {
    pelorin::TSharedLock lock(FServicesLock);
    return FServicesList != nullptr ? FServicesList->Find(sguid, cguid) : pelorin::ServCharNone;
}

void TSharedBLEdevice::DoConnect(TBluetoothLEDevice&) {
    FOverrideConnected.store(true);
    const TUEOnDeviceConnect callback = FUEOnDeviceConnect.load();
    if (callback == nullptr) return;
    void* const devref = FUEdevref.load();
    pelorin::platform::LeaveReceiver();
    callback(devref);
}

void TSharedBLEdevice::DoDisconnect(TBluetoothLEDevice&) {
    FOverrideConnected.store(false);
    // Before the callback, not after it: the host may free the device's
    // manager, and with it this object, inside the callback.
    FServicesDiscovered.store(false);
    const TUEOnDeviceDisconnect callback = FUEOnDeviceDisconnect.load();
    if (callback == nullptr) return;
    void* const devref = FUEdevref.load();
    pelorin::platform::LeaveReceiver();
    callback(devref);
}

void TSharedBLEdevice::DoServicesDiscovered(TBluetoothLEDevice&, const TBluetoothGattServiceList& services) {
    FServicesDiscovered.store(false);
    // The new table is built aside and swapped in under the writer lock: a
    // value event on another thread finds either the old table or the new
    // one, never a table in between, and does not wait while the platform
    // fetches characteristics. A failure part-way swaps in what was built.
    // The old table is released after the lock.
    auto fresh = std::make_shared<pelorin::TServiceTable>();
    std::exception_ptr failure;
    try {
        fresh->Build(services);
    } catch (...) {
        failure = std::current_exception();
    }
    // Held until the callback returns, even if another thread's connection
    // replaces the table meanwhile (a local, not a member: the host may free
    // this object inside the callback).
    const std::shared_ptr<const pelorin::TServiceTable> table = fresh;
    {
        std::shared_ptr<const pelorin::TServiceTable> old;
        pelorin::TLock lock(FServicesLock);
        old = std::exchange(FServicesList, std::move(fresh));
    }
    if (failure) std::rethrow_exception(failure);
    if (services.empty()) return;
    FServicesDiscovered.store(true);
    FOverrideConnected.store(true);
    const TUEOnServicesDiscovered callback = FUEOnServicesDiscovered.load();
    if (callback == nullptr) return;
    void* const devref = FUEdevref.load();
    pelorin::platform::LeaveReceiver();
    callback(devref, table->Data());
}
