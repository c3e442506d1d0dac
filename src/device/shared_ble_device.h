// TSharedBLEdevice: the library's object for one discovered device, and the
// device handle the host holds.
//
// Threads: exports arrive on host threads; DoServicesDiscovered on the
// connecting thread inside Connect; DoConnect, DoDisconnect and the value,
// write and descriptor events on platform threads. Slots and flags are atomics, loaded once
// by a handler. The service table is replaced under a writer lock and read
// (GUIDsToPair) under a reader lock; no lock is held while a host callback
// runs, and after calling a host callback a handler never touches the object
// again (the host may free the device's manager inside the callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "abi/failure_note.h"
#include "device/service_table.h"
#include "pelorin64.h"
#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"

struct TSharedBLEdevice;

namespace pelorin {
namespace test {
struct TDeviceTestApi;
}  // namespace test

// Makes a device object around `device`, on the thread of the platform event
// that reported the device (an advertisement, or a run's end): attaches its
// seven handlers to the platform device's events (replacing those of any
// earlier device object), holds the platform device for the object's whole
// life (shared_from_this), fills FRefToComp, FID, FRSSI (sign-extended) and
// FName (`name` through ToUEstring, or "<noname>" when `name` is empty), and
// lists the handle.
TSharedBLEdevice* WrapPlatformDevice(platform::TBluetoothLEDevice& device, void* ref_to_comp, uint64_t id,
                                     int32_t rssi, std::u16string_view name);
}  // namespace pelorin

struct TSharedBLEdevice {
   public:
    TSharedBLEdevice(const TSharedBLEdevice&) = delete;
    TSharedBLEdevice& operator=(const TSharedBLEdevice&) = delete;

    // On the caller's thread: unlists the handle, detaches the platform
    // events (waiting for calls into this object running on other threads,
    // never for one on the calling thread), asks the platform to disconnect,
    // and releases the service table, the hold on the platform device and the
    // object. The object is released
    // even when the platform's Disconnect raises; that error then passes on
    // to the caller. Null: does nothing.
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
    // A write of the given type; raises std::invalid_argument when the
    // characteristic lacks the property for it.
    void Write(uint16_t serv_char, const uint8_t* data, uint64_t count,
               pelorin::platform::TBluetoothWriteType type);
    // The link's ATT MTU: 0 while not connected, 23 while the platform does
    // not know it.
    uint64_t MTU() const;
    void Subscribe(uint16_t serv_char);
    void Unsubscribe(uint16_t serv_char);

    // Descriptors by ServChar and position (descriptor_requests.cpp). The
    // array of the characteristic's descriptors, kept in the service table
    // (fetched from the platform the first time, while connected); null for
    // none. ReadDescriptor and WriteDescriptor: a count of 0 does nothing;
    // else they raise for 0xFFFF, positions beyond the lists, an index
    // beyond the descriptors, while not connected, for the configuration
    // descriptor (a write), a null `data` and more than 512 bytes, and pass
    // on what the platform raises.
    TDescriptorsList GetDescriptors(uint16_t serv_char);
    void ReadDescriptor(uint16_t serv_char, uint64_t index);
    void WriteDescriptor(uint16_t serv_char, uint64_t index, const uint8_t* data, uint64_t count);

    // The host's callbacks, set by the BLEdevice_AssignOn... exports; null
    // switches one off. Any thread; a handler loads its slot once.
    void AssignOnConnect(TUEOnDeviceConnect cb) { FUEOnDeviceConnect.store(cb); }
    void AssignOnDisconnect(TUEOnDeviceDisconnect cb) { FUEOnDeviceDisconnect.store(cb); }
    void AssignOnServicesDiscovered(TUEOnServicesDiscovered cb) { FUEOnServicesDiscovered.store(cb); }
    void AssignOnSubscribe(TUEOnSubscribe cb) { FUEOnSubscribe.store(cb); }
    void AssignOnUnsubscribe(TUEOnUnsubscribe cb) { FUEOnUnsubscribe.store(cb); }
    void AssignOnNotify(TUEOnNotify cb) { FUEOnNotify.store(cb); }
    void AssignOnRead(TUEOnRead cb) { FUEOnRead.store(cb); }
    void AssignOnWrite(TUEOnWrite cb) { FUEOnWrite.store(cb); }
    void AssignOnDescriptorRead(TUEOnDescriptorRead cb) { FUEOnDescriptorRead.store(cb); }
    void AssignOnDescriptorWrite(TUEOnDescriptorWrite cb) { FUEOnDescriptorWrite.store(cb); }

    // BLEdevice_GetLastFailure: the last failure of a connect, read, write or
    // subscription; false when there was none. Any thread.
    bool LastFailure(TUE_failure_rec& out) const { return FFailure.CopyTo(out); }

