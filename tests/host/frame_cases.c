/*
 * The export frame seen from a host: with a null handle every Boolean export
 * answers 0 in the whole 64-bit result, and the functions without a result
 * do nothing.
 */
#include "frame_cases.h"

#include <stdio.h>

#include "host_api.h"
#include "host_check.h"

/* Set by HostRunFrameCases before the table runs, because the function of a THostCase takes no
   arguments and has to find its world here. */
static const THostWorld* World;
static const uint8_t Bytes[2] = {1, 2};
/* Passed both as the void* argument and as the const uint16_t* argument, so that the handle is the
   only null pointer in those calls. */
static uint16_t Filter[128];

/* Gives two of the assign exports a real callback, so that a null handle is also met together with
   a non-null function. */
static void PELORIN_CALL IgnoreRef(void* ref) {
    (void)ref;
}

/* Each reads the whole 64-bit result of one export called with a null
 * handle (and otherwise valid arguments). */
static uint64_t StartLive(void) {
    /* The pointer type in THostApi returns uint64_t, so no bits are cut off. A result of
       0x0000000100000000 has a zero low byte, yet it fails here. */
    return Api.BLEmanager_StartDiscoveryLive(NULL, Filter, 100, Filter);
}
static uint64_t StartBackground(void) {
    return Api.BLEmanager_StartDiscoveryInBackground(NULL, Filter, 100, Filter);
}
static uint64_t Stop(void) {
    return Api.BLEmanager_StopDiscovery(NULL);
}
static uint64_t Connect(void) {
    return Api.BLEdevice_Connect(NULL, Filter);
}
static uint64_t Disconnect(void) {
    return Api.BLEdevice_Disconnect(NULL);
}
static uint64_t IsConnected(void) {
    return Api.BLEdevice_IsConnected(NULL);
}
static uint64_t Read(void) {
    return Api.BLEdevice_Read(NULL, 0);
}
static uint64_t ReadNone(void) {
    /* The null handle has to decide the answer for the special ServChar value too, not just for an
       ordinary number such as 0. */
    return Api.BLEdevice_Read(NULL, PELORIN_SERVCHAR_NONE);
}
static uint64_t Write(void) {
    return Api.BLEdevice_Write(NULL, 0, Bytes, sizeof Bytes);
}
static uint64_t WriteEmpty(void) {
    /* The pointer stays valid and just the length is 0, so an empty write is tried apart from the
       two-byte one above. */
    return Api.BLEdevice_Write(NULL, 0, Bytes, 0);
}
static uint64_t Subscribe(void) {
    return Api.BLEdevice_Subscribe(NULL, 0);
}
static uint64_t Unsubscribe(void) {
    return Api.BLEdevice_Unsubscribe(NULL, 0);
}
static uint64_t SetServiceFilter(void) {
    /* The 16-bit service number 0x180D set into the Bluetooth base UUID,
       0000180D-0000-1000-8000-00805F9B34FB. The last eight bytes stand in the order in which they
       are written out. */
    static const TGUID uuid = {0x180D, 0, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    return Api.BLEmanager_SetServiceFilter(NULL, &uuid, 1);
}
static uint64_t GetMTU(void) {
    return Api.BLEdevice_GetMTU(NULL);
}
static uint64_t WriteWithoutResponse(void) {
    return Api.BLEdevice_WriteWithoutResponse(NULL, 0, Bytes, sizeof Bytes);
}
static uint64_t WriteWithResponse(void) {
    return Api.BLEdevice_WriteWithResponse(NULL, 0, Bytes, sizeof Bytes);
}
static uint64_t GetDescriptors(void) {
    /* This export returns a list, not a Boolean. The comparison maps null to 0 and anything else
       to 1, so it fits the same table; a failure therefore prints 1 and not the pointer. */
    return Api.BLEdevice_GetDescriptors(NULL, 0) != NULL ? 1 : 0;
}
static uint64_t ReadDescriptor(void) {
    return Api.BLEdevice_ReadDescriptor(NULL, 0, 0);
}
static uint64_t WriteDescriptor(void) {
    return Api.BLEdevice_WriteDescriptor(NULL, 0, 0, Bytes, sizeof Bytes);
}
static uint64_t WriteDescriptorEmpty(void) {
    return Api.BLEdevice_WriteDescriptor(NULL, 0, 0, Bytes, 0);
}

/* The name is what a failure prints. The loop takes its count from the size of the table, so a new
   wrapper needs just a row here to be run. */
static const struct {
    const char* name;
    uint64_t (*call)(void);
} NullHandleCalls[] = {
    {"StartDiscoveryLive", StartLive},
    {"StartDiscoveryInBackground", StartBackground},
    {"StopDiscovery", Stop},
    {"Connect", Connect},
    {"Disconnect", Disconnect},
    {"IsConnected", IsConnected},
    {"Read", Read},
    {"Read(ServChar none)", ReadNone},
    {"Write", Write},
    {"Write(no bytes)", WriteEmpty},
    {"Subscribe", Subscribe},
    {"Unsubscribe", Unsubscribe},
    {"SetServiceFilter", SetServiceFilter},
    {"GetMTU", GetMTU},
    {"WriteWithoutResponse", WriteWithoutResponse},
    {"WriteWithResponse", WriteWithResponse},
    {"GetDescriptors (null, not 0)", GetDescriptors},
    {"ReadDescriptor", ReadDescriptor},
    {"WriteDescriptor", WriteDescriptor},
    {"WriteDescriptor(no bytes)", WriteDescriptorEmpty},
};

/* CHECK marks the case as failed but does not leave it, so one run reports every export that
   answers wrongly. REQUIRE would stop at the first. */
static void NullHandlesAnswerZero(void) {
    size_t i;
    for (i = 0; i < sizeof NullHandleCalls / sizeof NullHandleCalls[0]; ++i) {
        const uint64_t result = NullHandleCalls[i].call();
        if (result != 0) {
            /* CHECK prints just the text of its condition, which is the same for every row; this
               line adds which export it was and the value it gave. */
            printf("  %s with a null handle returned 0x%016llx\n", NullHandleCalls[i].name,
                   (unsigned long long)result);
        }
        CHECK(result == 0);
    }
}

/* The functions without a result: a null handle does nothing and does not
 * fail (the process goes on), and no platform object is made by them. */
static void NullHandlesWithoutResultDoNothing(void) {
    Api.BLEmanager_free(NULL);
    Api.BLEmanager_AssignOnNewDeviceFound(NULL, NULL);
    Api.BLEmanager_AssignOnDiscoveryEnd(NULL, NULL);
    /* Here the callback is real and the handle null; the assign calls with two nulls cover the
       other combination. */
    Api.BLEdevice_AssignOnConnect(NULL, IgnoreRef);
    Api.BLEdevice_AssignOnDisconnect(NULL, IgnoreRef);
    Api.BLEdevice_AssignOnServicesDiscovered(NULL, NULL);
    Api.BLEdevice_AssignOnRead(NULL, NULL);
    Api.BLEdevice_AssignOnNotify(NULL, NULL);
    Api.BLEdevice_AssignOnWrite(NULL, NULL);
    Api.BLEdevice_AssignOnSubscribe(NULL, NULL);
    Api.BLEdevice_AssignOnUnsubscribe(NULL, NULL);
    Api.BLEmanager_AssignOnAdvertisement(NULL, NULL);
    Api.BLEdevice_AssignOnDescriptorRead(NULL, NULL);
    Api.BLEdevice_AssignOnDescriptorWrite(NULL, NULL);
    /* Stands last so that it looks at the platform after all the calls above; placed earlier, it
       would miss an object made by a later one. */
    CHECK_WORLD(World->platform_exists(), 0);
}

/* Run in this order. A case that makes a manager does not belong before the second one, which
   expects that no platform object exists yet. */
static const THostCase Cases[] = {
    {"frame: Boolean exports with a null handle return 0 in 64 bits", NullHandlesAnswerZero},
    {"frame: exports without a result ignore a null handle", NullHandlesWithoutResultDoNothing},
};

/* HostApiLoad must have succeeded before this, since the cases call straight through the pointers
   in Api without testing them. */
void HostRunFrameCases(const THostWorld* world) {
    size_t i;
    World = world;
    for (i = 0; i < sizeof Cases / sizeof Cases[0]; ++i) HostRunCase(Cases[i].name, Cases[i].run);
}
