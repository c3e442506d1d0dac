// The device family of exports.
#include "boundary/export_frame.h"
#include "device/shared_ble_device.h"
#include "pelorin64.h"

using pelorin::Guarded;
using pelorin::Unguarded;

extern "C" {

// The void result cannot tell the host that a dead handle was ignored or that the assignment
// raised; both look like success.
void PELORIN_CALL BLEdevice_AssignOnConnect(TSharedBLEdevice* device, TUEOnDeviceConnect cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnConnect(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnDisconnect(TSharedBLEdevice* device, TUEOnDeviceDisconnect cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnDisconnect(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnServicesDiscovered(TSharedBLEdevice* device, TUEOnServicesDiscovered cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnServicesDiscovered(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnRead(TSharedBLEdevice* device, TUEOnRead cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnRead(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnNotify(TSharedBLEdevice* device, TUEOnNotify cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnNotify(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnWrite(TSharedBLEdevice* device, TUEOnWrite cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnWrite(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnSubscribe(TSharedBLEdevice* device, TUEOnSubscribe cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnSubscribe(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnUnsubscribe(TSharedBLEdevice* device, TUEOnUnsubscribe cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnUnsubscribe(cb); });
}

// `devref` is handed on untouched. The lambda may capture by reference because Guarded runs it
// before returning.
uint64_t PELORIN_CALL BLEdevice_Connect(TSharedBLEdevice* device, void* devref) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Connect(devref); });
}

// A 0 covers both a handle that is not live and a Disconnect that raised; BLEdevice_GetLastFailure
// is the call that can give a reason.
uint64_t PELORIN_CALL BLEdevice_Disconnect(TSharedBLEdevice* device) {
    return Guarded(device, [](TSharedBLEdevice& d) { d.Disconnect(); });
}

// The && matters: the device is dereferenced only after the registry has confirmed the handle. A 0
// therefore means either not connected or not a live handle.
uint64_t PELORIN_CALL BLEdevice_IsConnected(TSharedBLEdevice* device) {
    return pelorin::IsLiveHandle(device) && device->IsConnected() ? 1 : 0;
}

// ServChar carries the service position in its high byte and the characteristic position in its
// low byte, as ServCharOf packs them: service 2, characteristic 3 is 0x0203. The 1 says only that
// Read returned without raising; values go to the callback set with BLEdevice_AssignOnRead.
uint64_t PELORIN_CALL BLEdevice_Read(TSharedBLEdevice* device, uint16_t ServChar) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Read(ServChar); });
}

// Names no write type, so the choice is left to TSharedBLEdevice::Write. The two exports further
// down fix it instead. `data` and `count` are passed on without a check here.
uint64_t PELORIN_CALL BLEdevice_Write(TSharedBLEdevice* device, uint16_t ServChar, const uint8_t* data,
                                      uint64_t count) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Write(ServChar, data, count); });
}

// A 1 means Subscribe returned without raising, not that the device has accepted the subscription.
uint64_t PELORIN_CALL BLEdevice_Subscribe(TSharedBLEdevice* device, uint16_t ServChar) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Subscribe(ServChar); });
}

uint64_t PELORIN_CALL BLEdevice_Unsubscribe(TSharedBLEdevice* device, uint16_t ServChar) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Unsubscribe(ServChar); });
}

// `mtu` keeps its 0 when the handle is not live or MTU raises, so the host can take 0 as "no
// answer".
uint64_t PELORIN_CALL BLEdevice_GetMTU(TSharedBLEdevice* device) {
    uint64_t mtu = 0;
    Unguarded(device, [&](TSharedBLEdevice& d) { mtu = d.MTU(); });
    return mtu;
}

// Same path as BLEdevice_Write, with the type forced to an unacknowledged write.
uint64_t PELORIN_CALL BLEdevice_WriteWithoutResponse(TSharedBLEdevice* device, uint16_t ServChar,
                                                     const uint8_t* data, uint64_t count) {
    return Guarded(device, [&](TSharedBLEdevice& d) {
        d.Write(ServChar, data, count, pelorin::platform::TBluetoothWriteType::WithoutResponse);
    });
}

// Forces the acknowledged type, where the device answers the write or rejects it with an ATT
// error.
uint64_t PELORIN_CALL BLEdevice_WriteWithResponse(TSharedBLEdevice* device, uint16_t ServChar,
                                                  const uint8_t* data, uint64_t count) {
    return Guarded(device, [&](TSharedBLEdevice& d) {
        d.Write(ServChar, data, count, pelorin::platform::TBluetoothWriteType::WithResponse);
    });
}

void PELORIN_CALL BLEdevice_AssignOnDescriptorRead(TSharedBLEdevice* device, TUEOnDescriptorRead cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnDescriptorRead(cb); });
}

void PELORIN_CALL BLEdevice_AssignOnDescriptorWrite(TSharedBLEdevice* device, TUEOnDescriptorWrite cb) {
    Unguarded(device, [cb](TSharedBLEdevice& d) { d.AssignOnDescriptorWrite(cb); });
}

// The list stays null when the handle is not live or GetDescriptors raises, so the host must test
// for null before reading an element.
TDescriptorsList PELORIN_CALL BLEdevice_GetDescriptors(TSharedBLEdevice* device, uint16_t ServChar) {
    TDescriptorsList list = nullptr;
    Unguarded(device, [&](TSharedBLEdevice& d) { list = d.GetDescriptors(ServChar); });
    return list;
}

// `index` goes on in its full 64 bits, with no range check at this level. A raise for a bad
// position would come back as 0.
uint64_t PELORIN_CALL BLEdevice_ReadDescriptor(TSharedBLEdevice* device, uint16_t ServChar, uint64_t index) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.ReadDescriptor(ServChar, index); });
}

uint64_t PELORIN_CALL BLEdevice_WriteDescriptor(TSharedBLEdevice* device, uint16_t ServChar, uint64_t index,
                                                const uint8_t* data, uint64_t count) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.WriteDescriptor(ServChar, index, data, count); });
}

// `reason` is tested before the lambda, which dereferences it to form a reference. A 0 stands for
// a null `reason`, a handle that is not live, a raise, or a false from LastFailure.
uint64_t PELORIN_CALL BLEdevice_GetLastFailure(TSharedBLEdevice* device, PUE_failure_rec reason) {
    if (reason == nullptr) return 0;
    uint64_t found = 0;
    Unguarded(device, [&](TSharedBLEdevice& d) { found = d.LastFailure(*reason) ? 1 : 0; });
    return found;
}

}  // extern "C"