    // The device record (DevRef, ID, RSSI, name); valid and unchanged as long
    // as the object.
    PUE_dev_rec PUErec() { return &FUE_dev_rec; }
    uint64_t ID() const { return FID; }

   private:
    friend TSharedBLEdevice* pelorin::WrapPlatformDevice(pelorin::platform::TBluetoothLEDevice&, void*,
                                                         uint64_t, int32_t, std::u16string_view);
    friend struct pelorin::test::TDeviceTestApi;
    TSharedBLEdevice() = default;
    ~TSharedBLEdevice() = default;

    // UUID pair to ServChar: the first service entry with `sguid` that holds
    // `cguid`, its first such characteristic; 0xFFFF when there is none.
    uint16_t GUIDsToPair(const TGUID& sguid, const TGUID& cguid) const;
    void ClearServicesList();

    // The platform characteristic that `serv_char` names in the platform's
    // current lists; raises std::out_of_range beyond them.
    std::shared_ptr<pelorin::platform::TBluetoothGattCharacteristic> FindCharacteristic(
        uint16_t serv_char) const;
    uint16_t ServCharOf(const pelorin::platform::TBluetoothGattCharacteristic& characteristic) const;
    // The checks and the copy of a write, then the platform's write: of the
    // characteristic's own type, or of `type`.
    void WriteValue(uint16_t serv_char, const uint8_t* data, uint64_t count,
                    const pelorin::platform::TBluetoothWriteType* type);
    void SendValue(uint16_t serv_char, const uint8_t* data, uint64_t count,
                   const pelorin::platform::TBluetoothWriteType* type);
    // The configuration write of Subscribe and Unsubscribe; a refusal is
    // noted as a failure.
    bool Configure(uint16_t serv_char, bool enable);
    // The platform descriptor at `index` of the characteristic `serv_char`
    // names (fetching the list, which needs the link up); raises
    // std::out_of_range beyond the lists and while not connected.
    std::shared_ptr<pelorin::platform::TBluetoothGattDescriptor> FindDescriptor(uint16_t serv_char,
                                                                                uint64_t index) const;
    // Runs `operation`; what it raises is noted as the failure of `kind`
    // (PELORIN_FAILED_...) and passes on.
    template <class TOperation>
    void Noting(uint64_t kind, TOperation&& operation) {
        try {
            operation();
        } catch (...) {
            FFailure.Note(kind, pelorin::ReasonOfCurrentException());
            throw;
        }
    }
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
    void DoDescriptorRead(pelorin::platform::TBluetoothLEDevice& sender,
                          pelorin::platform::TBluetoothGattDescriptor& descriptor,
                          pelorin::platform::TBluetoothGattStatus status);
    void DoDescriptorWrite(pelorin::platform::TBluetoothLEDevice& sender,
                           pelorin::platform::TBluetoothGattDescriptor& descriptor,
                           pelorin::platform::TBluetoothGattStatus status);

    // The platform device, held from the wrapping to Free so that the back
    // end keeps it however long the device has not advertised, and what
    // WrapPlatformDevice fills once; the flags are atomics, stored and loaded
    // on any thread.
    std::shared_ptr<pelorin::platform::TBluetoothLEDevice> FRealDevRef;
    std::atomic<bool> FOverrideConnected{false};
    std::atomic<bool> FServicesDiscovered{false};
    std::atomic<bool> FForcedRead{false};
    std::atomic<void*> FUEdevref{nullptr};
    pelorin::TLastFailure FFailure;
    void* FRefToComp = nullptr;
    uint64_t FID = 0;
    int64_t FRSSI = 0;
    TUEstring FName = {};
    TUE_dev_rec FUE_dev_rec = {};
    // The service table, shared: a services-discovered callback holds the
    // table it was handed until it returns, even when another thread's
    // connection replaces it meanwhile. Null while empty.
    mutable pelorin::TSharedMutex FServicesLock;
    std::shared_ptr<const pelorin::TServiceTable> FServicesList GUARDED_BY(FServicesLock);

    // The host's callback slots.
    std::atomic<TUEOnDeviceConnect> FUEOnDeviceConnect{nullptr};
    std::atomic<TUEOnDeviceDisconnect> FUEOnDeviceDisconnect{nullptr};
    std::atomic<TUEOnServicesDiscovered> FUEOnServicesDiscovered{nullptr};
    std::atomic<TUEOnSubscribe> FUEOnSubscribe{nullptr};
    std::atomic<TUEOnUnsubscribe> FUEOnUnsubscribe{nullptr};
    std::atomic<TUEOnNotify> FUEOnNotify{nullptr};
    std::atomic<TUEOnRead> FUEOnRead{nullptr};
    std::atomic<TUEOnWrite> FUEOnWrite{nullptr};
    std::atomic<TUEOnDescriptorRead> FUEOnDescriptorRead{nullptr};
    std::atomic<TUEOnDescriptorWrite> FUEOnDescriptorWrite{nullptr};
};
