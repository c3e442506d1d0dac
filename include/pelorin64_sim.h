/*
 * Pelorin64 virtual radio: control functions.
 *
 * The virtual-radio build of the library (Pelorin64Sim) runs without
 * hardware. A host or a test scripts the world around it with these
 * functions: the adapter, peripherals with their advertisements and GATT
 * databases, values, connection changes and a fault at every radio
 * operation. Events reach the library on the threads a real radio uses
 * (advertisements on a worker, the end of a run on a timer thread, link
 * changes on a connection thread, read and write completions on workers,
 * notified values on a delivery thread), so the host sees what it would see
 * with a real radio.
 *
 * Tests never sleep: they change the world, then call PelorinSim_WaitIdle
 * with a deadline.
 *
 * Peripheral, service and characteristic numbers are small non-negative
 * integers; a function given one that does not exist does nothing and
 * answers 0 (or -1 where it returns a number). Text arguments are UTF-8 and
 * copied. UUIDs are given as text: four hex digits for a standard 16-bit
 * UUID ("180D"), or the full form "6E400001-B5A3-F393-E0A9-E50E24DCCA9E".
 *
 * Compiles as C99 and as C++.
 */
#ifndef PELORIN64_SIM_H
#define PELORIN64_SIM_H

#include "pelorin64.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the world ---------------------------------------------------------- */

/* Removes every peripheral and fault, makes the adapter present, and
 * restores the default timings. Devices the library already knows keep
 * their platform objects while the library holds them or the radio saw them
 * lately (a peripheral added later with the same identifier is then the same
 * device again; the radio forgets a device that nothing holds after it went
 * unseen for a couple of minutes). Call it while no run or request is going
 * on. */
void PELORIN_CALL PelorinSim_Reset(void);

/* Makes the world the built-in demo: a heart-rate monitor (with battery and
 * device information), a thermometer that indicates, a device with a custom
 * 128-bit service that echoes writes as notifications, a nameless beacon and
 * a device with a 70-unit name. Replaces the current world. The demo is a
 * world file built into the library (the same as share/pelorin64/worlds/
 * demo.json), loaded as PelorinSim_LoadWorldText loads one. */
void PELORIN_CALL PelorinSim_LoadDemoWorld(void);

/* With 0 there is no Bluetooth adapter: BLEmanager_create returns null and a
 * discovery start fails. */
void PELORIN_CALL PelorinSim_SetAdapterPresent(int present);

/* 1 once the process-wide radio object has been made (by the first
 * BLEmanager_create), 0 before. */
int PELORIN_CALL PelorinSim_PlatformExists(void);

/* Waits until every event the radio has queued has been delivered and
 * returned (advertisements, completions, notified values, link changes), or
 * until `deadline_ms` has passed. 1 when idle, 0 on the deadline. A running
 * discovery's timer does not count as work. */
int PELORIN_CALL PelorinSim_WaitIdle(uint32_t deadline_ms);

/* ---- world files -------------------------------------------------------- */

/* A world file is a JSON document describing the whole world: the adapter,
 * peripherals with their advertisements and GATT databases, and behaviour
 * over time (notification streams, echoes, faults, link drops). The format
 * and its version rules are in docs/world-files.md, its JSON Schema in
 * docs/world.schema.json; the demo world ships as share/pelorin64/worlds/
 * demo.json.
 *
 * Loading replaces the world as PelorinSim_Reset does, then builds the
 * file's world; call it while no run or request is going on. A file that
 * cannot be loaded leaves the world empty (adapter present, no peripheral)
 * and PelorinSim_LastError says why, with the line and the field, such as
 *   "w.json: line 12: /peripherals/0/services/1/uuid: is not a UUID ..."
 *
 * A process that has the environment variable PELORIN_SIM_WORLD set to a
 * file's path loads it when the first BLEmanager_create makes the radio, so
 * a host runs against a world file without calling any control function. A
 * file that cannot be loaded is reported on stderr and leaves the world
 * empty. */
typedef enum PelorinSimWorldResult {
    PELORIN_SIM_WORLD_LOADED = 0,
    /* The file cannot be opened or read. */
    PELORIN_SIM_WORLD_NO_FILE = 1,
    /* The text is not JSON. */
    PELORIN_SIM_WORLD_SYNTAX = 2,
    /* Not a world file ("format" is not "pelorin-world"), or a major
     * version this library does not read. */
    PELORIN_SIM_WORLD_VERSION = 3,
    /* A field is missing, of the wrong type, out of range or unknown. */
    PELORIN_SIM_WORLD_INVALID = 4,
    /* A bound is exceeded: the file's size (4 MiB), nesting (16 levels), a
     * string (4096 bytes), the number of values or of array elements. */
    PELORIN_SIM_WORLD_TOO_LARGE = 5,
    /* The library failed (out of memory). */
    PELORIN_SIM_WORLD_FAILED = 6
} PelorinSimWorldResult;

/* Loads the world file at `path` (UTF-8) or the world in `text` (a
 * zero-terminated UTF-8 JSON document). Returns PELORIN_SIM_WORLD_LOADED
 * (0) or one of the codes above. */
