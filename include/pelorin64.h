/*
 * Pelorin64: a flat C interface to Bluetooth Low Energy in the central role.
 *
 * A host holds two kinds of opaque handle: a manager (TPelorin*, from
 * BLEmanager_create) and devices (TSharedBLEdevice*, reported by a
 * manager's discovery runs). Every result and every event reaches the host
 * through the plain callbacks it registers on those handles. Each callback
 * hands back, as its first argument, the reference the host supplied: the
 * manager's `ref` when a discovery run starts, a device's `devref` when the
 * host connects it.
 *
 * Records have the fixed layout of 64-bit Windows (little-endian, pointers
 * 8 bytes, natural alignment, no gaps); every size and offset is checked at
 * compile time below.
 *
 * Results: functions documented as Boolean return exactly 1 (true) or 0
 * (false) in the whole 64-bit result. True means the operation ran to its
 * end, not that the device carried it out: the outcome of radio work arrives
 * through callbacks, a failure as a non-zero `gatstat`. False means a null
 * handle or a failure inside the operation. No function reports text or an
 * error code.
 *
 * Handles: a handle that is not live (null, freed, from a device list that
 * was cleared, or never handed out) is refused like a null handle: Boolean
 * functions answer false, the others do nothing. (Freeing a handle on one
 * thread while another thread calls with it remains the host's race.)
 *
 * Threads: callbacks run on the thread on which the radio raised the event
 * behind them (see each callback type). Any function may be called from any
 * thread, and from inside any callback. A callback must not let an
 * exception or a non-local jump leave it.
 *
 * Windows: Pelorin64.dll needs Windows 10 version 1703 (build 10.0.15063)
 * or later, whose Windows Runtime brought the BluetoothAdapter class it
 * starts from. On an older system it finds no adapter: BLEmanager_create
 * answers null, as on a machine without Bluetooth. Before version 1709
 * (10.0.16299) Windows gives no GATT session to read the link's MTU from:
 * BLEdevice_GetMTU then answers the default of 23.
 *
 * Compiles as C99 and as C++.
 */
#ifndef PELORIN64_H
#define PELORIN64_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#define PELORIN_CALL __cdecl
#else
#define PELORIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------- */

/* Fixed text: 128 UTF-16 code units (256 bytes), little-endian. The text runs
 * to the first zero unit. Text written by the library holds at most 63 units
 * and a zero (so the zero is at unit 63 at the latest); units after the zero
 * are unspecified. The cut counts code units: a surrogate pair that straddles
 * unit 63 keeps only its high half. Text read by the library (a filter) is a
 * whole 256-byte buffer; without a zero unit all 128 units count. */
typedef uint16_t TUEstring[128];

/* A 128-bit UUID in the layout of the Windows GUID structure. A standard
 * 16-bit Bluetooth UUID xxxx is 0000xxxx-0000-1000-8000-00805F9B34FB. */
typedef struct TGUID {
    uint32_t D1;
    uint16_t D2;
    uint16_t D3;
    uint8_t D4[8];
} TGUID;

/* Opaque handles. */
typedef struct TPelorin TPelorin;                 /* a manager */
typedef struct TSharedBLEdevice TSharedBLEdevice; /* a discovered device */

/* A discovered device, 280 bytes. */
typedef struct TUE_dev_rec {
    TSharedBLEdevice* DevRef; /* the handle for the BLEdevice_... functions */
    uint64_t ID;              /* the device address as a number; unique per manager */
    int64_t RSSI;             /* dBm when the device was found */
    TUEstring name;           /* the advertised name, or "<noname>" */
} TUE_dev_rec, *PUE_dev_rec;

/* Bits of TCharacteristicListItem.Descriptor (the characteristic's
 * properties). Note the order differs from the Bluetooth properties octet:
 * a readable, notifying characteristic has 0x14. Bits 8 to 63 are zero. */
#define PELORIN_PROP_BROADCAST 0x01u
#define PELORIN_PROP_EXTENDED_PROPS 0x02u
#define PELORIN_PROP_NOTIFY 0x04u
#define PELORIN_PROP_INDICATE 0x08u
#define PELORIN_PROP_READ 0x10u
#define PELORIN_PROP_WRITE 0x20u
#define PELORIN_PROP_WRITE_NO_RESPONSE 0x40u
#define PELORIN_PROP_SIGNED_WRITE 0x80u

/* One characteristic, 280 bytes. */
typedef struct TCharacteristicListItem {
    uint64_t Descriptor;          /* PELORIN_PROP_... bits */
    TUEstring CharacteristicName; /* the standard name, or empty */
    TGUID CharGUID;
} TCharacteristicListItem;

/* A library-owned array of characteristics: points to element 0, or is null
 * for none. The element count is at offset -8 (PelorinArrayCount). */
typedef TCharacteristicListItem* TCharacteristicsList;

/* One service, 280 bytes. */
typedef struct TServiceListItem {
    TUEstring ServiceName; /* the standard name, or "<noname service>" */
    TGUID servUUID;
    TCharacteristicsList Characteristics; /* null when the service has none */
} TServiceListItem;

