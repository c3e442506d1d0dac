// TSharedBLEdevice: the library's object for one discovered device, and the
// device handle the host holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string_view>

#include "boundary/host_array.h"
#include "pelorin64.h"
#include "platform/bluetooth_le.h"

struct TSharedBLEdevice;

namespace pelorin {
// The manager's wrapping step: makes a device object around `device`, attaches
// its five handlers to the platform device's events (replacing those of any
// earlier device object), and fills FRefToComp, FID, FRSSI (sign-extended) and
// FName (`name` through ToUEstring, or "<noname>" when `name` is empty).
TSharedBLEdevice* WrapPlatformDevice(platform::TBluetoothLEDevice& device, void* ref_to_comp, uint64_t id,
                                     int32_t rssi, std::u16string_view name);
}  // namespace pelorin

struct TSharedBLEdevice {
public:
    TSharedBLEdevice() = default;
    TSharedBLEdevice(const TSharedBLEdevice&) = delete;
    TSharedBLEdevice& operator=(const TSharedBLEdevice&) = delete;

    // Destroy, then release: detaches the platform events first (waiting for
    // calls into this object running on other threads), asks the platform to
    // disconnect, releases the service table and the object. The object is
    // released even when the platform's Disconnect raises; that error then
    // passes on to the caller.
    static void Free(TSharedBLEdevice* device);

    // Connection (the exports of the same names).
    void Connect(void* devref);
    void Disconnect();
    bool IsConnected() const;

    // Characteristic requests by ServChar.
    void Read(uint16_t serv_char);
    void Write(uint16_t serv_char, const uint8_t* data, uint64_t count);
    void Subscribe(uint16_t serv_char);
    void Unsubscribe(uint16_t serv_char);

    // UUID pair to ServChar: the first service entry with `sguid` that holds
    // `cguid`, its first such characteristic; 0xFFFF when there is none.
    uint16_t GUIDsToPair(const TGUID& sguid, const TGUID& cguid) const;
    void ClearServicesList();

    // The device record, refreshed from the object; valid as long as it.
    PUE_dev_rec PUErec();
    TServicesList ServicesList() const;
    uint64_t ID() const { return FID; }

    // Host callback slots.
    std::atomic<TUEOnDeviceConnect> FUEOnDeviceConnect{nullptr};
    std::atomic<TUEOnDeviceDisconnect> FUEOnDeviceDisconnect{nullptr};
    std::atomic<TUEOnServicesDiscovered> FUEOnServicesDiscovered{nullptr};
    std::atomic<TUEOnSubscribe> FUEOnSubscribe{nullptr};
    std::atomic<TUEOnUnsubscribe> FUEOnUnsubscribe{nullptr};
    std::atomic<TUEOnNotify> FUEOnNotify{nullptr};
    std::atomic<TUEOnRead> FUEOnRead{nullptr};
    std::atomic<TUEOnWrite> FUEOnWrite{nullptr};

private:
    friend TSharedBLEdevice* pelorin::WrapPlatformDevice(pelorin::platform::TBluetoothLEDevice&, void*, uint64_t,
                                                         int32_t, std::u16string_view);
    ~TSharedBLEdevice() = default;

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

    // Fields, in the order of the device's definition. (Layout and helpers
    // are the device module's to extend.)
    pelorin::platform::TBluetoothLEDevice* FRealDevRef = nullptr;
    std::atomic<bool> FOverrideConnected{false};
    std::atomic<bool> FServicesDiscovered{false};
    std::atomic<bool> FForcedRead{false};
    std::atomic<void*> FUEdevref{nullptr};
    void* FRefToComp = nullptr;
    uint64_t FID = 0;
    int64_t FRSSI = 0;
    TUEstring FName = {};
    TUE_dev_rec FUE_dev_rec = {};
};