int PELORIN_CALL PelorinSim_LoadWorldFile(const char* path);
int PELORIN_CALL PelorinSim_LoadWorldText(const char* text);

/* Why the last load on this thread failed (empty after a load that
 * worked). The text stays valid until the thread's next load. Never null. */
const char* PELORIN_CALL PelorinSim_LastError(void);

/* ---- peripherals -------------------------------------------------------- */

/* Adds a peripheral; returns its number. `identifier` is the text the radio
 * reports as the device's identifier (normally the address as 12 upper-case
 * hex digits, "A1B2C3D4E5F6"; any text is allowed, to test bad ones). `name`
 * may be empty or null (a nameless device). `rssi` in dBm. A peripheral
 * advertises once when a scan starts and then every `advertising_interval_ms`
 * while the scan goes on (0: only once per scan). */
int PELORIN_CALL PelorinSim_AddPeripheral(const char* identifier, const char* name, int32_t rssi,
                                          uint32_t advertising_interval_ms);

/* Changes the advertised name (UTF-8, null for none) or the name as raw
 * UTF-16 units (to test bad text: unpaired surrogates, long names). The new
 * name shows from the next advertisement on. */
int PELORIN_CALL PelorinSim_SetName(int peripheral, const char* name);
int PELORIN_CALL PelorinSim_SetNameUnits(int peripheral, const uint16_t* units, size_t count);

/* Changes the RSSI of the following advertisements. */
int PELORIN_CALL PelorinSim_SetRssi(int peripheral, int32_t rssi);

/* Sends one advertisement now, if a scan is running (1) or not (0). */
int PELORIN_CALL PelorinSim_Advertise(int peripheral);

/* Sends `count` advertisements of the peripheral now, back to back, if a scan
 * is running (for load tests). Returns 1 when queued. */
int PELORIN_CALL PelorinSim_AdvertiseBurst(int peripheral, uint32_t count);

/* Whether the peripheral advertises at all (1, the default) or not (0). */
int PELORIN_CALL PelorinSim_SetAdvertising(int peripheral, int advertising);

/* ---- GATT database ------------------------------------------------------ */

/* Adds a service; returns its position among the peripheral's services. */
int PELORIN_CALL PelorinSim_AddService(int peripheral, const char* uuid);

/* Adds a characteristic to a service; returns its position in the service.
 * `properties` are PELORIN_PROP_... bits. `has_cccd` gives it a Client
 * Characteristic Configuration descriptor (needed to subscribe). */
int PELORIN_CALL PelorinSim_AddCharacteristic(int peripheral, int service, const char* uuid,
                                              uint32_t properties, int has_cccd);

/* Adds a descriptor holding `count` bytes at `value` (copied; at most 512)
 * to a characteristic, after the ones it has. Returns its position in the
 * characteristic's descriptor list as the radio lists it: the Client
 * Characteristic Configuration descriptor (see `has_cccd`) comes first, so
 * the first descriptor added to a characteristic with one is at 1. The
 * configuration descriptor itself cannot be added ("2902" answers -1); its
 * value is the subscription (01 00 notifications, 02 00 indications, 00 00
 * off) and it is written only by subscribing. */
int PELORIN_CALL PelorinSim_AddDescriptor(int peripheral, int service, int characteristic, const char* uuid,
                                          const uint8_t* value, size_t count);

/* The value the peripheral holds for a descriptor (by its position, as
 * above), copied into `out` (at most `capacity` bytes); returns its length,
 * or -1 for no such descriptor. PelorinSim_DescriptorWriteCount: the writes
 * it received (failed ones not counted), -1 for none such. */
int PELORIN_CALL PelorinSim_GetDescriptorValue(int peripheral, int service, int characteristic,
                                               int descriptor, uint8_t* out, size_t capacity);
int PELORIN_CALL PelorinSim_DescriptorWriteCount(int peripheral, int service, int characteristic,
                                                 int descriptor);

/* Sets the value the peripheral holds (what the next read returns). Does not
 * notify. */
int PELORIN_CALL PelorinSim_SetValue(int peripheral, int service, int characteristic, const uint8_t* data,
                                     size_t count);

/* Makes writes to (service, characteristic) come back as notifications of
 * (notify_service, notify_characteristic), as an echo device does. */
int PELORIN_CALL PelorinSim_SetEcho(int peripheral, int service, int characteristic, int notify_service,
                                    int notify_characteristic);

/* Makes the peripheral change the value of a subscribed characteristic and
 * notify (or indicate) it. Values are delivered in the order sent, on the
 * delivery thread. Returns 0 when the characteristic is not subscribed (the
 * value is then only stored). */
int PELORIN_CALL PelorinSim_Notify(int peripheral, int service, int characteristic, const uint8_t* data,
                                   size_t count);

/* Sends `count` notifications at once, each a 4-byte little-endian sequence
 * number, starting at `first`. For ordering and load tests. */