/* A library-owned array of services (the device's service table): points to
 * element 0. The element count is at offset -8 (PelorinArrayCount). */
typedef TServiceListItem* TServicesList;

/* Arrays handed to the host by the library (service tables, characteristic
 * lists, the device array of a background run) carry a 16-byte header
 * before element 0: 4 bytes reserved, a 32-bit reference count (the
 * library's bookkeeping), and the 64-bit element count at offset -8. The host
 * never writes or frees them. This reads the count; null gives 0. */
static inline int64_t PelorinArrayCount(const void* element0) {
    int64_t n = 0;
    if (element0 != NULL) {
        memcpy(&n, (const unsigned char*)element0 - 8, sizeof n);
    }
    return n;
}

/* ServChar: names one characteristic of a device. High byte: the service's
 * position in the service table; low byte: the characteristic's position in
 * that service's list (both 0-based). 0xFFFF names nothing. A position above
 * 255 keeps only its low eight bits. */
#define PELORIN_SERVCHAR(service, characteristic) \
    ((uint16_t)((((unsigned)(service)&0xFFu) << 8) | ((unsigned)(characteristic)&0xFFu)))
#define PELORIN_SERVCHAR_NONE ((uint16_t)0xFFFFu)

/* gatstat: 0 for success; 255 for a generic failure; some stacks pass an
 * Attribute Protocol error code (2, 3, 5, 6, 7, 13, 15) as it stands. */

/* ---------------------------------------------------------------------------
 * Callback types. Records and arrays passed to a callback are read-only.
 * ------------------------------------------------------------------------- */

/* A live run met a new device whose name passes the filter. Runs on the
 * radio's advertisement thread. `d` is never null and stays valid, unchanged,
 * until the device handle dies (the manager's next discovery start, or
 * BLEmanager_free). */
typedef void(PELORIN_CALL* TUEOnNewDiscoveredDevice)(void* ref, PUE_dev_rec d);

/* A discovery run ended: by its time-out (on the radio's timer thread) or by
 * BLEmanager_StopDiscovery (inside that call). A live run passes d = NULL
 * and Count = 0. A background run passes its new devices: the first Count
 * elements of `d` are filled; `d` is valid only during the callback (copy
 * what you keep; the DevRef handles in it stay valid). `d` is null when the
 * radio saw no device at all. */
typedef void(PELORIN_CALL* TUEOnDiscoveryEnd)(void* ref, PUE_dev_rec d, uint64_t Count);

/* The radio reports the link up / down. Runs on the radio's connection
 * thread. */
typedef void(PELORIN_CALL* TUEOnDeviceConnect)(void* devref);
typedef void(PELORIN_CALL* TUEOnDeviceDisconnect)(void* devref);

/* The service table has been built (at least one service). Runs inside
 * BLEdevice_Connect. `sl` is valid until the device's next service discovery
 * reports its services, or until the device handle dies. */
typedef void(PELORIN_CALL* TUEOnServicesDiscovered)(void* devref, TServicesList sl);

/* A characteristic value: a notification or indication (TUEOnNotify) or the
 * answer to a read (TUEOnRead). Runs on a radio thread. `val` points to `cnt`
 * bytes (cnt >= 1) that stay valid only until the callback returns. */
typedef void(PELORIN_CALL* TUEOnNotify)(void* devref, uint16_t ServChar, uint8_t gatstat, const uint8_t* val,
                                        uint64_t cnt);
typedef void(PELORIN_CALL* TUEOnRead)(void* devref, uint16_t ServChar, uint8_t gatstat, const uint8_t* val,
                                      uint64_t cnt);

/* A write completed (on a radio thread); a subscription was answered
 * (gatstat 0 or 255) or an unsubscription succeeded (gatstat 0), both on the
 * calling thread inside the export. */
typedef void(PELORIN_CALL* TUEOnWrite)(void* devref, uint16_t ServChar, uint8_t gatstat);
typedef void(PELORIN_CALL* TUEOnSubscribe)(void* devref, uint16_t ServChar, uint8_t gatstat);
typedef void(PELORIN_CALL* TUEOnUnsubscribe)(void* devref, uint16_t ServChar, uint8_t gatstat);

/* ---------------------------------------------------------------------------
 * Manager functions
 * ------------------------------------------------------------------------- */

/* Makes a manager. Null when no Bluetooth adapter is present (nothing is left
 * behind). All managers of a process share one radio: only the manager that
 * started a discovery last receives discovery events. */
TPelorin* PELORIN_CALL BLEmanager_create(void);

/* Frees a manager and every device it found; ends its discovery run first
 * (when that run is the radio's current one), without an end callback; never
 * waits for or ends another manager's run. All of its device handles die.
 * Waits for the callbacks of the manager and its devices running on other
 * threads; may be called from inside them, and then does not wait for one
 * that is running in the host on another thread (it may be waiting for this
 * one). Null: does nothing. */
void PELORIN_CALL BLEmanager_free(TPelorin* manager);

