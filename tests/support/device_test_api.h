// What tests read of a device object beyond what the exports report: the
// pending read, whether services were discovered, the service table it holds
// now, its manager's reference and its UUID-pair index. Any thread.
#pragma once

#include <cstdint>

#include "device/shared_ble_device.h"
#include "pelorin64.h"

namespace pelorin::test {

struct TDeviceTestApi {
    // A read was requested and no value has answered it yet.
    static bool ReadPending(const TSharedBLEdevice& device) { return device.FForcedRead.load(); }
    // Set by a service discovery that found services; cleared by a new
    // discovery, a disconnection or the object's end.
    static bool ServicesDiscovered(const TSharedBLEdevice& device) {
        return device.FServicesDiscovered.load();
    }
    // The service table, null while empty; valid until the next rebuild or
    // the object's end.
    static TServicesList ServicesList(const TSharedBLEdevice& device) {
        TSharedLock lock(device.FServicesLock);
        return device.FServicesList != nullptr ? device.FServicesList->Data() : nullptr;
    }
    static void* RefToComp(const TSharedBLEdevice& device) { return device.FRefToComp; }
    static uint16_t GUIDsToPair(const TSharedBLEdevice& device, const TGUID& sguid, const TGUID& cguid) {
        return device.GUIDsToPair(sguid, cguid);
    }
};

}  // namespace pelorin::test
