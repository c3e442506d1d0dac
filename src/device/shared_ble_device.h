// TSharedBLEdevice: the library's object for one discovered device, and the
// device handle the host holds.
//
// Threads: exports arrive on host threads; DoServicesDiscovered on the
// connecting thread inside Connect; DoConnect, DoDisconnect and the value and
// write events on platform threads. Slots and flags are atomics, loaded once
// by a handler. The service table is replaced under a writer lock and read
// (GUIDsToPair) under a reader lock; no lock is held while a host callback
// runs, and after calling a host callback a handler never touches the object
// again (the host may free the device's manager inside the callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "device/service_table.h"
#include "pelorin64.h"
#include "platform/bluetooth_le.h"

struct TSharedBLEdevice;

namespace pelorin {
// The manager's wrapping step: makes a device object around `device`, which
// it holds (shared_from_this) for its whole life, attaches its five handlers
// to the platform device's events (replacing those of any earlier device
// object), and fills FRefToComp, FID, FRSSI (sign-extended) and FName (`name`
// through ToUEstring, or "<noname>" when `name` is empty). Called inside an
// event that handed `device` over, or by a holder of it.
TSharedBLEdevice* WrapPlatformDevice(platform::TBluetoothLEDevice& device, void* ref_to_comp, uint64_t id,
                                     int32_t rssi, std::u16string_view name);
}  // namespace pelorin

struct TSharedBLEdevice {
   public:
    TSharedBLEdevice(const TSharedBLEdevice&) = delete;
    TSharedBLEdevice& operator=(const TSharedBLEdevice&) = delete;

    // Destroy, then release: detaches the platform events first (waiting for
    // calls into this object running on other threads, never for one on the
    // calling thread), asks the platform to disconnect, releases the service
    // table, the hold on the platform device and the object. The object is
    // released even when the platform's Disconnect raises; that error then
    // passes on to the caller. Null: does nothing.
    static void Free(TSharedBLEdevice* device);

    // Stores `devref` (always, first), then runs the platform's service
    // discovery on this thread; the table and the services-discovered
    // callback come from DoServicesDiscovered before this returns.
    void Connect(void* devref);
    // Asks the platform to close the link; changes no state.
    void Disconnect();
    bool IsConnected() const { return FOverrideConnected.load(); }

    // Characteristic requests by ServChar. 0xFFFF does nothing. A position
    // beyond the platform's current lists raises std::out_of_range.
    void Read(uint16_t serv_char);
    void Write(uint16_t serv_char, const uint8_t* data, uint64_t count);
    void Subscribe(uint16_t serv_char);
    void Unsubscribe(uint16_t serv_char);

    // UUID pair to ServChar: the first service entry with `sguid` that holds
    // `cguid`, its first such characteristic; 0xFFFF when there is none.
    uint16_t GUIDsToPair(const TGUID& sguid, const TGUID& cguid) const;
    void ClearServicesList();

    // The device record (DevRef, ID, RSSI, name); valid and unchanged as long
    // as the object.
    PUE_dev_rec PUErec() { return &FUE_dev_rec; }
    // The service table, null while empty. Valid until the next rebuild or
    // the object's end.
    TServicesList ServicesList() const;
    uint64_t ID() const { return FID; }
    void* RefToComp() const { return FRefToComp; }
    // State that no export reports directly.
    bool ServicesDiscovered() const { return FServicesDiscovered.load(); }
    bool ReadPending() const { return FForcedRead.load(); }

   private:
    friend TSharedBLEdevice* pelorin::WrapPlatformDevice(pelorin::platform::TBluetoothLEDevice&, void*,
                                                         uint64_t, int32_t, std::u16string_view);
    TSharedBLEdevice() = default;
    ~TSharedBLEdevice() = default;

    // The platform characteristic that `serv_char` names in the platform's
    // current lists; raises std::out_of_range beyond them.
    std::shared_ptr<pelorin::platform::TBluetoothGattCharacteristic> FindCharacteristic(
        uint16_t serv_char) const;
    uint16_t ServCharOf(const pelorin::platform::TBluetoothGattCharacteristic& characteristic) const;
    void Attach(pelorin::platform::TBluetoothLEDevice& device);
    void Detach(pelorin::platform::TBluetoothLEDevice& device);

    // Platform event handlers.
    void DoConnect(pelorin::platform::TBluetoothLEDevice& sender);
    void DoDisconnect(pelorin::platform::TBluetoothLEDevice& sender);
    void DoServicesDiscovered(pelorin::platform::TBluetoothLEDevice& sender,
                              const pelorin::platform::TBluetoothGattServiceList& services);
    void DoCharacteristicRead(pelorin::platform::TBluetoothLEDevice& sender,
                              pelorin::platform::TBluetoothGattCharacteristic& characteristic,
                              pelorin::platform::TBluetoothGattStatus status);
    void DoCharacteristicWrite(pelorin::platform::TBluetoothLEDevice& sender,
                               pelorin::platform::TBluetoothGattCharacteristic& characteristic,
                               pelorin::platform::TBluetoothGattStatus status);

    // Fields, in the device's declared order. The platform device is held
    // from the wrapping to Free, so that the back end keeps it however long
    // the device has not advertised.
    std::shared_ptr<pelorin::platform::TBluetoothLEDevice> FRealDevRef;
    std::atomic<bool> FOverrideConnected{false};
    std::atomic<bool> FServicesDiscovered{false};
    std::atomic<bool> FForcedRead{false};
    std::atomic<void*> FUEdevref{nullptr};
    void* FRefToComp = nullptr;
    uint64_t FID = 0;
    int64_t FRSSI = 0;
    TUEstring FName = {};
    TUE_dev_rec FUE_dev_rec = {};
    // The service table, shared: a services-discovered callback holds the
    // table it was handed until it returns, even when another thread's
    // connection replaces it meanwhile. Null while empty.
    mutable std::shared_mutex FServicesLock;  // guards FServicesList
    std::shared_ptr<const pelorin::TServiceTable> FServicesList;

   public:
    // Host callback slots (filled by the BLEdevice_AssignOn... exports).
    std::atomic<TUEOnDeviceConnect> FUEOnDeviceConnect{nullptr};
    std::atomic<TUEOnDeviceDisconnect> FUEOnDeviceDisconnect{nullptr};
    std::atomic<TUEOnServicesDiscovered> FUEOnServicesDiscovered{nullptr};
    std::atomic<TUEOnSubscribe> FUEOnSubscribe{nullptr};
    std::atomic<TUEOnUnsubscribe> FUEOnUnsubscribe{nullptr};
    std::atomic<TUEOnNotify> FUEOnNotify{nullptr};
    std::atomic<TUEOnRead> FUEOnRead{nullptr};
    std::atomic<TUEOnWrite> FUEOnWrite{nullptr};
};