/* Set (or, with null, switch off) the discovery callbacks. Null handle: does
 * nothing. May be called at any time, also during a run. */
void PELORIN_CALL BLEmanager_AssignOnNewDeviceFound(TPelorin* manager, TUEOnNewDiscoveredDevice cb);
void PELORIN_CALL BLEmanager_AssignOnDiscoveryEnd(TPelorin* manager, TUEOnDiscoveryEnd cb);

/* Starts a discovery run of `timeout_ms` milliseconds (0 ends it at once;
 * 0xFFFFFFFF runs until stopped). Frees the devices of this manager's
 * previous run first: their handles die. `filter` points to a 128-unit
 * TUEstring of comma-separated name fragments (blanks around them ignored);
 * a device passes when its name contains one of them (case-sensitive). An
 * empty or blank filter passes every device; so does a null pointer. The
 * filter buffer is copied during the call. `ref` is handed back to both
 * discovery callbacks; with a null `ref` no discovery callback is made.
 * Live: each new device is reported at once. In background: all new devices
 * are reported together when the run ends. Like BLEmanager_free, it waits
 * for callbacks of the previous run running on other threads, except for
 * those running in the host when it is called from inside a callback.
 * Boolean. */
uint64_t PELORIN_CALL BLEmanager_StartDiscoveryLive(TPelorin* manager, void* ref, uint32_t timeout_ms,
                                                    const uint16_t* filter);
uint64_t PELORIN_CALL BLEmanager_StartDiscoveryInBackground(TPelorin* manager, void* ref, uint32_t timeout_ms,
                                                            const uint16_t* filter);

/* Stops the running discovery: the end callback runs before this returns.
 * Without a run in progress nothing is called. Boolean. */
uint64_t PELORIN_CALL BLEmanager_StopDiscovery(TPelorin* manager);

/* ---------------------------------------------------------------------------
 * Device functions. A device handle lives until its manager's next discovery
 * start or BLEmanager_free.
 * ------------------------------------------------------------------------- */

/* Set (or, with null, switch off) one device callback. Null handle: does
 * nothing. */
void PELORIN_CALL BLEdevice_AssignOnConnect(TSharedBLEdevice* device, TUEOnDeviceConnect cb);
void PELORIN_CALL BLEdevice_AssignOnDisconnect(TSharedBLEdevice* device, TUEOnDeviceDisconnect cb);
void PELORIN_CALL BLEdevice_AssignOnServicesDiscovered(TSharedBLEdevice* device, TUEOnServicesDiscovered cb);
void PELORIN_CALL BLEdevice_AssignOnRead(TSharedBLEdevice* device, TUEOnRead cb);
void PELORIN_CALL BLEdevice_AssignOnNotify(TSharedBLEdevice* device, TUEOnNotify cb);
void PELORIN_CALL BLEdevice_AssignOnWrite(TSharedBLEdevice* device, TUEOnWrite cb);
void PELORIN_CALL BLEdevice_AssignOnSubscribe(TSharedBLEdevice* device, TUEOnSubscribe cb);
void PELORIN_CALL BLEdevice_AssignOnUnsubscribe(TSharedBLEdevice* device, TUEOnUnsubscribe cb);

/* Connects by discovering the device's services; blocks until discovery is
 * over. `devref` is stored first and handed back to every device callback.
 * When services are found, TUEOnServicesDiscovered runs before this returns.
 * False when the device could not be reached. Boolean. */
uint64_t PELORIN_CALL BLEdevice_Connect(TSharedBLEdevice* device, void* devref);

/* Asks the radio to close the link; the radio's own report of the link going
 * down arrives as TUEOnDeviceDisconnect. Boolean. */
uint64_t PELORIN_CALL BLEdevice_Disconnect(TSharedBLEdevice* device);

/* True once the link was reported up or services were found; false after the
 * link was reported down. Null handle: false. */
uint64_t PELORIN_CALL BLEdevice_IsConnected(TSharedBLEdevice* device);

/* Characteristic requests, named by ServChar. PELORIN_SERVCHAR_NONE does
 * nothing and answers true; a position beyond the device's lists answers
 * false.
 * Read: returns at once; the value arrives through TUEOnRead. (One pending
 * read per device: the next value event of the device, whichever
 * characteristic it concerns, is taken as the read's answer.)
 * Write: copies `count` bytes at `data` and returns at once; TUEOnWrite
 * follows. What goes out is these bytes, even while the characteristic
 * notifies or a read of it is answered. A count of 0 does nothing and
 * answers true; a null `data` with a non-zero count, or a count above 512
 * (the longest value an attribute can hold), answers false and writes
 * nothing.
 * Subscribe / Unsubscribe: block until the device answers; TUEOnSubscribe
 * (0 or 255) / TUEOnUnsubscribe (0, on success only) run before they return.
 * Boolean. */
uint64_t PELORIN_CALL BLEdevice_Read(TSharedBLEdevice* device, uint16_t ServChar);
uint64_t PELORIN_CALL BLEdevice_Write(TSharedBLEdevice* device, uint16_t ServChar, const uint8_t* data,
                                      uint64_t count);
