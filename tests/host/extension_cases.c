/*
 * The extension exports seen from a host: the advertisement callback and its
 * 40-byte record read through byte offsets, the header's AD helpers over the
 * bytes it hands over (hostile ones included), service filters and their
 * bounds, writes of a chosen type and the link's MTU, and a characteristic's
 * descriptors: the 272-byte records of their array read through byte
 * offsets, reads, writes and what they refuse.
 */
#include "extension_cases.h"

#include <stdio.h>
#include <string.h>

#include "host_api.h"
#include "host_check.h"
#include "host_text.h"

/* The limits leave room to spare: the advertisement case expects 4 entries of at most 256 bytes.
   Calls past a limit are still counted but not stored. */
enum { Deadline = 10000, MaxAdvs = 8, MaxData = 320, MaxFound = 4 };

/* Only the address matters: it is handed over as the host's reference, and callbacks compare what
   they get back with it. */
static int Ref;

/* What the advertisement callback saw; one advertisement thread, so the
 * entries are written in order before the counter is raised. */
static struct {
    /* Raised after the entry is filled, so a reader that sees n here may read the entries below n,
       up to MaxAdvs. */
    volatile int count;
    /* The device record as raw bytes: handle at 0, ID at 8, signal strength at 16 and the name
       from 24 to the end. */
    unsigned char record[MaxAdvs][280];
    /* The advertisement record as raw bytes: data pointer at 0, whole length at 8, length without
       the scan response at 16, transmit power at 24 and flags at 32. */
    unsigned char adv[MaxAdvs][40];
    /* The advertised bytes are copied during the callback, so the later checks do not depend on
       how long the record's pointer stays good. */
    unsigned char data[MaxAdvs][MaxData];
    volatile int wrong_ref;
} Advs;

static struct {
    volatile int count;
    unsigned char record[MaxFound][280];
} Found;

/* Copies what it is given into the next free slot and makes no checks here; a wrong reference is
   only counted, and the test thread judges everything after the run. */
static void PELORIN_CALL OnAdvertisement(void* ref, PUE_dev_rec d, PUE_adv_rec adv) {
    /* Reading the slot number now and raising the counter at the end works only because one thread
       makes these calls; two at once would fill the same slot. */
    const int n = HostAtomicLoad(&Advs.count);
    if (ref != &Ref) HostAtomicAdd(&Advs.wrong_ref, 1);
    if (n < MaxAdvs) {
        const unsigned char* raw = (const unsigned char*)adv;
        const uint64_t count = HostU64(raw + 8);
        memcpy(Advs.record[n], d, 280);
        memcpy(Advs.adv[n], adv, 40);
        /* The copy is cut at MaxData: a count of 400 would copy 320 bytes, while the record copied
           above still tells the full length. */
        memcpy(Advs.data[n], HostPointer(raw), count < MaxData ? (size_t)count : MaxData);
    }
    /* Raised even when the slots are full, so that a check for an exact count notices surplus
       calls. */
    HostAtomicAdd(&Advs.count, 1);
}

/* Stores the record the same way; the cases later take the device handle from its first bytes and
   the ID from offset 8. */
static void PELORIN_CALL OnNewDevice(void* ref, PUE_dev_rec d) {
    const int n = HostAtomicLoad(&Found.count);
    (void)ref;
    if (n < MaxFound) memcpy(Found.record[n], d, 280);
    HostAtomicAdd(&Found.count, 1);
}

/* Clears the counters with a plain memset, so it must run while no callback can arrive; the cases
   call it before they create their manager. The descriptor results are not covered, and their case
   clears them itself. */
static void Reset(void) {
    memset((void*)&Advs, 0, sizeof Advs);
    memset((void*)&Found, 0, sizeof Found);
}

/* Three AD structures, each a length, a type and data, where the length counts the type but not
   itself. They are flags (02 01 06), transmit power (02 0A F4) and manufacturer data (05 FF,
   company 59 00, then BE EF): 3 + 3 + 6 = 12 bytes. */
static const uint8_t Beacon[] = {0x02, 0x01, 0x06, 0x02, 0x0A, 0xF4, 0x05, 0xFF, 0x59, 0x00, 0xBE, 0xEF};
/* One more structure, the complete local name: length 4 is the type byte plus three letters, so 5
   bytes in all. */
