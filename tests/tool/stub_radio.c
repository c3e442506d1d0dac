/*
 * A library with the 22 functions and none of the virtual radio's control
 * functions, standing in for a real-radio build: its radio finds nothing.
 * The tool must run against it without a demo world.
 */
#include "pelorin64.h"

/* Only the address matters: it gives callers a non-null handle, and the value is not read. */
static int manager_token;
/* One slot serves the whole library, not one per manager. It keeps its callback after
   BLEmanager_free, until the next assignment. */
static TUEOnDiscoveryEnd end_callback;

/* Each call returns the same non-null handle, so a host's check for a missing adapter passes. */
TPelorin* PELORIN_CALL BLEmanager_create(void) {
    return (TPelorin*)&manager_token;
}
void PELORIN_CALL BLEmanager_free(TPelorin* m) {
    (void)m;
}
/* The callback can be dropped, since no run here reports a device. */
void PELORIN_CALL BLEmanager_AssignOnNewDeviceFound(TPelorin* m, TUEOnNewDiscoveredDevice cb) {
    (void)m, (void)cb;
}
void PELORIN_CALL BLEmanager_AssignOnDiscoveryEnd(TPelorin* m, TUEOnDiscoveryEnd cb) {
    (void)m;
    end_callback = cb;
}
/* Every run ends at once without a device. */
static uint64_t start(void* ref) {
    /* The end callback runs on the caller's thread before the start call returns, so a caller must
       not hold a lock that the callback takes. The list is null with count 0. Without a ref or a
       callback the run ends silently, yet the result is still 1. */
    if (ref && end_callback) end_callback(ref, NULL, 0);
    return 1;
}
uint64_t PELORIN_CALL BLEmanager_StartDiscoveryLive(TPelorin* m, void* ref, uint32_t t, const uint16_t* f) {
    (void)m, (void)t, (void)f;
    return start(ref);
}
uint64_t PELORIN_CALL BLEmanager_StartDiscoveryInBackground(TPelorin* m, void* ref, uint32_t t,
                                                            const uint16_t* f) {
    (void)m, (void)t, (void)f;
    return start(ref);
}
uint64_t PELORIN_CALL BLEmanager_StopDiscovery(TPelorin* m) {
    /* There is no run left to stop, so the result only tells whether a manager was passed. */
    return m != NULL;
}

/* No run hands out a device, so the device functions ignore their handle: the setters discard the
   callback. */
void PELORIN_CALL BLEdevice_AssignOnConnect(TSharedBLEdevice* d, TUEOnDeviceConnect cb) {
    (void)d, (void)cb;
}
void PELORIN_CALL BLEdevice_AssignOnDisconnect(TSharedBLEdevice* d, TUEOnDeviceDisconnect cb) {
    (void)d, (void)cb;
}
void PELORIN_CALL BLEdevice_AssignOnServicesDiscovered(TSharedBLEdevice* d, TUEOnServicesDiscovered cb) {
    (void)d, (void)cb;
}
void PELORIN_CALL BLEdevice_AssignOnRead(TSharedBLEdevice* d, TUEOnRead cb) {
    (void)d, (void)cb;
}
void PELORIN_CALL BLEdevice_AssignOnNotify(TSharedBLEdevice* d, TUEOnNotify cb) {
    (void)d, (void)cb;
}
void PELORIN_CALL BLEdevice_AssignOnWrite(TSharedBLEdevice* d, TUEOnWrite cb) {
    (void)d, (void)cb;
}
void PELORIN_CALL BLEdevice_AssignOnSubscribe(TSharedBLEdevice* d, TUEOnSubscribe cb) {
    (void)d, (void)cb;
}
void PELORIN_CALL BLEdevice_AssignOnUnsubscribe(TSharedBLEdevice* d, TUEOnUnsubscribe cb) {
    (void)d, (void)cb;
}
/* The comma expression evaluates the unused parameters as void and yields its last operand, 0, the
   opposite of the 1 that a host takes for success. No callback follows, here or in the calls
   below. */
uint64_t PELORIN_CALL BLEdevice_Connect(TSharedBLEdevice* d, void* r) {
    return (void)d, (void)r, 0;
}
uint64_t PELORIN_CALL BLEdevice_Disconnect(TSharedBLEdevice* d) {
    return (void)d, 0;
}
uint64_t PELORIN_CALL BLEdevice_IsConnected(TSharedBLEdevice* d) {
    return (void)d, 0;
}
uint64_t PELORIN_CALL BLEdevice_Read(TSharedBLEdevice* d, uint16_t sc) {
    return (void)d, (void)sc, 0;
}
uint64_t PELORIN_CALL BLEdevice_Write(TSharedBLEdevice* d, uint16_t sc, const uint8_t* p, uint64_t n) {
    return (void)d, (void)sc, (void)p, (void)n, 0;
}
uint64_t PELORIN_CALL BLEdevice_Subscribe(TSharedBLEdevice* d, uint16_t sc) {
    return (void)d, (void)sc, 0;
}
uint64_t PELORIN_CALL BLEdevice_Unsubscribe(TSharedBLEdevice* d, uint16_t sc) {
    return (void)d, (void)sc, 0;
}