uint64_t PELORIN_CALL BLEdevice_Subscribe(TSharedBLEdevice* device, uint16_t ServChar);
uint64_t PELORIN_CALL BLEdevice_Unsubscribe(TSharedBLEdevice* device, uint16_t ServChar);

/* ===========================================================================
 * Extension exports. Beyond the 22 functions above; a host that needs them
 * resolves them by name like the others.
 * ======================================================================== */

/* ---- advertisements ------------------------------------------------------ */

/* TUE_adv_rec.TxPower when the radio reported no transmit power. */
#define PELORIN_ADV_TXPOWER_NONE 127
/* Bits of TUE_adv_rec.Flags. */
#define PELORIN_ADV_CONNECTABLE 0x01u   /* the device accepts a connection */
#define PELORIN_ADV_SCAN_RESPONSE 0x02u /* Data holds scan response bytes from ScanResponseAt on */
#define PELORIN_ADV_EXTENDED 0x04u      /* an extended advertisement (may exceed 31 bytes) */

/* One advertisement as received, 40 bytes. `Data` points to `Count` bytes of
 * AD structures as Bluetooth advertising data lays them out (a length
 * octet, a type octet, length - 1 bytes): the advertisement's, then those of
 * its scan response from offset ScanResponseAt on (ScanResponseAt equals
 * Count when there is none). A legacy advertisement holds at most 31 bytes
 * and its scan response 31 more; an extended one may be longer. The bytes
 * are what the radio passed on and may be malformed: walk them with the
 * PelorinAd... helpers below. `Data` is null when Count is 0. */
typedef struct TUE_adv_rec {
    const uint8_t* Data;
    uint64_t Count;
    uint64_t ScanResponseAt;
    int64_t TxPower; /* dBm, or PELORIN_ADV_TXPOWER_NONE */
    uint64_t Flags;  /* PELORIN_ADV_... bits */
} TUE_adv_rec, *PUE_adv_rec;

/* An advertisement of a device whose name passes the run's filter, new or
 * listed, in a live or a background run. Runs on the radio's advertisement
 * thread. `d` is a copy of the device's record (the handle, ID and name of
 * the device object) with the RSSI of this advertisement; `d` and `adv`, and
 * the bytes at adv->Data, are valid only during the callback. When the
 * new-device callback of the same advertisement started a run or freed the
 * manager, this callback is not made for it. */
typedef void(PELORIN_CALL* TUEOnAdvertisement)(void* ref, PUE_dev_rec d, PUE_adv_rec adv);

/* Set (or, with null, switch off) the advertisement callback. The `ref` of
 * the run's start is handed back; with a null `ref` no callback is made. In
 * a live run a device met while this callback is set is listed (and is
 * given a handle) also when no new-device callback is set; in a background
 * run it is listed at its first advertisement and still reported at the end.
 * Null handle: does nothing. */
void PELORIN_CALL BLEmanager_AssignOnAdvertisement(TPelorin* manager, TUEOnAdvertisement cb);

/* The most UUIDs BLEmanager_SetServiceFilter takes. */
#define PELORIN_SERVICE_FILTER_MAX 1024u

/* The next discovery runs of this manager report only devices that advertise
 * one of the `count` services at `uuids` (in a service UUID list or with
 * service data), in addition to passing the name filter. `count` 0 switches
 * the service filter off (`uuids` may then be null). The UUIDs are copied.
 * False, and the filter stays as it was, when `uuids` is null with a
 * non-zero count or when count exceeds PELORIN_SERVICE_FILTER_MAX. A run
 * already going keeps the filter it started with. Boolean. */
uint64_t PELORIN_CALL BLEmanager_SetServiceFilter(TPelorin* manager, const TGUID* uuids, uint64_t count);

/* ---- link and writes ---------------------------------------------------- */

/* The ATT MTU of the device's link: 23 until the radio reports an exchange,
 * 0 while the device is not connected (BLEdevice_IsConnected false) and for
 * a null handle. */
uint64_t PELORIN_CALL BLEdevice_GetMTU(TSharedBLEdevice* device);

/* Writes as BLEdevice_Write does, but with the write type the host chooses:
 * a write command (without response) or a write request. False when the
 * characteristic lacks the property for it (PELORIN_PROP_WRITE_NO_RESPONSE,
 * PELORIN_PROP_WRITE) or when the radio cannot write that type to it.
 * TUEOnWrite follows either. Boolean. */
uint64_t PELORIN_CALL BLEdevice_WriteWithoutResponse(TSharedBLEdevice* device, uint16_t ServChar,
                                                     const uint8_t* data, uint64_t count);
uint64_t PELORIN_CALL BLEdevice_WriteWithResponse(TSharedBLEdevice* device, uint16_t ServChar,
                                                  const uint8_t* data, uint64_t count);

/* ---- reading AD structures ---------------------------------------------
 * Each helper reads `count` bytes at `data` and never past them. A length
 * octet of 0 ends the structures (what follows is padding); a structure whose
 * length runs past the end ends them too. Results point into `data`. */

