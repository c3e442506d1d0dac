/*
 * Fills the global table of function pointers through which the suite calls the library.
 * HostApiLoad walks a list of names and offsets, looks up each name and stores the pointer at its
 * offset in Api. The position of the first control function splits the list into required and
 * optional entries. A library that lacks a required function, or has just some of the control
 * functions, is unloaded and Api is cleared again. HostApiHasSim can therefore judge the whole
 * optional group by its first pointer.
 */
#include "host_api.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

THostApi Api;

/* Makes the exported name and the member offset from one word, so the two cannot drift apart; a
   name that is not a member of THostApi does not compile. */
#define ENTRY(name) \
    { #name, offsetof(THostApi, name) }

/* The host header's functions, then (from FirstSimFunction on) the virtual
 * radio's. */
static const struct {
    const char* name;
    size_t offset;
} Functions[] = {
    ENTRY(BLEmanager_create),
    ENTRY(BLEmanager_free),
    ENTRY(BLEmanager_AssignOnNewDeviceFound),
    ENTRY(BLEmanager_AssignOnDiscoveryEnd),
    ENTRY(BLEmanager_StartDiscoveryLive),
    ENTRY(BLEmanager_StartDiscoveryInBackground),
    ENTRY(BLEmanager_StopDiscovery),
    ENTRY(BLEdevice_AssignOnConnect),
    ENTRY(BLEdevice_AssignOnDisconnect),
    ENTRY(BLEdevice_AssignOnServicesDiscovered),
    ENTRY(BLEdevice_AssignOnRead),
    ENTRY(BLEdevice_AssignOnNotify),
    ENTRY(BLEdevice_AssignOnWrite),
    ENTRY(BLEdevice_AssignOnSubscribe),
    ENTRY(BLEdevice_AssignOnUnsubscribe),
    ENTRY(BLEdevice_Connect),
    ENTRY(BLEdevice_Disconnect),
    ENTRY(BLEdevice_IsConnected),
    ENTRY(BLEdevice_Read),
    ENTRY(BLEdevice_Write),
    ENTRY(BLEdevice_Subscribe),
    ENTRY(BLEdevice_Unsubscribe),
    ENTRY(BLEmanager_AssignOnAdvertisement),
    ENTRY(BLEmanager_SetServiceFilter),
    ENTRY(BLEdevice_GetMTU),
    ENTRY(BLEdevice_WriteWithoutResponse),
    ENTRY(BLEdevice_WriteWithResponse),
    ENTRY(BLEdevice_AssignOnDescriptorRead),
    ENTRY(BLEdevice_AssignOnDescriptorWrite),
    ENTRY(BLEdevice_GetDescriptors),
    ENTRY(BLEdevice_ReadDescriptor),
    ENTRY(BLEdevice_WriteDescriptor),
    ENTRY(BLEmanager_DeviceFromAddress),
    ENTRY(BLEdevice_GetLastFailure),
    ENTRY(BLEmanager_GetLastFailure),
    ENTRY(PelorinSim_Reset),
    ENTRY(PelorinSim_LoadDemoWorld),
    ENTRY(PelorinSim_SetAdapterPresent),
    ENTRY(PelorinSim_PlatformExists),
    ENTRY(PelorinSim_WaitIdle),
    ENTRY(PelorinSim_AddPeripheral),
    ENTRY(PelorinSim_SetName),
    ENTRY(PelorinSim_SetNameUnits),
    ENTRY(PelorinSim_SetRssi),
    ENTRY(PelorinSim_Advertise),
    ENTRY(PelorinSim_AdvertiseBurst),
    ENTRY(PelorinSim_SetAdvertising),
    ENTRY(PelorinSim_AddService),
    ENTRY(PelorinSim_AddCharacteristic),
    ENTRY(PelorinSim_AddDescriptor),
    ENTRY(PelorinSim_GetDescriptorValue),
    ENTRY(PelorinSim_DescriptorWriteCount),
    ENTRY(PelorinSim_SetValue),
    ENTRY(PelorinSim_SetEcho),
    ENTRY(PelorinSim_Notify),
    ENTRY(PelorinSim_NotifySequence),
    ENTRY(PelorinSim_GetValue),
    ENTRY(PelorinSim_WriteCount),
    ENTRY(PelorinSim_IsSubscribed),
    ENTRY(PelorinSim_IsLinked),
    ENTRY(PelorinSim_DropLink),
    ENTRY(PelorinSim_RestoreLink),
    ENTRY(PelorinSim_InjectFault),
    ENTRY(PelorinSim_ClearFaults),
    ENTRY(PelorinSim_SetAdvertisementData),
    ENTRY(PelorinSim_SetScanResponse),
    ENTRY(PelorinSim_AdvertiseData),
    ENTRY(PelorinSim_SetMTU),
};

/* Every member of THostApi is in the table once. */
typedef char host_api_table_complete
    [sizeof Functions / sizeof Functions[0] == sizeof(THostApi) / sizeof(THostFunction) ? 1 : -1];

enum { FunctionCount = sizeof Functions / sizeof Functions[0] };
/* Taken from the struct but used as an index into Functions, so both must keep the same order.
   With 8-byte pointers the offset is 280, and 280 / 8 = 35: entries 0 to 34 are required, 35 to 67
   are optional. */
static const size_t FirstSimFunction = offsetof(THostApi, PelorinSim_Reset) / sizeof(THostFunction);

int HostApiHasSim(void) {
    return Api.PelorinSim_Reset != NULL;
}

THostLibrary* HostApiLoad(const char* path) {
    THostLibrary* library = HostLoadLibrary(path);
    size_t i;
    int missing = 0, sim_found = 0;
    /* Comes before the null test, so a failed load does not leave pointers of an earlier library
       behind. */
    memset(&Api, 0, sizeof Api);
    if (library == NULL) {
        printf("  cannot load %s\n", path);
        return NULL;
    }
    for (i = 0; i < FunctionCount; ++i) {
        THostFunction fn = HostSymbol(library, Functions[i].name);
        if (fn == NULL && i < FirstSimFunction) {
            printf("  %s is not exported\n", Functions[i].name);
            ++missing;
        }
        if (fn != NULL && i >= FirstSimFunction) ++sim_found;
        /* Copies the bytes of the pointer because the members have different function types. A
           missing function is stored as null, which the second loop and HostApiHasSim rely on. */
        memcpy((char*)&Api + Functions[i].offset, &fn, sizeof fn);
    }
    /* A library exports either all of the control functions or none. */
    if (sim_found != 0 && sim_found != (int)(FunctionCount - FirstSimFunction)) {
        /* Reached with, say, 32 of the 33 control functions found: the absent one is named, and
           the load then counts as failed. */
        for (i = FirstSimFunction; i < FunctionCount; ++i) {
            THostFunction fn;
            memcpy(&fn, (char*)&Api + Functions[i].offset, sizeof fn);
            if (fn == NULL) printf("  %s is not exported\n", Functions[i].name);
        }
        ++missing;
    }
    if (missing != 0) {
        /* After unloading, the stored addresses no longer point to loaded code, so Api is cleared
           before the caller sees the failure. */
        HostUnloadLibrary(library);
        memset(&Api, 0, sizeof Api);
        return NULL;
    }
    return library;
}
