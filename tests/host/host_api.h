/*
 * Every function of pelorin64.h and pelorin64_sim.h, resolved by name from
 * the library loaded at run time, with the types of the headers. A library
 * over a real radio exports only the host header's functions: the control
 * functions of the virtual radio are then all null.
 */
#ifndef PELORIN_HOST_API_H
#define PELORIN_HOST_API_H

#include "host_shim.h"
#include "pelorin64_sim.h"

/* Holds function pointers and nothing else: host_api.c divides its size by that of one pointer to
   count the members. A new function needs a member here and an ENTRY at the same place there, or
   the size check stops the build. */
typedef struct THostApi {
    /* manager */
    TPelorin*(PELORIN_CALL* BLEmanager_create)(void);
    /* HostApiLoad copies raw addresses into these members, so the compiler cannot compare a type
       here with the real export. A wrong parameter or a missing PELORIN_CALL would show up just at
       run time. */
    void(PELORIN_CALL* BLEmanager_free)(TPelorin*);
    void(PELORIN_CALL* BLEmanager_AssignOnNewDeviceFound)(TPelorin*, TUEOnNewDiscoveredDevice);
    void(PELORIN_CALL* BLEmanager_AssignOnDiscoveryEnd)(TPelorin*, TUEOnDiscoveryEnd);
    /* The Boolean answer is declared as uint64_t on purpose: a narrower type would drop the upper
       bits, and the frame cases could not see that they are 0. */
    uint64_t(PELORIN_CALL* BLEmanager_StartDiscoveryLive)(TPelorin*, void*, uint32_t, const uint16_t*);
    uint64_t(PELORIN_CALL* BLEmanager_StartDiscoveryInBackground)(TPelorin*, void*, uint32_t,
                                                                  const uint16_t*);
    uint64_t(PELORIN_CALL* BLEmanager_StopDiscovery)(TPelorin*);
    /* device */
    void(PELORIN_CALL* BLEdevice_AssignOnConnect)(TSharedBLEdevice*, TUEOnDeviceConnect);
    /* Device functions take a TSharedBLEdevice* where manager functions take a TPelorin*, so the
       compiler can tell a mixed-up handle, except for NULL, which fits both. */
    void(PELORIN_CALL* BLEdevice_AssignOnDisconnect)(TSharedBLEdevice*, TUEOnDeviceDisconnect);
    void(PELORIN_CALL* BLEdevice_AssignOnServicesDiscovered)(TSharedBLEdevice*, TUEOnServicesDiscovered);
    void(PELORIN_CALL* BLEdevice_AssignOnRead)(TSharedBLEdevice*, TUEOnRead);
    void(PELORIN_CALL* BLEdevice_AssignOnNotify)(TSharedBLEdevice*, TUEOnNotify);
    void(PELORIN_CALL* BLEdevice_AssignOnWrite)(TSharedBLEdevice*, TUEOnWrite);
    void(PELORIN_CALL* BLEdevice_AssignOnSubscribe)(TSharedBLEdevice*, TUEOnSubscribe);
    void(PELORIN_CALL* BLEdevice_AssignOnUnsubscribe)(TSharedBLEdevice*, TUEOnUnsubscribe);
    uint64_t(PELORIN_CALL* BLEdevice_Connect)(TSharedBLEdevice*, void*);
    uint64_t(PELORIN_CALL* BLEdevice_Disconnect)(TSharedBLEdevice*);
    uint64_t(PELORIN_CALL* BLEdevice_IsConnected)(TSharedBLEdevice*);
    uint64_t(PELORIN_CALL* BLEdevice_Read)(TSharedBLEdevice*, uint16_t);
    /* The length is a separate 64-bit argument, so an empty write can still carry a valid pointer,
       as WriteEmpty in the frame cases does. */
    uint64_t(PELORIN_CALL* BLEdevice_Write)(TSharedBLEdevice*, uint16_t, const uint8_t*, uint64_t);
    uint64_t(PELORIN_CALL* BLEdevice_Subscribe)(TSharedBLEdevice*, uint16_t);
    uint64_t(PELORIN_CALL* BLEdevice_Unsubscribe)(TSharedBLEdevice*, uint16_t);
    /* extension exports */
    void(PELORIN_CALL* BLEmanager_AssignOnAdvertisement)(TPelorin*, TUEOnAdvertisement);
    /* The last argument counts TGUID entries, not bytes: the frame case passes one uuid with 1,
       not 16. */
    uint64_t(PELORIN_CALL* BLEmanager_SetServiceFilter)(TPelorin*, const TGUID*, uint64_t);
    uint64_t(PELORIN_CALL* BLEdevice_GetMTU)(TSharedBLEdevice*);
    /* Has the same parameters as BLEdevice_Write and BLEdevice_WriteWithResponse, so the compiler
       does not notice when one is called in place of another. */
    uint64_t(PELORIN_CALL* BLEdevice_WriteWithoutResponse)(TSharedBLEdevice*, uint16_t, const uint8_t*,
                                                           uint64_t);
    uint64_t(PELORIN_CALL* BLEdevice_WriteWithResponse)(TSharedBLEdevice*, uint16_t, const uint8_t*,
                                                        uint64_t);
    void(PELORIN_CALL* BLEdevice_AssignOnDescriptorRead)(TSharedBLEdevice*, TUEOnDescriptorRead);
    void(PELORIN_CALL* BLEdevice_AssignOnDescriptorWrite)(TSharedBLEdevice*, TUEOnDescriptorWrite);
    /* Returns a list and not a 64-bit Boolean; the value to test for is null. */
    TDescriptorsList(PELORIN_CALL* BLEdevice_GetDescriptors)(TSharedBLEdevice*, uint16_t);
    uint64_t(PELORIN_CALL* BLEdevice_ReadDescriptor)(TSharedBLEdevice*, uint16_t, uint64_t);
    /* The uint16_t comes first and the uint64_t second. Swapped arguments convert silently, and a
       large value is cut to 16 bits: 0x10002 would arrive as 2. */
    uint64_t(PELORIN_CALL* BLEdevice_WriteDescriptor)(TSharedBLEdevice*, uint16_t, uint64_t, const uint8_t*,
                                                      uint64_t);
    PUE_dev_rec(PELORIN_CALL* BLEmanager_DeviceFromAddress)(TPelorin*, uint64_t);
    uint64_t(PELORIN_CALL* BLEdevice_GetLastFailure)(TSharedBLEdevice*, PUE_failure_rec);
    /* Last of the required functions. A host function added below PelorinSim_Reset would be
       treated as optional, and its absence would be taken for a missing control function. */
    uint64_t(PELORIN_CALL* BLEmanager_GetLastFailure)(TPelorin*, PUE_failure_rec);
    /* virtual radio */
    void(PELORIN_CALL* PelorinSim_Reset)(void);
    /* Ask HostApiHasSim before calling this or another member of the group, as a call through a
       null pointer is undefined. */
    void(PELORIN_CALL* PelorinSim_LoadDemoWorld)(void);
    void(PELORIN_CALL* PelorinSim_SetAdapterPresent)(int);
    int(PELORIN_CALL* PelorinSim_PlatformExists)(void);
    int(PELORIN_CALL* PelorinSim_WaitIdle)(uint32_t);
    int(PELORIN_CALL* PelorinSim_AddPeripheral)(const char*, const char*, int32_t, uint32_t);
    int(PELORIN_CALL* PelorinSim_SetName)(int, const char*);
    /* Takes 16-bit units with a size where PelorinSim_SetName takes a plain string, so a caller
       can also pass a zero unit or half of a surrogate pair. */
    int(PELORIN_CALL* PelorinSim_SetNameUnits)(int, const uint16_t*, size_t);
    int(PELORIN_CALL* PelorinSim_SetRssi)(int, int32_t);
    int(PELORIN_CALL* PelorinSim_Advertise)(int);
    int(PELORIN_CALL* PelorinSim_AdvertiseBurst)(int, uint32_t);
    int(PELORIN_CALL* PelorinSim_SetAdvertising)(int, int);
    int(PELORIN_CALL* PelorinSim_AddService)(int, const char*);
    int(PELORIN_CALL* PelorinSim_AddCharacteristic)(int, int, const char*, uint32_t, int);
    int(PELORIN_CALL* PelorinSim_AddDescriptor)(int, int, int, const char*, const uint8_t*, size_t);
    /* The buffer is not const, unlike the one of PelorinSim_SetValue, so it has to be writable
       memory of the caller. */
    int(PELORIN_CALL* PelorinSim_GetDescriptorValue)(int, int, int, int, uint8_t*, size_t);
    int(PELORIN_CALL* PelorinSim_DescriptorWriteCount)(int, int, int, int);
    int(PELORIN_CALL* PelorinSim_SetValue)(int, int, int, const uint8_t*, size_t);
    /* Five int arguments in a row: the compiler cannot tell when two are swapped, so check their
       order against pelorin64_sim.h. */
    int(PELORIN_CALL* PelorinSim_SetEcho)(int, int, int, int, int);
    int(PELORIN_CALL* PelorinSim_Notify)(int, int, int, const uint8_t*, size_t);
    int(PELORIN_CALL* PelorinSim_NotifySequence)(int, int, int, uint32_t, uint32_t);
    int(PELORIN_CALL* PelorinSim_GetValue)(int, int, int, uint8_t*, size_t);
    int(PELORIN_CALL* PelorinSim_WriteCount)(int, int, int, int);
    int(PELORIN_CALL* PelorinSim_IsSubscribed)(int, int, int);
    int(PELORIN_CALL* PelorinSim_IsLinked)(int);
    int(PELORIN_CALL* PelorinSim_DropLink)(int);
    int(PELORIN_CALL* PelorinSim_RestoreLink)(int);
    /* As with PelorinSim_SetEcho, plain int arguments alone, whose order the compiler cannot
       check. */
    int(PELORIN_CALL* PelorinSim_InjectFault)(int, int, int, int);
    void(PELORIN_CALL* PelorinSim_ClearFaults)(void);
    int(PELORIN_CALL* PelorinSim_SetAdvertisementData)(int, const uint8_t*, size_t, int);
    /* Has no closing int, unlike PelorinSim_SetAdvertisementData and PelorinSim_AdvertiseData,
       which share one signature. */
    int(PELORIN_CALL* PelorinSim_SetScanResponse)(int, const uint8_t*, size_t);
    int(PELORIN_CALL* PelorinSim_AdvertiseData)(int, const uint8_t*, size_t, int);
    /* A member added after this one falls into the optional group, because the group runs from
       PelorinSim_Reset to the end of the struct. */
    int(PELORIN_CALL* PelorinSim_SetMTU)(int, uint32_t);
} THostApi;

/* The functions of the library loaded last by HostApiLoad. */
extern THostApi Api;

/* Loads the library and resolves every function into Api. Prints each name
 * that is missing; returns the library only when every host function was
 * found and the control functions are either all there or all absent. */
THostLibrary* HostApiLoad(const char* path);

/* 1 when the library loaded last exports the virtual radio's control
 * functions. */
int HostApiHasSim(void);

#endif