/* AD types the helpers know. */
#define PELORIN_AD_FLAGS 0x01u
#define PELORIN_AD_UUID16_INCOMPLETE 0x02u
#define PELORIN_AD_UUID16_COMPLETE 0x03u
#define PELORIN_AD_UUID32_INCOMPLETE 0x04u
#define PELORIN_AD_UUID32_COMPLETE 0x05u
#define PELORIN_AD_UUID128_INCOMPLETE 0x06u
#define PELORIN_AD_UUID128_COMPLETE 0x07u
#define PELORIN_AD_NAME_SHORT 0x08u
#define PELORIN_AD_NAME_COMPLETE 0x09u
#define PELORIN_AD_TX_POWER 0x0Au
#define PELORIN_AD_SERVICE_DATA16 0x16u
#define PELORIN_AD_SERVICE_DATA32 0x20u
#define PELORIN_AD_SERVICE_DATA128 0x21u
#define PELORIN_AD_MANUFACTURER 0xFFu

/* The structure at *pos: its type, and its `*length` value bytes at
 * `*value` (after the type octet); advances *pos past it. 1 for a structure,
 * 0 at the end. Start with *pos = 0. Null arguments answer 0. */
static inline int PelorinAdNext(const uint8_t* data, uint64_t count, uint64_t* pos, uint8_t* type,
                                const uint8_t** value, uint64_t* length) {
    uint64_t field;
    if (data == NULL || pos == NULL || type == NULL || value == NULL || length == NULL) return 0;
    if (*pos >= count) return 0;
    field = data[*pos];
    if (field == 0 || field > count - *pos - 1) {
        *pos = count;
        return 0;
    }
    *type = data[*pos + 1];
    *value = data + *pos + 2;
    *length = field - 1;
    *pos += field + 1;
    return 1;
}

/* The `index`-th (0-based) structure of type `type`: 1 and its value, or 0. */
static inline int PelorinAdFind(const uint8_t* data, uint64_t count, uint8_t type, uint64_t index,
                                const uint8_t** value, uint64_t* length) {
    uint64_t pos = 0, n;
    uint8_t t;
    const uint8_t* v;
    while (PelorinAdNext(data, count, &pos, &t, &v, &n)) {
        if (t != type) continue;
        if (index-- != 0) continue;
        if (value != NULL) *value = v;
        if (length != NULL) *length = n;
        return 1;
    }
    return 0;
}

/* The Flags octet: 1 when present. */
static inline int PelorinAdFlags(const uint8_t* data, uint64_t count, uint8_t* flags) {
    const uint8_t* v;
    uint64_t n;
    if (!PelorinAdFind(data, count, PELORIN_AD_FLAGS, 0, &v, &n) || n < 1) return 0;
    if (flags != NULL) *flags = v[0];
    return 1;
}

/* The TX Power Level in dBm: 1 when present. */
static inline int PelorinAdTxPower(const uint8_t* data, uint64_t count, int8_t* dbm) {
    const uint8_t* v;
    uint64_t n;
    if (!PelorinAdFind(data, count, PELORIN_AD_TX_POWER, 0, &v, &n) || n < 1) return 0;
    if (dbm != NULL) *dbm = (int8_t)(v[0] > 127 ? (int)v[0] - 256 : (int)v[0]);
    return 1;
}

/* The local name (UTF-8, not terminated): the complete one, else the
 * shortened one; *complete tells which. 1 when present. */
static inline int PelorinAdLocalName(const uint8_t* data, uint64_t count, const uint8_t** name,
                                     uint64_t* length, int* complete) {
    int whole = 1;
    const uint8_t* v;
    uint64_t n;
    if (!PelorinAdFind(data, count, PELORIN_AD_NAME_COMPLETE, 0, &v, &n)) {
        if (!PelorinAdFind(data, count, PELORIN_AD_NAME_SHORT, 0, &v, &n)) return 0;
        whole = 0;
    }
    if (name != NULL) *name = v;
    if (length != NULL) *length = n;
    if (complete != NULL) *complete = whole;
    return 1;
}

/* A UUID of `size` bytes (2, 4 or 16, little-endian as advertised) as a
 * TGUID; 2 and 4 bytes are taken on the Bluetooth Base UUID. */