int PELORIN_CALL PelorinSim_NotifySequence(int peripheral, int service, int characteristic, uint32_t first,
                                           uint32_t count);

/* What the peripheral has seen: the value it holds now (copied into `out`,
 * at most `capacity` bytes; returns the value's length, -1 for no such
 * characteristic), and counts of writes with and without response (failed
 * writes are not counted) and whether notifications are switched on. */
int PELORIN_CALL PelorinSim_GetValue(int peripheral, int service, int characteristic, uint8_t* out,
                                     size_t capacity);
int PELORIN_CALL PelorinSim_WriteCount(int peripheral, int service, int characteristic, int with_response);
int PELORIN_CALL PelorinSim_IsSubscribed(int peripheral, int service, int characteristic);

/* ---- links -------------------------------------------------------------- */

/* 1 while the peripheral's link to the radio is up. */
int PELORIN_CALL PelorinSim_IsLinked(int peripheral);

/* The link goes down without a request (out of range, power loss): the
 * library gets a disconnection on the connection thread, and requests fail
 * until the next connect. Subscriptions end with the link (also when the
 * radio's disconnect request closes it, which is likewise reported on the
 * connection thread). */
int PELORIN_CALL PelorinSim_DropLink(int peripheral);

/* The link comes up on its own (a reconnection the system made): the library
 * gets a connection on the connection thread. */
int PELORIN_CALL PelorinSim_RestoreLink(int peripheral);

/* ---- faults ------------------------------------------------------------- */

typedef enum PelorinSimFault {
    /* Service discovery raises: the device cannot be reached. */
    PELORIN_SIM_FAULT_UNREACHABLE = 1,
    /* Service discovery ends without reporting services. */
    PELORIN_SIM_FAULT_DISCOVERY_NO_EVENT = 2,
    /* Service discovery reports an empty service list. */
    PELORIN_SIM_FAULT_DISCOVERY_EMPTY = 3,
    /* Fetching the characteristics of service `arg` raises. */
    PELORIN_SIM_FAULT_CHARACTERISTICS = 4,
    /* The radio's disconnect request raises. */
    PELORIN_SIM_FAULT_DISCONNECT_RAISES = 5,
    /* A read (of a characteristic or a descriptor) completes with the
     * generic failure (status 257). */
    PELORIN_SIM_FAULT_READ_FAILS = 6,
    /* A write (of a characteristic or a descriptor) completes with the
     * generic failure (status 257). */
    PELORIN_SIM_FAULT_WRITE_FAILS = 7,
    /* The device rejects a subscription or unsubscription. */
    PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED = 8,
    /* A read, write or (un)subscription request raises, as after an
     * explicit disconnect. */
    PELORIN_SIM_FAULT_REQUEST_RAISES = 9,
    /* Starting a scan raises (peripheral argument ignored, pass -1). */
    PELORIN_SIM_FAULT_SCAN_RAISES = 10,
    /* Cancelling a scan raises (peripheral argument ignored, pass -1). */
    PELORIN_SIM_FAULT_CANCEL_RAISES = 11
} PelorinSimFault;

/* Arms a fault for the next `times` operations of its kind on the
 * peripheral (-1: until cleared). `arg` is the service position for
 * PELORIN_SIM_FAULT_CHARACTERISTICS and ignored otherwise. Returns 1 when
 * armed. */
int PELORIN_CALL PelorinSim_InjectFault(int peripheral, int fault, int arg, int times);

/* Disarms every fault. */
void PELORIN_CALL PelorinSim_ClearFaults(void);

/* ---- advertisement data and links --------------------------------------- */

/* The AD structures (length, type, bytes) of the peripheral's following
 * advertisements, copied: at most 31 bytes, or up to 1650 for extended
 * advertisements. `connectable` 0 marks them as not connectable. A null
 * `data` goes back to what the radio makes by itself: the flags, the service
 * UUIDs (those that fit in 31 bytes) and a scan response with the name.
 * A run's service filter looks at the UUIDs the advertisement carries (lists
 * and service data). 0 for more than 1650 bytes. */
int PELORIN_CALL PelorinSim_SetAdvertisementData(int peripheral, const uint8_t* data, size_t count,
                                                 int connectable);

/* The AD structures of the scan response that follows each advertisement,
 * copied (at most 1650 bytes); with `data` not null and a count of 0 none
 * follows; a null `data` goes back to the name. */
int PELORIN_CALL PelorinSim_SetScanResponse(int peripheral, const uint8_t* data, size_t count);

/* Sends one advertisement now that carries exactly these bytes (not checked:
 * malformed structures pass as they are; at most 1650 bytes), as a scan
 * response when `scan_response` is 1. 1 when a scan is running to receive
 * it. */
int PELORIN_CALL PelorinSim_AdvertiseData(int peripheral, const uint8_t* data, size_t count,
                                          int scan_response);

/* The ATT MTU the peripheral's links reach (23 to 517; 23 by default). */
int PELORIN_CALL PelorinSim_SetMTU(int peripheral, uint32_t mtu);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PELORIN64_SIM_H */