static const uint8_t Response[] = {0x04, 0x09, 'E', 'x', 't'};
static const TGUID HeartRate = {0x180D, 0, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

/* Any world: the filter's bounds, without a run. */
static void ServiceFilterBounds(void) {
    /* Static, which keeps 10,000 entries off the stack and leaves them zeroed; only the count is
       under test, not the UUIDs. */
    static TGUID many[10000];
    TPelorin* manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    CHECK(Api.BLEmanager_SetServiceFilter(manager, NULL, 0) == 1);
    CHECK(Api.BLEmanager_SetServiceFilter(manager, &HeartRate, 1) == 1);
    CHECK(Api.BLEmanager_SetServiceFilter(manager, many, PELORIN_SERVICE_FILTER_MAX) == 1);
    CHECK(Api.BLEmanager_SetServiceFilter(manager, many, 10000) == 0);
    CHECK(Api.BLEmanager_SetServiceFilter(manager, NULL, 3) == 0);
    /* The largest count there is: a size computed from it would wrap, so the count must be refused
       before it is used. */
    CHECK(Api.BLEmanager_SetServiceFilter(manager, many, (uint64_t)-1) == 0);
    /* Sets the callback and takes it away again with NULL, on a manager that never starts a run. */
    Api.BLEmanager_AssignOnAdvertisement(manager, OnAdvertisement);
    Api.BLEmanager_AssignOnAdvertisement(manager, NULL);
    Api.BLEmanager_free(manager);
}

/* Any world: addresses no radio is asked about, and handles that are not
 * live. */
static void AddressBounds(void) {
    TPelorin* manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    CHECK(Api.BLEmanager_DeviceFromAddress(NULL, 0xC0FFEE000001ull) == NULL);
    /* The first value past the 48 bits of a Bluetooth address, followed by the largest 64-bit one. */
    CHECK(Api.BLEmanager_DeviceFromAddress(manager, PELORIN_ADDRESS_MAX + 1) == NULL);
    CHECK(Api.BLEmanager_DeviceFromAddress(manager, (uint64_t)-1) == NULL);
    Api.BLEmanager_free(manager);
    /* The same address again, now through a handle that has been freed: the answer must be NULL,
       as for a null manager. */
    CHECK(Api.BLEmanager_DeviceFromAddress(manager, 0xC0FFEE000001ull) == NULL);
}

/* Any world: no failure yet, and handles that are not live. */
static void FailureBounds(void) {
    TUE_failure_rec reason;
    TPelorin* manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    /* A known pattern goes in first, so the check two lines on can tell that a call with no
       failure to report left the record alone: eight bytes of 0x5A read back as
       0x5A5A5A5A5A5A5A5A. */
    memset(&reason, 0x5A, sizeof reason);
    CHECK(Api.BLEmanager_GetLastFailure(manager, &reason) == 0);
    CHECK(reason.Operation == 0x5A5A5A5A5A5A5A5Aull);
    CHECK(Api.BLEmanager_GetLastFailure(manager, NULL) == 0);
    CHECK(Api.BLEmanager_GetLastFailure(NULL, &reason) == 0);
    CHECK(Api.BLEdevice_GetLastFailure(NULL, &reason) == 0);
    Api.BLEmanager_free(manager);
    /* A freed manager answers 0 too, even with a good record to fill. */
    CHECK(Api.BLEmanager_GetLastFailure(manager, &reason) == 0);
}

/* A fresh world with one peripheral that holds a readable Battery Level
 * (180F, 2A19): its number, or -1. */
static int AddBatteryPeripheral(const char* identifier, const char* name) {
    int p;
    Reset();
    Api.PelorinSim_Reset();
    p = Api.PelorinSim_AddPeripheral(identifier, name, -45, 0);
    if (Api.PelorinSim_AddService(p, "180F") != 0) return -1;
    if (Api.PelorinSim_AddCharacteristic(p, 0, "2A19", PELORIN_PROP_READ, 0) != 0) return -1;
    return p;
}

/* A read the peripheral fails, and a start the radio refuses: their
 * reasons, laid out as the header says. */
static void FailureReasons(void) {
    static const char read_fails[] = "the virtual radio's fault: read-fails";
    TUE_failure_rec reason;
    TPelorin* manager;
    PUE_dev_rec record;
    size_t i;
    int p;
    p = AddBatteryPeripheral("D1D2D3D4D5D9", "Faulty");
    REQUIRE(p >= 0);
    manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    /* The record comes straight from the address, so no discovery run is needed before connecting. */
    record = Api.BLEmanager_DeviceFromAddress(manager, 0xD1D2D3D4D5D9ull);
    REQUIRE(record != NULL);
    REQUIRE(Api.BLEdevice_Connect(record->DevRef, &Ref) == 1);
    REQUIRE(Api.PelorinSim_InjectFault(p, PELORIN_SIM_FAULT_READ_FAILS, 0, 1) == 1);
    /* The call returns 1 because the request was taken; the failure comes afterwards, so the
       reason is asked for only once the radio is idle. */
    CHECK(Api.BLEdevice_Read(record->DevRef, PELORIN_SERVCHAR(0, 0)) == 1);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    REQUIRE(Api.BLEdevice_GetLastFailure(record->DevRef, &reason) == 1);
    CHECK(reason.Operation == PELORIN_FAILED_READ);
    CHECK(reason.AttError == 0 && reason.Code == 0);
    /* Text holds 16-bit units and the expected string holds chars, so they are compared one by
       one. The loop leaves out the terminator, which the next line checks. */
    for (i = 0; i < sizeof read_fails - 1; ++i) CHECK(reason.Text[i] == (uint16_t)read_fails[i]);
    CHECK(reason.Text[sizeof read_fails - 1] == 0);
    /* The peripheral number is -1 here, because this fault strikes the scan and not one device. */
    REQUIRE(Api.PelorinSim_InjectFault(-1, PELORIN_SIM_FAULT_SCAN_RAISES, 0, 1) == 1);
    /* The refusal shows in the return value itself, so the reason can be read without waiting. */
    CHECK(Api.BLEmanager_StartDiscoveryLive(manager, &Ref, 0xFFFFFFFFu, NULL) == 0);
    REQUIRE(Api.BLEmanager_GetLastFailure(manager, &reason) == 1);
    CHECK(reason.Operation == PELORIN_FAILED_START);
    Api.BLEmanager_free(manager);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
}

/* A peripheral that does not advertise, connected by its address. */
static void DeviceFromAddress(void) {
    static const uint8_t level = 77;
    TPelorin* manager;
    PUE_dev_rec record;
    TSharedBLEdevice* device;
    int p;
    p = AddBatteryPeripheral("D1D2D3D4D5D7", "Quiet");
    REQUIRE(p >= 0);
    REQUIRE(Api.PelorinSim_SetValue(p, 0, 0, &level, 1) == 1);
    /* With advertising off, a run could not find this peripheral; only its address leads to it. */
    REQUIRE(Api.PelorinSim_SetAdvertising(p, 0) == 1);
    manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    record = Api.BLEmanager_DeviceFromAddress(manager, 0xD1D2D3D4D5D7ull);
    REQUIRE(record != NULL);
    CHECK(record->ID == 0xD1D2D3D4D5D7ull);
    /* "Quiet" has five letters, so index 5 must hold the terminator. */
    CHECK(record->name[0] == 'Q' && record->name[5] == 0);
    /* One above the real address: well formed, but no peripheral has it, so the answer is NULL and
       not an empty record. */
    CHECK(Api.BLEmanager_DeviceFromAddress(manager, 0xD1D2D3D4D5D8ull) == NULL);
    device = record->DevRef;
    REQUIRE(Api.BLEdevice_Connect(device, &Ref) == 1);
    CHECK(Api.BLEdevice_IsConnected(device) == 1);
    /* Asking again for a known address gives the same record pointer, also while the device is
       connected. */
    CHECK(Api.BLEmanager_DeviceFromAddress(manager, 0xD1D2D3D4D5D7ull) == record);
    /* Starting a run drops the connection, and the next line expects it gone as soon as the start
       has returned. */
    CHECK(Api.BLEmanager_StartDiscoveryLive(manager, &Ref, 0, NULL) == 1);
    CHECK(Api.BLEdevice_IsConnected(device) == 0);
    Api.BLEmanager_free(manager);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
}

/* Sends four advertisements in a fixed order, lets the callback store them and checks the copies
   after the run. Entry 0 is the peripheral's own data with its scan response; entries 1 to 3 are
   the malformed or oversized ones sent by hand. */
static void AdvertisementCallback(void) {
    uint8_t hostile[256];
    static const uint8_t zero_lengths[] = {0x00, 0x00, 0x02, 0x01};
    static const uint8_t past_the_end[] = {0x1E, 0xFF, 0x59};
    TPelorin* manager;
    int p, i;
    uint16_t company = 0;
    const uint8_t* bytes = NULL;
    uint64_t length = 0;
    Reset();
    Api.PelorinSim_Reset();
    p = Api.PelorinSim_AddPeripheral("A1A2A3A4A5A6", "Ext", -45, 0);
    REQUIRE(Api.PelorinSim_SetAdvertisementData(p, Beacon, sizeof Beacon, 1) == 1);
    REQUIRE(Api.PelorinSim_SetScanResponse(p, Response, sizeof Response) == 1);
    manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    Api.BLEmanager_AssignOnNewDeviceFound(manager, OnNewDevice);
    Api.BLEmanager_AssignOnAdvertisement(manager, OnAdvertisement);
    CHECK(Api.BLEmanager_StartDiscoveryLive(manager, &Ref, 0xFFFFFFFFu, NULL) == 1);
    /* The first advertisement has to be stored before more are sent, or entry 0 might not be the
       beacon. */
    CHECK(HostWaitAtLeast(&Advs.count, 1, Deadline));
    /* A 255-byte structure, zero lengths, a length past the end. */
    hostile[0] = 0xFF;
    /* Length 255 and type 0xFF (manufacturer data): the length byte plus the 255 bytes it
       announces fill the 256-byte array exactly. */
    hostile[1] = 0xFF;
    memset(hostile + 2, 0xAB, sizeof hostile - 2);
    CHECK(Api.PelorinSim_AdvertiseData(p, hostile, sizeof hostile, 0) == 1);
    CHECK(Api.PelorinSim_AdvertiseData(p, zero_lengths, sizeof zero_lengths, 0) == 1);
    /* The length 0x1E announces 30 bytes but only two follow. The last argument is 1 here, and the
       checks below find this one marked as a scan response. */
    CHECK(Api.PelorinSim_AdvertiseData(p, past_the_end, sizeof past_the_end, 1) == 1);
    CHECK(HostWaitAtLeast(&Advs.count, 4, Deadline));
    CHECK(Api.BLEmanager_StopDiscovery(manager) == 1);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    /* An exact count: fewer would leave entries empty that are read below, and more would mean an
       advertisement was delivered twice. */
    REQUIRE(HostAtomicLoad(&Advs.count) == 4);
    CHECK(HostAtomicLoad(&Advs.wrong_ref) == 0);
    /* Four advertisements but one new device: the later ones from the same peripheral do not
       report it again. */
    REQUIRE(HostAtomicLoad(&Found.count) == 1);

    for (i = 0; i < 4; ++i) {
        /* The device object's record: its handle, ID and name. */
        CHECK(memcmp(Advs.record[i], Found.record[0], 16) == 0);
        /* The signal strength is a signed 64-bit value read as unsigned, so -45 is cast the same
           way before comparing. */
        CHECK(HostU64(Advs.record[i] + 16) == (uint64_t)-45);
        CHECK(HostTextIs(Advs.record[i] + 24, "Ext"));
    }
    /* The first: the data set, then its scan response. */
    CHECK(HostU64(Advs.adv[0] + 8) == sizeof Beacon + sizeof Response);
    /* Offset 8 counts everything, 12 + 5 = 17 bytes, while offset 16 counts only the
       advertisement's 12. The difference tells where the scan response starts. */
    CHECK(HostU64(Advs.adv[0] + 16) == sizeof Beacon);
    /* The power byte 0xF4 is signed: 244 - 256 = -12. */
    CHECK((int64_t)HostU64(Advs.adv[0] + 24) == -12);
    CHECK(HostU64(Advs.adv[0] + 32) == (PELORIN_ADV_CONNECTABLE | PELORIN_ADV_SCAN_RESPONSE));
    CHECK(PelorinAdManufacturerData(Advs.data[0], HostU64(Advs.adv[0] + 8), 0, &company, &bytes, &length));
    /* The company number is stored low byte first, so 59 00 reads as 0x0059. Of the structure's 5
       counted bytes, one is the type and two are the company, which leaves 2. */
    CHECK(company == 0x0059 && length == 2 && bytes[0] == 0xBE && bytes[1] == 0xEF);
    /* The 255-byte structure: extended, walked whole. */
    CHECK(HostU64(Advs.adv[1] + 8) == sizeof hostile);
    /* At 256 bytes this is far over the 31 of a legacy advertisement, so it must be flagged as
       extended. */
    CHECK(HostU64(Advs.adv[1] + 32) == (PELORIN_ADV_CONNECTABLE | PELORIN_ADV_EXTENDED));
    /* These bytes hold no transmit power structure, so the field carries the marker for "none" and
       not 0, which would be a valid power. */
    CHECK((int64_t)HostU64(Advs.adv[1] + 24) == PELORIN_ADV_TXPOWER_NONE);
    CHECK(PelorinAdManufacturerData(Advs.data[1], sizeof hostile, 0, &company, &bytes, &length));
    /* The 255 counted bytes are the type, two company bytes and 252 of data; a length kept in too
       small a type or cut short would show here. */
    CHECK(company == 0xABAB && length == 252);
    /* Zero lengths end the structures; a length past the end too. */
    CHECK(memcmp(Advs.data[2], zero_lengths, sizeof zero_lengths) == 0);
    /* The walk has to end at the first zero length; the 02 01 behind the zeros must not be taken
       for flags. */
    CHECK(!PelorinAdFlags(Advs.data[2], sizeof zero_lengths, NULL));
    /* Sent as a scan response alone, so the advertisement's own part is 0 bytes long. */
    CHECK(HostU64(Advs.adv[3] + 16) == 0);
    CHECK(HostU64(Advs.adv[3] + 32) == (PELORIN_ADV_CONNECTABLE | PELORIN_ADV_SCAN_RESPONSE));
    /* The helper must refuse a structure that runs past the given length, although the buffer
       behind it is larger and could be read. */
    CHECK(!PelorinAdManufacturerData(Advs.data[3], sizeof past_the_end, 0, &company, &bytes, &length));
    Api.BLEmanager_free(manager);
}

/* Two peripherals, of which only Heart has the service; the exact count of one shows that Plain
   was held back. */
static void ServiceFilterRun(void) {
    TPelorin* manager;
    int heart;
    Reset();
    Api.PelorinSim_Reset();
    heart = Api.PelorinSim_AddPeripheral("B1B2B3B4B5B6", "Heart", -45, 0);
    REQUIRE(Api.PelorinSim_AddService(heart, "180D") == 0);
    REQUIRE(Api.PelorinSim_AddPeripheral("C1C2C3C4C5C6", "Plain", -45, 0) >= 0);
    manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    Api.BLEmanager_AssignOnNewDeviceFound(manager, OnNewDevice);
    /* Set before the start, because a run works with the filter in place when it began. */
    CHECK(Api.BLEmanager_SetServiceFilter(manager, &HeartRate, 1) == 1);
    CHECK(Api.BLEmanager_StartDiscoveryLive(manager, &Ref, 0xFFFFFFFFu, NULL) == 1);
    /* Waiting for idle, and not just for the first report, gives Plain its chance to turn up
       wrongly. */
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    CHECK(Api.BLEmanager_StopDiscovery(manager) == 1);
    REQUIRE(HostAtomicLoad(&Found.count) == 1);
    /* Offset 8 of the stored record is the device ID, which is the address given as text above,
       read as a number. */
    CHECK(HostU64(Found.record[0] + 8) == 0xB1B2B3B4B5B6ull);
    Api.BLEmanager_free(manager);
}

/* Gives one characteristic write with response and the other write without, then tries both kinds
   on both, so each call is accepted once and refused once for the wrong type. */
static void WriteTypesAndMtu(void) {
    static const uint8_t value[] = {0x42};
    TPelorin* manager;
    TSharedBLEdevice* device;
    int p;
    Reset();
    Api.PelorinSim_Reset();
    p = Api.PelorinSim_AddPeripheral("D1D2D3D4D5D6", "Sink", -45, 0);
    REQUIRE(Api.PelorinSim_AddService(p, "6E400001-B5A3-F393-E0A9-E50E24DCCA9E") == 0);
    REQUIRE(Api.PelorinSim_AddCharacteristic(p, 0, "6E400002-B5A3-F393-E0A9-E50E24DCCA9E", PELORIN_PROP_WRITE,
                                             0) == 0);
    REQUIRE(Api.PelorinSim_AddCharacteristic(p, 0, "6E400003-B5A3-F393-E0A9-E50E24DCCA9E",
                                             PELORIN_PROP_WRITE_NO_RESPONSE, 0) == 1);
    REQUIRE(Api.PelorinSim_SetMTU(p, 185) == 1);
    /* A refused size must leave the earlier 185 in place, which the check after connecting
       confirms. */
    CHECK(Api.PelorinSim_SetMTU(p, 600) == 0);
    manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    Api.BLEmanager_AssignOnNewDeviceFound(manager, OnNewDevice);
    CHECK(Api.BLEmanager_StartDiscoveryLive(manager, &Ref, 0xFFFFFFFFu, NULL) == 1);
    CHECK(HostWaitAtLeast(&Found.count, 1, Deadline));
    CHECK(Api.BLEmanager_StopDiscovery(manager) == 1);
    REQUIRE(HostAtomicLoad(&Found.count) == 1);
    /* The handle comes from the copied record and stays usable after the run has stopped. */
    device = (TSharedBLEdevice*)HostPointer(Found.record[0]);
    /* The MTU belongs to a link, so it reads 0 before connecting, and again after disconnecting. */
    CHECK(Api.BLEdevice_GetMTU(device) == 0);
    REQUIRE(Api.BLEdevice_Connect(device, &Ref) == 1);
    CHECK(Api.BLEdevice_GetMTU(device) == 185);
    CHECK(Api.BLEdevice_WriteWithResponse(device, PELORIN_SERVCHAR(0, 0), value, 1) == 1);
    CHECK(Api.BLEdevice_WriteWithoutResponse(device, PELORIN_SERVCHAR(0, 0), value, 1) == 0);
    CHECK(Api.BLEdevice_WriteWithoutResponse(device, PELORIN_SERVCHAR(0, 1), value, 1) == 1);
    CHECK(Api.BLEdevice_WriteWithResponse(device, PELORIN_SERVCHAR(0, 1), value, 1) == 0);
    CHECK(Api.BLEdevice_WriteWithResponse(device, PELORIN_SERVCHAR(0, 1), NULL, 1) == 0);
    /* 512 bytes is the longest attribute value Bluetooth allows. The array here holds a single
       byte, so 513 must be refused on its length before anything is copied. */
    CHECK(Api.BLEdevice_WriteWithResponse(device, PELORIN_SERVCHAR(0, 0), value, 513) == 0);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    /* The last argument picks writes with response (1) or without (0). Each characteristic got
       exactly one write of its own type, so the refused calls never reached the peripheral. */
    CHECK(Api.PelorinSim_WriteCount(p, 0, 0, 1) == 1 && Api.PelorinSim_WriteCount(p, 0, 0, 0) == 0);
    CHECK(Api.PelorinSim_WriteCount(p, 0, 1, 0) == 1 && Api.PelorinSim_WriteCount(p, 0, 1, 1) == 0);
    CHECK(Api.BLEdevice_Disconnect(device) == 1);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    CHECK(Api.BLEdevice_GetMTU(device) == 0);
    Api.BLEmanager_free(manager);
    /* After the manager is freed its device handles are dead too, and the call answers 0. */
    CHECK(Api.BLEdevice_GetMTU(device) == 0);
}

enum { MaxDescriptorEvents = 8 };

/* What the descriptor callbacks saw, in the order the counters rose. */
static struct {
    volatile int reads;
    volatile int writes;
    volatile int wrong_ref;
    /* The same entry serves both callbacks; writes leave count and bytes at zero, because their
       callback carries no value. */
    struct {
        uint16_t serv_char;
        uint64_t index;
        uint8_t status;
        uint64_t count;
        uint8_t bytes[8];
    } read[MaxDescriptorEvents], write[MaxDescriptorEvents];
} Desc;

/* Fills the entry first and raises the counter last, so the test may read entry n once it has seen
   n + 1 reads. */
static void PELORIN_CALL OnDescriptorRead(void* devref, uint16_t serv_char, uint64_t index, uint8_t status,
                                          const uint8_t* val, uint64_t cnt) {
    const int n = HostAtomicLoad(&Desc.reads);
    if (devref != &Ref) HostAtomicAdd(&Desc.wrong_ref, 1);
    if (n < MaxDescriptorEvents) {
        Desc.read[n].serv_char = serv_char;
        Desc.read[n].index = index;
        Desc.read[n].status = status;
        Desc.read[n].count = cnt;
        /* At most 8 bytes are kept, though count above holds the full length. Without a value the
           bytes stay zero from the memset at the start of the case. */
        if (val != NULL) memcpy(Desc.read[n].bytes, val, cnt < 8 ? (size_t)cnt : 8);
    }
    HostAtomicAdd(&Desc.reads, 1);
}

static void PELORIN_CALL OnDescriptorWrite(void* devref, uint16_t serv_char, uint64_t index, uint8_t status) {
    const int n = HostAtomicLoad(&Desc.writes);
    if (devref != &Ref) HostAtomicAdd(&Desc.wrong_ref, 1);
    if (n < MaxDescriptorEvents) {
        Desc.write[n].serv_char = serv_char;
        Desc.write[n].index = index;
        Desc.write[n].status = status;
    }
    HostAtomicAdd(&Desc.writes, 1);
}

/* Checks the 272-byte record at `at`: its name and its UUID's first field
 * (the rest is the Bluetooth base for a 16-bit UUID). */
static int DescriptorIs(const unsigned char* at, const char* name, uint32_t d1) {
    /* The base UUID as it lies in memory on a little-endian machine: the two 16-bit fields 0x0000
       and 0x1000 become 00 00 00 10, then come the last eight bytes as written. */
    static const unsigned char base[12] = {0x00, 0x00, 0x00, 0x10, 0x80, 0x00,
                                           0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    return HostTextIs(at, name) && HostU32(at + 256) == d1 && memcmp(at + 260, base, sizeof base) == 0;
}

/* Goes through the link's whole life in order: calls before connecting, the listing, refused
   requests, requests that go through, a dropped link and a freed manager. */
static void DescriptorsThroughTheExports(void) {
    static const uint8_t name[] = {'P', 'u', 'l', 's', 'e'};
    static const uint8_t renamed[] = {'B', 'e', 'a', 't'};
    static uint8_t too_long[513];
    TPelorin* manager;
    TSharedBLEdevice* device;
    const unsigned char* list;
    const uint16_t measurement = PELORIN_SERVCHAR(0, 0), plain = PELORIN_SERVCHAR(0, 1);
    int p;
    Reset();
    /* Reset does not touch these results, so they are cleared here, before a manager exists that
       could call back. */
    memset((void*)&Desc, 0, sizeof Desc);
    Api.PelorinSim_Reset();
    p = Api.PelorinSim_AddPeripheral("E1E2E3E4E5E6", "Pulse", -45, 0);
    REQUIRE(Api.PelorinSim_AddService(p, "180D") == 0);
    REQUIRE(Api.PelorinSim_AddCharacteristic(p, 0, "2A37", PELORIN_PROP_NOTIFY, 1) == 0);
    REQUIRE(Api.PelorinSim_AddCharacteristic(p, 0, "2A38", PELORIN_PROP_READ, 0) == 1);
    /* The new descriptor gets index 1 because the notifying characteristic already has its
       configuration descriptor (2902) at index 0. That is also why adding a 2902 by hand gives -1. */
    REQUIRE(Api.PelorinSim_AddDescriptor(p, 0, 0, "2901", name, sizeof name) == 1);
    CHECK(Api.PelorinSim_AddDescriptor(p, 0, 0, "2902", name, 2) == -1);
    manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    Api.BLEmanager_AssignOnNewDeviceFound(manager, OnNewDevice);
    CHECK(Api.BLEmanager_StartDiscoveryLive(manager, &Ref, 0xFFFFFFFFu, NULL) == 1);
    CHECK(HostWaitAtLeast(&Found.count, 1, Deadline));
    CHECK(Api.BLEmanager_StopDiscovery(manager) == 1);
    REQUIRE(HostAtomicLoad(&Found.count) == 1);
    device = (TSharedBLEdevice*)HostPointer(Found.record[0]);
    Api.BLEdevice_AssignOnDescriptorRead(device, OnDescriptorRead);
    Api.BLEdevice_AssignOnDescriptorWrite(device, OnDescriptorWrite);
    /* Not connected: nothing to list or ask. */
    CHECK(Api.BLEdevice_GetDescriptors(device, measurement) == NULL);
    CHECK(Api.BLEdevice_ReadDescriptor(device, measurement, 1) == 0);
    REQUIRE(Api.BLEdevice_Connect(device, &Ref) == 1);

    /* The array: the configuration descriptor first, then the user
     * description; the same array again; none for a plain characteristic. */
    list = (const unsigned char*)Api.BLEdevice_GetDescriptors(device, measurement);
    REQUIRE(list != NULL);
    REQUIRE(PelorinArrayCount(list) == 2);
    CHECK(DescriptorIs(list, "Client Characteristic Configuration", 0x2902));
    CHECK(DescriptorIs(list + 272, "Characteristic User Description", 0x2901));
    /* The pointers are compared, not the contents: a second call must hand out the same array, so
       a pointer the host kept stays good. */
    CHECK((const unsigned char*)Api.BLEdevice_GetDescriptors(device, measurement) == list);
    CHECK(Api.BLEdevice_GetDescriptors(device, plain) == NULL);
    CHECK(Api.BLEdevice_GetDescriptors(device, PELORIN_SERVCHAR_NONE) == NULL);
    /* The peripheral has a single service, so service 3 does not exist and the answer is NULL, as
       it is for a characteristic without descriptors. */
    CHECK(Api.BLEdevice_GetDescriptors(device, PELORIN_SERVCHAR(3, 0)) == NULL);

    /* Hostile requests: false, nothing sent. */
    CHECK(Api.BLEdevice_ReadDescriptor(device, measurement, 2) == 0);
    CHECK(Api.BLEdevice_ReadDescriptor(device, measurement, (uint64_t)-1) == 0);
    CHECK(Api.BLEdevice_ReadDescriptor(device, plain, 0) == 0);
    CHECK(Api.BLEdevice_ReadDescriptor(device, PELORIN_SERVCHAR_NONE, 0) == 0);
    /* Index 0 is the configuration descriptor, which a host may read about in the list but not
       write through this call. */
    CHECK(Api.BLEdevice_WriteDescriptor(device, measurement, 0, renamed, 2) == 0);
    CHECK(Api.BLEdevice_WriteDescriptor(device, measurement, 1, NULL, 2) == 0);
    CHECK(Api.BLEdevice_WriteDescriptor(device, measurement, 1, too_long, sizeof too_long) == 0);
    CHECK(Api.BLEdevice_WriteDescriptor(device, measurement, 2, renamed, sizeof renamed) == 0);
    /* The exception in this group: a write of no bytes returns 1 even with a null pointer, yet the
       checks below expect no callback and no write at the peripheral. */
    CHECK(Api.BLEdevice_WriteDescriptor(device, measurement, 1, NULL, 0) == 1);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    CHECK(HostAtomicLoad(&Desc.reads) == 0 && HostAtomicLoad(&Desc.writes) == 0);
    CHECK(Api.PelorinSim_DescriptorWriteCount(p, 0, 0, 1) == 0);

    /* A read answers the value; a write reaches the peripheral; a failed
     * read answers 255. */
    CHECK(Api.BLEdevice_ReadDescriptor(device, measurement, 1) == 1);
    /* Each answer is awaited before the next request, so the order of the entries is known and the
       fault set further down cannot hit the first read. */
    CHECK(HostWaitAtLeast(&Desc.reads, 1, Deadline));
    CHECK(Api.BLEdevice_WriteDescriptor(device, measurement, 1, renamed, sizeof renamed) == 1);
    CHECK(HostWaitAtLeast(&Desc.writes, 1, Deadline));
    REQUIRE(Api.PelorinSim_InjectFault(p, PELORIN_SIM_FAULT_READ_FAILS, 0, 1) == 1);
    CHECK(Api.BLEdevice_ReadDescriptor(device, measurement, 1) == 1);
    CHECK(HostWaitAtLeast(&Desc.reads, 2, Deadline));
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    /* Exact counts, checked once all is idle: two reads and one write, with no answer given twice. */
    REQUIRE(HostAtomicLoad(&Desc.reads) == 2 && HostAtomicLoad(&Desc.writes) == 1);
    CHECK(HostAtomicLoad(&Desc.wrong_ref) == 0);
    CHECK(Desc.read[0].serv_char == measurement && Desc.read[0].index == 1 && Desc.read[0].status == 0);
    CHECK(Desc.read[0].count == sizeof name && memcmp(Desc.read[0].bytes, name, sizeof name) == 0);
    CHECK(Desc.write[0].serv_char == measurement && Desc.write[0].index == 1 && Desc.write[0].status == 0);
    /* The failed read still calls back, with 255 in place of the 0 of a good one, so a host
       waiting for an answer is not left hanging. */
    CHECK(Desc.read[1].status == 255);
    {
        uint8_t held[8] = {0};
        /* "Beat" is shorter than the "Pulse" it replaces, so a length of 4 shows that the old
           value was replaced whole and not just overwritten at the front. */
        CHECK(Api.PelorinSim_GetDescriptorValue(p, 0, 0, 1, held, sizeof held) == (int)sizeof renamed);
        CHECK(memcmp(held, renamed, sizeof renamed) == 0);
    }
    /* One write only, which also confirms that the empty write above never arrived. */
    CHECK(Api.PelorinSim_DescriptorWriteCount(p, 0, 0, 1) == 1);

    /* After the link went down: false; the array fetched stays listed. */
    CHECK(Api.PelorinSim_DropLink(p) == 1);
    CHECK(Api.PelorinSim_WaitIdle(Deadline) == 1);
    CHECK(Api.BLEdevice_ReadDescriptor(device, measurement, 1) == 0);
    CHECK(Api.BLEdevice_WriteDescriptor(device, measurement, 1, renamed, 1) == 0);
    /* The list outlives the link, though requests on its entries are now refused. */
    CHECK((const unsigned char*)Api.BLEdevice_GetDescriptors(device, measurement) == list);
    Api.BLEmanager_free(manager);
    /* Freeing the manager ends that: list must not be read from here on, and the old device handle
       gives NULL and 0. */
    CHECK(Api.BLEdevice_GetDescriptors(device, measurement) == NULL);
    CHECK(Api.BLEdevice_ReadDescriptor(device, measurement, 1) == 0);
}

/* These cases call none of the simulator's controls, so they can run against whichever world the
   host has loaded. */
static const THostCase AnyWorld[] = {
    {"extension: service filter bounds (0, the most, 10,000, null)", ServiceFilterBounds},
    {"extension: a device by address: addresses above 48 bits, null and freed managers", AddressBounds},
    {"extension: the last failure: none yet, null and freed handles, a null record", FailureBounds},
};

/* Each of these begins by resetting the counters and the simulated world, so none depends on what
   ran before it. */
static const THostCase SimWorld[] = {
    {"extension: the advertisement callback and its record, hostile AD structures", AdvertisementCallback},
    {"extension: a service filter reports only devices that advertise its services", ServiceFilterRun},
    {"extension: writes of a chosen type and the link's MTU", WriteTypesAndMtu},
    {"extension: a device that does not advertise, found by its address and connected", DeviceFromAddress},
    {"extension: the reasons of a failed read and a refused start", FailureReasons},
    {"extension: descriptors listed, read and written; hostile indexes, lengths and the configuration "
     "descriptor refused",
     DescriptorsThroughTheExports},
};

void HostRunExtensionCases(const THostWorld* world) {
    size_t i;
    (void)world;
    for (i = 0; i < sizeof AnyWorld / sizeof AnyWorld[0]; ++i) HostRunCase(AnyWorld[i].name, AnyWorld[i].run);
    /* Without the simulator's controls the second table cannot run, so the function says so and
       returns instead of letting those cases fail. */
    if (!HostApiHasSim()) {
        printf(
            "the cases that script advertisement data, the MTU and descriptors need the virtual radio's "
            "controls\n");
        return;
    }
    for (i = 0; i < sizeof SimWorld / sizeof SimWorld[0]; ++i) HostRunCase(SimWorld[i].name, SimWorld[i].run);
}