static inline TGUID PelorinAdUUID(const uint8_t* bytes, uint64_t size) {
    static const uint8_t base[8] = {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    TGUID g;
    int i;
    if (size == 16) {
        g.D1 = (uint32_t)bytes[15] << 24 | (uint32_t)bytes[14] << 16 | (uint32_t)bytes[13] << 8 | bytes[12];
        g.D2 = (uint16_t)(bytes[11] << 8 | bytes[10]);
        g.D3 = (uint16_t)(bytes[9] << 8 | bytes[8]);
        for (i = 0; i < 8; ++i) g.D4[i] = bytes[7 - i];
        return g;
    }
    g.D1 = size == 4
               ? ((uint32_t)bytes[3] << 24 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[1] << 8 | bytes[0])
               : (uint32_t)(bytes[1] << 8 | bytes[0]);
    g.D2 = 0x0000;
    g.D3 = 0x1000;
    memcpy(g.D4, base, sizeof base);
    return g;
}

/* The `index`-th (0-based) service UUID of every service UUID list
 * (incomplete and complete, 16, 32 and 128-bit) in order: 1 and the UUID, or
 * 0. */
static inline int PelorinAdServiceUUID(const uint8_t* data, uint64_t count, uint64_t index, TGUID* uuid) {
    uint64_t pos = 0, n, size, k;
    uint8_t t;
    const uint8_t* v;
    while (PelorinAdNext(data, count, &pos, &t, &v, &n)) {
        if (t < PELORIN_AD_UUID16_INCOMPLETE || t > PELORIN_AD_UUID128_COMPLETE) continue;
        size = t <= PELORIN_AD_UUID16_COMPLETE ? 2 : t <= PELORIN_AD_UUID32_COMPLETE ? 4 : 16;
        for (k = 0; k + size <= n; k += size) {
            if (index-- != 0) continue;
            if (uuid != NULL) *uuid = PelorinAdUUID(v + k, size);
            return 1;
        }
    }
    return 0;
}

/* The `index`-th (0-based) service data structure (16, 32 or 128-bit UUID):
 * 1, its UUID and the `*length` bytes after the UUID, or 0. */
static inline int PelorinAdServiceData(const uint8_t* data, uint64_t count, uint64_t index, TGUID* uuid,
                                       const uint8_t** bytes, uint64_t* length) {
    uint64_t pos = 0, n, size;
    uint8_t t;
    const uint8_t* v;
    while (PelorinAdNext(data, count, &pos, &t, &v, &n)) {
        if (t == PELORIN_AD_SERVICE_DATA16)
            size = 2;
        else if (t == PELORIN_AD_SERVICE_DATA32)
            size = 4;
        else if (t == PELORIN_AD_SERVICE_DATA128)
            size = 16;
        else
            continue;
        if (n < size) continue;
        if (index-- != 0) continue;
        if (uuid != NULL) *uuid = PelorinAdUUID(v, size);
        if (bytes != NULL) *bytes = v + size;
        if (length != NULL) *length = n - size;
        return 1;
    }
    return 0;
}

/* The `index`-th (0-based) manufacturer specific data structure: 1, its
 * company identifier and the `*length` bytes after it, or 0. */
static inline int PelorinAdManufacturerData(const uint8_t* data, uint64_t count, uint64_t index,
                                            uint16_t* company, const uint8_t** bytes, uint64_t* length) {
    uint64_t pos = 0, n;
    uint8_t t;
    const uint8_t* v;
    while (PelorinAdNext(data, count, &pos, &t, &v, &n)) {
        if (t != PELORIN_AD_MANUFACTURER || n < 2) continue;
        if (index-- != 0) continue;
        if (company != NULL) *company = (uint16_t)(v[1] << 8 | v[0]);
        if (bytes != NULL) *bytes = v + 2;
        if (length != NULL) *length = n - 2;
        return 1;
    }
    return 0;
}

/* ---- descriptors ------------------------------------------------------- */

/* One descriptor of a characteristic, 272 bytes. */
typedef struct TDescriptorListItem {
    TUEstring DescriptorName; /* the standard name, or empty */
    TGUID DescGUID;
} TDescriptorListItem;

/* A library-owned array of descriptors: points to element 0, or is null for
 * none. The element count is at offset -8 (PelorinArrayCount), as for the
 * other arrays. */
typedef TDescriptorListItem* TDescriptorsList;

/* The answer to BLEdevice_ReadDescriptor, on a radio thread: `index` is the
 * descriptor's position in its characteristic's list; `gatstat` as for a
 * characteristic read (0, 255 or an Attribute Protocol code). Made for every
 * read, a failed one included: `val` then points to the bytes the
 * descriptor held before (last read or written), if any. `val` points to
 * `cnt` bytes (null when cnt is 0), valid only until the callback returns. */
typedef void(PELORIN_CALL* TUEOnDescriptorRead)(void* devref, uint16_t ServChar, uint64_t index,
                                                uint8_t gatstat, const uint8_t* val, uint64_t cnt);
/* A descriptor write completed, on a radio thread. */
typedef void(PELORIN_CALL* TUEOnDescriptorWrite)(void* devref, uint16_t ServChar, uint64_t index,
                                                 uint8_t gatstat);

/* Set (or, with null, switch off) the descriptor callbacks. Null handle:
 * does nothing. */
void PELORIN_CALL BLEdevice_AssignOnDescriptorRead(TSharedBLEdevice* device, TUEOnDescriptorRead cb);
void PELORIN_CALL BLEdevice_AssignOnDescriptorWrite(TSharedBLEdevice* device, TUEOnDescriptorWrite cb);

/* The descriptors of the characteristic ServChar names, in the device's
 * order, the Client Characteristic Configuration descriptor (0x2902)
 * included where the characteristic has one. The first call for a
 * characteristic fetches them from the device, blocking, and needs the link
 * up; later calls answer the same array. The array is valid until the
 * device's next service discovery reports its services, or until the device
 * handle dies. Null when the characteristic has no descriptor, and for
 * PELORIN_SERVCHAR_NONE, a position beyond the device's lists, a fetch that
 * failed or could not be made (not connected) and a null handle. */
TDescriptorsList PELORIN_CALL BLEdevice_GetDescriptors(TSharedBLEdevice* device, uint16_t ServChar);

/* Descriptor requests, named by ServChar and the descriptor's position in
 * the characteristic's list (as BLEdevice_GetDescriptors lists it, fetching
 * the list when it has not been fetched). Both return at once.
 * Read: the value arrives through TUEOnDescriptorRead.
 * Write: copies `count` bytes at `data`; TUEOnDescriptorWrite follows. A
 * count of 0 does nothing and answers true; a null `data` with a non-zero
 * count, or a count above 512, answers false and writes nothing. The Client
 * Characteristic Configuration descriptor is refused (false):
 * BLEdevice_Subscribe and BLEdevice_Unsubscribe write it.
 * False, and nothing is sent, for PELORIN_SERVCHAR_NONE, a position beyond
 * the lists, an index beyond the descriptors, while the device is not
 * connected (BLEdevice_IsConnected false), and for a null handle. Boolean. */
uint64_t PELORIN_CALL BLEdevice_ReadDescriptor(TSharedBLEdevice* device, uint16_t ServChar, uint64_t index);
uint64_t PELORIN_CALL BLEdevice_WriteDescriptor(TSharedBLEdevice* device, uint16_t ServChar, uint64_t index,
                                                const uint8_t* data, uint64_t count);

/* ---- devices by address ----------------------------------------------- */

/* The largest Bluetooth device address (48 bits). */
#define PELORIN_ADDRESS_MAX 0xFFFFFFFFFFFFull

/* A device of this manager for the Bluetooth address `address`, without a
 * discovery run. The address is the number TUE_dev_rec.ID holds:
 * 0xC0FFEE000001 for C0:FF:EE:00:00:01. Answers the device's record, as the
 * new-device callback passes one (DevRef, ID, the RSSI of the last
 * advertisement the radio heard or 0, the name the radio knows or
 * "<noname>"); the host connects DevRef with BLEdevice_Connect as usual. The
 * record and its handle are valid by a discovered device's rules: until the
 * manager's next discovery start, or BLEmanager_free. The name filter does
 * not apply. A device this manager lists already (found by a run or by an
 * earlier call) answers its record. Blocks while the radio looks for the
 * device. Null when the radio neither knows nor finds a device at the
 * address, for an address above PELORIN_ADDRESS_MAX, and for a null handle.
 * What the radio finds:
 *   virtual radio: any peripheral of its world, advertising or not;
 *   BlueZ: the device BlueZ has an object for (paired, connected or heard
 *     lately), else what a scan of at most 10 s finds;
 *   Windows: the device BluetoothLEDevice.FromBluetoothAddressAsync finds,
 *     paired and connected devices included, also when they do not
 *     advertise. */
PUE_dev_rec PELORIN_CALL BLEmanager_DeviceFromAddress(TPelorin* manager, uint64_t address);

/* ---- why it failed ------------------------------------------------------ */

/* TUE_failure_rec.Operation: what failed. */
#define PELORIN_FAILED_CONNECT 1u   /* BLEdevice_Connect */
#define PELORIN_FAILED_READ 2u      /* BLEdevice_Read, or its answer */
#define PELORIN_FAILED_WRITE 3u     /* a characteristic write, or its answer */
#define PELORIN_FAILED_SUBSCRIBE 4u /* BLEdevice_Subscribe or BLEdevice_Unsubscribe */
#define PELORIN_FAILED_START 5u     /* a discovery start or stop of the manager */

/* The most UTF-16 code units of TUE_failure_rec.Text, its zero included. */
#define PELORIN_FAILURE_TEXT 256u

/* Why an operation failed, 536 bytes. Text: UTF-16, zero-terminated (the
 * zero at unit 255 at the latest), for the host to show: the radio's name of
 * the error and its message, e.g. "org.bluez.Error.Failed:
 * le-connection-abort-by-local" on BlueZ, "GattCommunicationStatus.
 * ProtocolError (ATT error 0x05)" or "... failed (0x80070490)" on Windows,
 * "the virtual radio's fault: read-fails" on the virtual radio.
 * Code: the radio's own number for it: on Windows the HRESULT of a call that
 * failed, else the GattCommunicationStatus; 0 where the radio gives none
 * (BlueZ names its errors). AttError: the Attribute Protocol error code (1
 * to 255) where the radio named one (on BlueZ taken from the error's name:
 * NotPermitted is 2 for a read and 3 for a write, 5 for a peer that asks for
 * pairing; NotAuthorized 8; NotSupported 6; InvalidOffset 7;
 * InvalidValueLength 13; "ATT error: 0x.." as it stands), else 0. */
typedef struct TUE_failure_rec {
    uint64_t Operation; /* PELORIN_FAILED_... */
    int64_t Code;
    uint64_t AttError;
    uint16_t Text[PELORIN_FAILURE_TEXT];
} TUE_failure_rec, *PUE_failure_rec;

/* The last failure of the device's connect, read, write or subscription (a
 * call that answered false, or a callback with a non-zero gatstat), or of the
 * manager's discovery start or stop: copied to *reason. True when there was
 * one; false, with *reason untouched, when there was none, for a null
 * `reason` and for a null handle. A later success does not clear it; the
 * status bytes of the callbacks are as they are. Any thread. Boolean. */
uint64_t PELORIN_CALL BLEdevice_GetLastFailure(TSharedBLEdevice* device, PUE_failure_rec reason);
uint64_t PELORIN_CALL BLEmanager_GetLastFailure(TPelorin* manager, PUE_failure_rec reason);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---------------------------------------------------------------------------
 * Layout checks (C99 has no static assertion: a negative array size fails).
 * ------------------------------------------------------------------------- */
#ifdef __cplusplus
#define PELORIN_LAYOUT(name, cond) static_assert(cond, #name)
#else
#define PELORIN_LAYOUT(name, cond) typedef char pelorin_layout_##name[(cond) ? 1 : -1]
#endif

PELORIN_LAYOUT(pointer_size, sizeof(void*) == 8);
PELORIN_LAYOUT(uestring_size, sizeof(TUEstring) == 256);
PELORIN_LAYOUT(guid_size, sizeof(TGUID) == 16);
PELORIN_LAYOUT(guid_d1, offsetof(TGUID, D1) == 0);
PELORIN_LAYOUT(guid_d2, offsetof(TGUID, D2) == 4);
PELORIN_LAYOUT(guid_d3, offsetof(TGUID, D3) == 6);
PELORIN_LAYOUT(guid_d4, offsetof(TGUID, D4) == 8);
PELORIN_LAYOUT(dev_rec_size, sizeof(TUE_dev_rec) == 280);
PELORIN_LAYOUT(dev_rec_devref, offsetof(TUE_dev_rec, DevRef) == 0);
PELORIN_LAYOUT(dev_rec_id, offsetof(TUE_dev_rec, ID) == 8);
PELORIN_LAYOUT(dev_rec_rssi, offsetof(TUE_dev_rec, RSSI) == 16);
PELORIN_LAYOUT(dev_rec_name, offsetof(TUE_dev_rec, name) == 24);
PELORIN_LAYOUT(service_size, sizeof(TServiceListItem) == 280);
PELORIN_LAYOUT(service_name, offsetof(TServiceListItem, ServiceName) == 0);
PELORIN_LAYOUT(service_uuid, offsetof(TServiceListItem, servUUID) == 256);
PELORIN_LAYOUT(service_chars, offsetof(TServiceListItem, Characteristics) == 272);
PELORIN_LAYOUT(char_size, sizeof(TCharacteristicListItem) == 280);
PELORIN_LAYOUT(char_descriptor, offsetof(TCharacteristicListItem, Descriptor) == 0);
PELORIN_LAYOUT(char_name, offsetof(TCharacteristicListItem, CharacteristicName) == 8);
PELORIN_LAYOUT(char_guid, offsetof(TCharacteristicListItem, CharGUID) == 264);
PELORIN_LAYOUT(adv_rec_size, sizeof(TUE_adv_rec) == 40);
PELORIN_LAYOUT(adv_rec_data, offsetof(TUE_adv_rec, Data) == 0);
PELORIN_LAYOUT(adv_rec_count, offsetof(TUE_adv_rec, Count) == 8);
PELORIN_LAYOUT(adv_rec_scan_response_at, offsetof(TUE_adv_rec, ScanResponseAt) == 16);
PELORIN_LAYOUT(adv_rec_tx_power, offsetof(TUE_adv_rec, TxPower) == 24);
PELORIN_LAYOUT(adv_rec_flags, offsetof(TUE_adv_rec, Flags) == 32);
PELORIN_LAYOUT(descriptor_size, sizeof(TDescriptorListItem) == 272);
PELORIN_LAYOUT(descriptor_name, offsetof(TDescriptorListItem, DescriptorName) == 0);
PELORIN_LAYOUT(descriptor_guid, offsetof(TDescriptorListItem, DescGUID) == 256);
PELORIN_LAYOUT(failure_size, sizeof(TUE_failure_rec) == 536);
PELORIN_LAYOUT(failure_operation, offsetof(TUE_failure_rec, Operation) == 0);
PELORIN_LAYOUT(failure_code, offsetof(TUE_failure_rec, Code) == 8);
PELORIN_LAYOUT(failure_att, offsetof(TUE_failure_rec, AttError) == 16);
PELORIN_LAYOUT(failure_text, offsetof(TUE_failure_rec, Text) == 24);

#undef PELORIN_LAYOUT

#endif /* PELORIN64_H */
