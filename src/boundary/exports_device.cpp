// The device family of exports.
#include "boundary/export_frame.h"
#include "device/shared_ble_device.h"
#include "pelorin64.h"

using pelorin::Guarded;
using pelorin::Unguarded;

namespace {

// Stores one callback pointer in the device's atomic slot that `slot` names. TCallback is deduced
// from both the slot and the callback, so pairing a slot with a callback of another type does not
// compile. A thread that loads the slot meanwhile gets the old pointer or the new one, never a
// mix. The caller is not told when the handle is not live, since these exports return nothing.
template <class TCallback>
void AssignSlot(TSharedBLEdevice* device, std::atomic<TCallback> TSharedBLEdevice::*slot,
                TCallback callback) {
    Unguarded(device, [&](TSharedBLEdevice& d) { (d.*slot).store(callback); });
}

}  // namespace

extern "C" {

void PELORIN_CALL BLEdevice_AssignOnConnect(TSharedBLEdevice* device, TUEOnDeviceConnect cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnDeviceConnect, cb);
}

void PELORIN_CALL BLEdevice_AssignOnDisconnect(TSharedBLEdevice* device, TUEOnDeviceDisconnect cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnDeviceDisconnect, cb);
}

void PELORIN_CALL BLEdevice_AssignOnServicesDiscovered(TSharedBLEdevice* device, TUEOnServicesDiscovered cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnServicesDiscovered, cb);
}

void PELORIN_CALL BLEdevice_AssignOnRead(TSharedBLEdevice* device, TUEOnRead cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnRead, cb);
}

void PELORIN_CALL BLEdevice_AssignOnNotify(TSharedBLEdevice* device, TUEOnNotify cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnNotify, cb);
}

void PELORIN_CALL BLEdevice_AssignOnWrite(TSharedBLEdevice* device, TUEOnWrite cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnWrite, cb);
}

void PELORIN_CALL BLEdevice_AssignOnSubscribe(TSharedBLEdevice* device, TUEOnSubscribe cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnSubscribe, cb);
}

void PELORIN_CALL BLEdevice_AssignOnUnsubscribe(TSharedBLEdevice* device, TUEOnUnsubscribe cb) {
    AssignSlot(device, &TSharedBLEdevice::FUEOnUnsubscribe, cb);
}

// The 1 means that Connect returned without raising; a 0 does not tell a dead handle from a
// failure. Capturing by reference is sound because Guarded runs the lambda before it returns.
uint64_t PELORIN_CALL BLEdevice_Connect(TSharedBLEdevice* device, void* devref) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Connect(devref); });
}

uint64_t PELORIN_CALL BLEdevice_Disconnect(TSharedBLEdevice* device) {
    return Guarded(device, [](TSharedBLEdevice& d) { d.Disconnect(); });
}

// Does not use Guarded, whose 1 would only say that the call did not raise and would lose the
// answer. The && binds tighter than ?:, so a handle that is not live gives 0 before it is
// dereferenced.
uint64_t PELORIN_CALL BLEdevice_IsConnected(TSharedBLEdevice* device) {
    return pelorin::IsLiveHandle(device) && device->IsConnected() ? 1 : 0;
}

uint64_t PELORIN_CALL BLEdevice_Read(TSharedBLEdevice* device, uint16_t ServChar) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Read(ServChar); });
}

// `data` and `count` go to Write as given, so a null or empty buffer is Write's to judge; anything
// it raises becomes 0.
uint64_t PELORIN_CALL BLEdevice_Write(TSharedBLEdevice* device, uint16_t ServChar, const uint8_t* data,
                                      uint64_t count) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Write(ServChar, data, count); });
}

uint64_t PELORIN_CALL BLEdevice_Subscribe(TSharedBLEdevice* device, uint16_t ServChar) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Subscribe(ServChar); });
}

uint64_t PELORIN_CALL BLEdevice_Unsubscribe(TSharedBLEdevice* device, uint16_t ServChar) {
    return Guarded(device, [&](TSharedBLEdevice& d) { d.Unsubscribe(ServChar); });
}

}  // extern "C"
