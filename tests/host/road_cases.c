/*
 * The road of a typical use, as a host walks it, in the world of the library
 * under test (host_world.h: scripted on the virtual radio, or prepared
 * outside the process on a mocked system stack): create, live and background discovery with filters, the
 * records read through the header's layout, stop and connect from inside the new-device callback, the service
 * table, read, write, subscribe, notified values, unsubscribe, disconnect, free. Each step builds on the one
 * before; after a failed step the rest is reported failed without running.
 */
#include "road_cases.h"

#include <stdio.h>
#include <string.h>

#include "host_api.h"
#include "host_check.h"
#include "host_text.h"
#include "host_world.h"

/* The limits leave room over what the road expects: 3 live records (two in the first run, one in
   the last), 6 notes (one echo and a run of 5), and 2 services with 2 characteristics each. */
enum { Deadline = 10000, MaxRecords = 8, MaxNotes = 16, MaxServices = 4, MaxChars = 4 };

/* The world (host_world.h). */
static const THostWorld* World;
/* The ids are the device addresses read as one hexadecimal number: "A1B2C3D4E5F6" becomes
   0xA1B2C3D4E5F6. */
static const uint64_t HeartID = 0xA1B2C3D4E5F6ull;
static const uint64_t ThermoID = 0x0A0B0C0D0E0Full;

/* The host's references, handed back by the callbacks. */
static int ManagerRef, DeviceRef;

/* What the callbacks saw. Counters are atomics; the data behind a counter is
 * written before the counter is raised. */
static struct {
    /* Goes on counting past MaxRecords, when nothing more is copied, so a reader has to check an
       index against both limits. */
    volatile int published; /* live records copied */
    /* The library's own pointer, kept beside the copy so that LiveDiscovery can compare the two
       after the stop. */
    const unsigned char* record[MaxRecords];
    unsigned char copy[MaxRecords][280];
    volatile int ends;
    /* The end_ fields describe the latest run only; each end overwrites them before it raises
       `ends`. */
    const void* end_d;
    uint64_t end_count;
    int64_t end_header_count;
    int end_beacon_seen, end_heart_seen, end_zero_tail;
    volatile int wrong_ref;
} Discovery;

/* Set by the step that stops and connects from inside the callback. */
static volatile int ConnectInCallback;
/* Filled by OnNewDevice on the way through its stop and connect. `done` is raised last, so the
   other fields may be read once it is 1. */
static struct {
    volatile int done;
    uint64_t stop_result, connect_result;
    int ends_during_stop;
    TSharedBLEdevice* device;
} InCallback;

/* One service as read from the table while the callback runs. Names are kept as lengths and one
   comparison, not as text. */
typedef struct {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
    int name_length, name_is_noname;
    int64_t char_count;
    uint64_t descriptor[MaxChars];
    uint32_t char_d1[MaxChars];
    int char_name_length[MaxChars];
} TSeenService;

/* The counters are never reset and grow over the whole road, so a step compares with a total or
   with a value it took at its start. */
static struct {
    volatile int connects, disconnects, tables, reads, writes, subscribes, unsubscribes, notes;
    volatile int wrong_devref;
    int64_t service_count;
    TSeenService service[MaxServices];
    uint16_t read_sc;
    uint8_t read_status, read_value[8];
    uint64_t read_cnt;
    uint16_t write_sc, sub_sc, unsub_sc;
    uint8_t write_status, sub_status, unsub_status;
    struct {
        uint16_t sc;
        uint8_t status, value[8];
        uint64_t cnt;
    } note[MaxNotes];
} Device;

/* Not NULL from Create until the manager is freed; HostRunRoad relies on this to free it exactly
   once. */
static TPelorin* Manager;
/* Set by ConnectFromNewDeviceCallback; the steps after that one need it. */
static TSharedBLEdevice* HeartDevice;
static int RoadBroken;

/* ---- callbacks ------------------------------------------------------------ */

static void CheckDevref(void* devref) {
    /* Only counted here; the Disconnect step checks the sum for all device callbacks up to then. */
    if (devref != &DeviceRef) HostAtomicAdd(&Device.wrong_devref, 1);
}

static void PELORIN_CALL OnConnect(void* devref) {
    CheckDevref(devref);
    HostAtomicAdd(&Device.connects, 1);
}

static void PELORIN_CALL OnDisconnect(void* devref) {
    CheckDevref(devref);
    HostAtomicAdd(&Device.disconnects, 1);
}

/* Walks the table as a host does: counts at offset -8, 280-byte strides,
 * fields at their offsets. */
static void PELORIN_CALL OnServicesDiscovered(void* devref, TServicesList sl) {
    const unsigned char* services = (const unsigned char*)sl;
    int64_t s;
    CheckDevref(devref);
    /* The full count is stored, while the loop stops at MaxServices, so that a table with too many
       services still shows up in the ServiceTable check. */
    Device.service_count = PelorinArrayCount(sl);
    for (s = 0; s < Device.service_count && s < MaxServices; ++s) {
        const unsigned char* item = services + 280 * s;
        /* Offset 272 holds the pointer to the service's characteristics, an array with its own
           count in front and the same 280-byte stride. */
        const unsigned char* chars = (const unsigned char*)HostPointer(item + 272);
        TSeenService* seen = &Device.service[s];
        int64_t c;
        seen->name_length = HostTextLength(item);
        seen->name_is_noname = HostTextIs(item, "<noname service>");
        seen->d1 = HostU32(item + 256);
        seen->d2 = HostU16(item + 260);
        seen->d3 = HostU16(item + 262);
        memcpy(seen->d4, item + 264, 8);
        seen->char_count = PelorinArrayCount(chars);
        for (c = 0; c < seen->char_count && c < MaxChars; ++c) {
            const unsigned char* ch = chars + 280 * c;
            /* A characteristic starts with 8 bytes of property bits; its name follows at 8 and its
               id at 264, each 8 bytes further on than in a service record. */
            seen->descriptor[c] = HostU64(ch);
            seen->char_name_length[c] = HostTextLength(ch + 8);
            seen->char_d1[c] = HostU32(ch + 264);
        }
    }
    HostAtomicAdd(&Device.tables, 1);
}

static void CopyValue(uint8_t out[8], const uint8_t* val, uint64_t cnt) {
    memset(out, 0, 8);
    /* Keeps at most the first 8 bytes. Callers store `cnt` separately, so a longer value is still
       recognised by its length. */
    memcpy(out, val, cnt < 8 ? (size_t)cnt : 8);
}

static void PELORIN_CALL OnRead(void* devref, uint16_t sc, uint8_t status, const uint8_t* val, uint64_t cnt) {
    CheckDevref(devref);
    Device.read_sc = sc;
    Device.read_status = status;
    Device.read_cnt = cnt;
    CopyValue(Device.read_value, val, cnt);
    HostAtomicAdd(&Device.reads, 1);
}

static void PELORIN_CALL OnNotify(void* devref, uint16_t sc, uint8_t status, const uint8_t* val,
                                  uint64_t cnt) {
    /* The slot is chosen before the counter is raised, so the note is complete when a waiting step
       sees the new count. Two deliveries at once would take the same slot. */
    const int n = HostAtomicLoad(&Device.notes);
    CheckDevref(devref);
    if (n < MaxNotes) {
        Device.note[n].sc = sc;
        Device.note[n].status = status;
        Device.note[n].cnt = cnt;
        CopyValue(Device.note[n].value, val, cnt);
    }
    /* Raised even when the note did not fit, so surplus notifications still show in the total. */
    HostAtomicAdd(&Device.notes, 1); /* one delivery thread: in order */
}

static void PELORIN_CALL OnWrite(void* devref, uint16_t sc, uint8_t status) {
    CheckDevref(devref);
    Device.write_sc = sc;
    Device.write_status = status;
    HostAtomicAdd(&Device.writes, 1);
}

static void PELORIN_CALL OnSubscribe(void* devref, uint16_t sc, uint8_t status) {
    CheckDevref(devref);
    Device.sub_sc = sc;
    Device.sub_status = status;
    HostAtomicAdd(&Device.subscribes, 1);
}

static void PELORIN_CALL OnUnsubscribe(void* devref, uint16_t sc, uint8_t status) {
    CheckDevref(devref);
    Device.unsub_sc = sc;
    Device.unsub_status = status;
    HostAtomicAdd(&Device.unsubscribes, 1);
}

static void AssignDeviceCallbacks(TSharedBLEdevice* device) {
    Api.BLEdevice_AssignOnConnect(device, OnConnect);
    Api.BLEdevice_AssignOnDisconnect(device, OnDisconnect);
    Api.BLEdevice_AssignOnServicesDiscovered(device, OnServicesDiscovered);
    Api.BLEdevice_AssignOnRead(device, OnRead);
    Api.BLEdevice_AssignOnNotify(device, OnNotify);
    Api.BLEdevice_AssignOnWrite(device, OnWrite);
    Api.BLEdevice_AssignOnSubscribe(device, OnSubscribe);
    Api.BLEdevice_AssignOnUnsubscribe(device, OnUnsubscribe);
}

/* Records every live report. When ConnectInCallback is set, it also stops the run and connects to
   the heart before returning, which tests that the library allows these calls from inside its own
   callback. */
static void PELORIN_CALL OnNewDevice(void* ref, PUE_dev_rec d) {
    const unsigned char* record = (const unsigned char*)d;
    const int n = HostAtomicLoad(&Discovery.published);
    if (ref != &ManagerRef) HostAtomicAdd(&Discovery.wrong_ref, 1);
    if (n < MaxRecords) {
        Discovery.record[n] = record;
        memcpy(Discovery.copy[n], record, 280);
    }
    HostAtomicAdd(&Discovery.published, 1);

    if (HostAtomicLoad(&ConnectInCallback) && HostU64(record + 8) == HeartID) {
        /* The first field of a record is the device reference, which the BLEdevice functions take. */
        TSharedBLEdevice* device = (TSharedBLEdevice*)HostPointer(record);
        const int ends_before = HostAtomicLoad(&Discovery.ends);
        /* Cleared before the stop and the connect, so that a further report of the heart does not
           start them again. */
        HostAtomicStore(&ConnectInCallback, 0);
        InCallback.stop_result = Api.BLEmanager_StopDiscovery(Manager);
        /* Counts the ends that arrived while the stop was running: 1 means OnDiscoveryEnd had
           finished before the stop returned. */
        InCallback.ends_during_stop = HostAtomicLoad(&Discovery.ends) - ends_before;
        /* Must come before the connect, because the service table is delivered while
           BLEdevice_Connect is still running. */
        AssignDeviceCallbacks(device);
        InCallback.connect_result = Api.BLEdevice_Connect(device, &DeviceRef);
        InCallback.device = device;
        HostAtomicStore(&InCallback.done, 1);
    }
}

/* Runs at the end of both kinds of discovery. A live run passes no array and a count of 0, so the
   first loop reads nothing and the second is held back by the NULL test. */
static void PELORIN_CALL OnDiscoveryEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    const unsigned char* records = (const unsigned char*)d;
    uint64_t i;
    if (ref != &ManagerRef) HostAtomicAdd(&Discovery.wrong_ref, 1);
    Discovery.end_d = d;
    Discovery.end_count = count;
    Discovery.end_header_count = PelorinArrayCount(d);
    Discovery.end_beacon_seen = Discovery.end_heart_seen = 0;
    Discovery.end_zero_tail = 1;
    for (i = 0; i < count; ++i) {
        const unsigned char* r = records + 280 * i;
        /* A device without a name is listed under a placeholder text, and still needs a device
           reference to count. */
        if (HostTextIs(r + 24, "<noname>") && HostPointer(r) != NULL) ++Discovery.end_beacon_seen;
        if (HostU64(r + 8) == HeartID && HostTextIs(r + 24, "Pelorin Heart")) ++Discovery.end_heart_seen;
    }
    /* The array may be longer than `count`. With a count of 4 and a header count of 6, records 4
       and 5 are checked to be zero in all their 280 bytes. */
    for (i = count; d != NULL && (int64_t)i < Discovery.end_header_count; ++i) {
        int k;
        for (k = 0; k < 280; ++k) {
            if (records[280 * i + (uint64_t)k] != 0) Discovery.end_zero_tail = 0;
        }
    }
    HostAtomicAdd(&Discovery.ends, 1);
}

/* ---- steps ------------------------------------------------------------------ */

static void Create(void) {
    /* The world has to be ready before the manager exists, as the discovery steps count on its
       devices. */
    REQUIRE(World->build());
    Manager = Api.BLEmanager_create();
    REQUIRE(Manager != NULL);
    CHECK_WORLD(World->platform_exists(), 1);
    Api.BLEmanager_AssignOnNewDeviceFound(Manager, OnNewDevice);
    Api.BLEmanager_AssignOnDiscoveryEnd(Manager, OnDiscoveryEnd);
}

/* The position of the first copied record with this id, or -1. Searches the copies, not the
   library's memory, and covers all runs so far. */
static int FindRecord(uint64_t id) {
    int i;
    for (i = 0; i < HostAtomicLoad(&Discovery.published) && i < MaxRecords; ++i) {
        if (HostU64(Discovery.copy[i] + 8) == id) return i;
    }
    return -1;
}

static void LiveDiscovery(void) {
    uint16_t filter[128];
    int heart, thermo, ends;
    /* Two alternatives with stray spaces around them. The checks below expect the spaces to be
       ignored and a part of a name to be enough: "Heart" finds "Pelorin Heart" and "Thermo" finds
       "Thermo 7". */
    HostFilter(filter, " Heart , Thermo");
    REQUIRE(Api.BLEmanager_StartDiscoveryLive(Manager, &ManagerRef, 0xFFFFFFFFu, filter) == 1);
    REQUIRE(HostWaitAtLeast(&Discovery.published, 2, Deadline));
    /* Lets events still under way arrive first, so that the count below would show a device that
       should have been filtered out. */
    CHECK(World->settle(Deadline) == 1);
    /* A second advertisement of a listed device is not reported again. */
    CHECK(World->advertise_heart_again() == 1);
    /* Without this wait a wrong third report could arrive after the count was checked. */
    CHECK(World->settle(Deadline) == 1);
    CHECK(HostAtomicLoad(&Discovery.published) == 2);

    heart = FindRecord(HeartID);
    thermo = FindRecord(ThermoID);
    REQUIRE(heart >= 0 && thermo >= 0);
    CHECK(HostPointer(Discovery.copy[heart]) != NULL);
    CHECK(HostPointer(Discovery.copy[heart]) != HostPointer(Discovery.copy[thermo]));
    /* The field is a signed 64-bit number; without the cast -40 would read as a huge positive
       value. */
    CHECK((int64_t)HostU64(Discovery.copy[heart] + 16) == -40);
    CHECK((int64_t)HostU64(Discovery.copy[thermo] + 16) == -71);
    CHECK(HostTextIs(Discovery.copy[heart] + 24, "Pelorin Heart"));
    CHECK(HostTextIs(Discovery.copy[thermo] + 24, "Thermo 7"));

    /* A live run ends inside the stop, with no array. */
    ends = HostAtomicLoad(&Discovery.ends);
    CHECK(Api.BLEmanager_StopDiscovery(Manager) == 1);
    /* Checked without waiting, because the end has to be reported before the stop returns. */
    CHECK(HostAtomicLoad(&Discovery.ends) == ends + 1);
    CHECK(Discovery.end_d == NULL && Discovery.end_count == 0);
    /* The record handed to the callback is unchanged until the next start. */
    CHECK(memcmp(Discovery.record[heart], Discovery.copy[heart], 280) == 0);
    CHECK(Discovery.wrong_ref == 0);
}

static void BackgroundDiscovery(void) {
    uint16_t filter[128];
    /* Both counters already hold the live run's events, so this step measures from here. */
    const int published = HostAtomicLoad(&Discovery.published);
    const int ends = HostAtomicLoad(&Discovery.ends);
    HostFilter(filter, "");
    REQUIRE(Api.BLEmanager_StartDiscoveryInBackground(Manager, &ManagerRef, 300, filter) == 1);
    REQUIRE(HostWaitAtLeast(&Discovery.ends, ends + 1, Deadline));
    /* OnNewDevice is still assigned, so a live report during this run would raise the counter. */
    CHECK(HostAtomicLoad(&Discovery.published) == published); /* nothing reported live */
    /* The previous run's devices were freed: all four are new again. */
    CHECK(Discovery.end_d != NULL);
    CHECK(Discovery.end_count == 4);
    /* At least, not exactly: the array may have spare records, which the next check wants zeroed. */
    CHECK(Discovery.end_header_count >= 4);
    CHECK(Discovery.end_zero_tail);
    CHECK(Discovery.end_beacon_seen == 1);
    CHECK(Discovery.end_heart_seen == 1);
}

static void ConnectFromNewDeviceCallback(void) {
    uint16_t filter[128];
    const int ends = HostAtomicLoad(&Discovery.ends);
    HostFilter(filter, "Heart");
    /* Set before the start, since the heart may be reported before BLEmanager_StartDiscoveryLive
       has returned. */
    HostAtomicStore(&ConnectInCallback, 1);
    REQUIRE(Api.BLEmanager_StartDiscoveryLive(Manager, &ManagerRef, 0xFFFFFFFFu, filter) == 1);
    /* Once `done` is raised, the callback has been through both the stop and the connect, and the
       results below are final. */
    REQUIRE(HostWaitAtLeast(&InCallback.done, 1, Deadline));
    CHECK(InCallback.stop_result == 1);
    CHECK(InCallback.ends_during_stop == 1);
    /* Together with the check above: the one end came inside the stop, and no second one has
       followed by now. */
    CHECK(HostAtomicLoad(&Discovery.ends) == ends + 1);
    CHECK(InCallback.connect_result == 1);
    CHECK(HostAtomicLoad(&Device.tables) == 1); /* inside the connect */
    /* Unlike the table, OnConnect is given time to arrive after the connect has returned. */
    REQUIRE(HostWaitAtLeast(&Device.connects, 1, Deadline));
    HeartDevice = InCallback.device;
    CHECK(Api.BLEdevice_IsConnected(HeartDevice) == 1);
    CHECK_WORLD(World->heart_linked(), 1);
}

static void ServiceTable(void) {
    static const uint8_t base_d4[8] = {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    static const uint8_t custom_d4[8] = {0xE0, 0xA9, 0xE5, 0x0E, 0x24, 0xDC, 0xCA, 0x9E};
    const TSeenService* heart = &Device.service[0];
    const TSeenService* custom = &Device.service[1];
    /* The entries compared below are filled only if the table had them; any other count ends the
       step here. */
    REQUIRE(Device.service_count == 2);
    /* A 16-bit id is widened with the Bluetooth base UUID: 0x180D stands in d1, followed by 0x0000
       and 0x1000. */
    CHECK(heart->d1 == 0x180D && heart->d2 == 0 && heart->d3 == 0x1000);
    CHECK(memcmp(heart->d4, base_d4, 8) == 0);
    /* A known service must have a name, but its wording is left open; only the length is held to 1
       to 63 units. */
    CHECK(heart->name_length >= 1 && heart->name_length <= 63);
    CHECK(!heart->name_is_noname);
    REQUIRE(heart->char_count == 2);
    CHECK(heart->descriptor[0] == 0x14); /* read + notify in the header's bit order */
    CHECK(heart->descriptor[1] == PELORIN_PROP_READ);
    CHECK(heart->char_d1[0] == 0x2A37 && heart->char_d1[1] == 0x2A38);

    /* The first three groups of the UUID text are read as numbers, 6E400001, B5A3 and F393; the
       remaining eight bytes stand in d4 in the order they are written. */
    CHECK(custom->d1 == 0x6E400001u && custom->d2 == 0xB5A3 && custom->d3 == 0xF393);
    CHECK(memcmp(custom->d4, custom_d4, 8) == 0);
    CHECK(custom->name_is_noname);
    REQUIRE(custom->char_count == 2);
    CHECK(custom->descriptor[0] == (PELORIN_PROP_WRITE | PELORIN_PROP_WRITE_NO_RESPONSE));
    CHECK(custom->descriptor[1] == PELORIN_PROP_NOTIFY);
    CHECK(custom->char_d1[0] == 0x6E400002u && custom->char_d1[1] == 0x6E400003u);
    /* An unknown characteristic has an empty name, whereas an unknown service gets a placeholder. */
    CHECK(custom->char_name_length[0] == 0 && custom->char_name_length[1] == 0);
}

static void Read(void) {
    REQUIRE(Api.BLEdevice_Read(HeartDevice, PELORIN_SERVCHAR(0, 1)) == 1);
    REQUIRE(HostWaitAtLeast(&Device.reads, 1, Deadline));
    /* The code holds the service in the high byte and the characteristic in the low one: (0, 1) is
       0x0001 and (1, 0) is 0x0100. */
    CHECK(Device.read_sc == 0x0001);
    CHECK(Device.read_status == 0);
    CHECK(Device.read_cnt == 1 && Device.read_value[0] == 0x02);
    /* A value that was read must go to OnRead alone, not to OnNotify as well. */
    CHECK(HostAtomicLoad(&Device.notes) == 0);
}

static void SubscribeWriteNotify(void) {
    static const uint8_t ping[4] = {'p', 'i', 'n', 'g'};
    uint8_t held[8];
    int i, held_length;
    /* The answer comes before the call returns. */
    REQUIRE(Api.BLEdevice_Subscribe(HeartDevice, PELORIN_SERVCHAR(1, 1)) == 1);
    /* No wait here on purpose: a late answer has to fail the check. */
    CHECK(HostAtomicLoad(&Device.subscribes) == 1);
    CHECK(Device.sub_sc == 0x0101 && Device.sub_status == 0);
    CHECK_WORLD(World->heart_subscribed(1, 1), 1);

    /* The echo service sends what is written back as a notification. */
    REQUIRE(Api.BLEdevice_Write(HeartDevice, PELORIN_SERVCHAR(1, 0), ping, sizeof ping) == 1);
    REQUIRE(HostWaitAtLeast(&Device.writes, 1, Deadline));
    CHECK(Device.write_sc == 0x0100 && Device.write_status == 0);
    /* The echo is surely note 0, since the heart measurement is not subscribed until further down. */
    REQUIRE(HostWaitAtLeast(&Device.notes, 1, Deadline));
    CHECK(Device.note[0].sc == 0x0101 && Device.note[0].status == 0);
    CHECK(Device.note[0].cnt == 4 && memcmp(Device.note[0].value, ping, 4) == 0);
    /* Not a CHECK_WORLD, because the bytes count too: they are compared only when a length of 4
       says that `held` was filled. */
    held_length = World->heart_value(1, 0, held, sizeof held);
    CHECK(held_length == HostUnknown || (held_length == 4 && memcmp(held, ping, 4) == 0));

    /* Notified values arrive in the order sent. */
    REQUIRE(Api.BLEdevice_Subscribe(HeartDevice, PELORIN_SERVCHAR(0, 0)) == 1);
    CHECK(HostAtomicLoad(&Device.subscribes) == 2);
    REQUIRE(World->notify_heart_run() == 1);
    /* One echo and five values make 6 notes; the run fills slots 1 to 5. */
    REQUIRE(HostWaitAtLeast(&Device.notes, 1 + HeartRunCount, Deadline));
    for (i = 1; i < 1 + HeartRunCount; ++i) {
        CHECK(Device.note[i].sc == 0x0000 && Device.note[i].status == 0 && Device.note[i].cnt == 4);
        /* Slot 1 holds 100 and slot 5 holds 104, so a lost, repeated or swapped value fails at its
           slot. */
        CHECK(HostU32(Device.note[i].value) == (uint32_t)(HeartRunFirst + i - 1));
    }
}

static void Unsubscribe(void) {
    static const uint8_t beat[2] = {0x00, 0x48};
    int notes;
    REQUIRE(Api.BLEdevice_Unsubscribe(HeartDevice, PELORIN_SERVCHAR(0, 0)) == 1);
    CHECK(HostAtomicLoad(&Device.unsubscribes) == 1);
    CHECK(Device.unsub_sc == 0x0000 && Device.unsub_status == 0);
    CHECK_WORLD(World->heart_subscribed(0, 0), 0);
    /* Late notifications are let in before the count is taken; otherwise they would look like
       values sent after the unsubscribe. */
    CHECK(World->settle(Deadline) == 1);
    notes = HostAtomicLoad(&Device.notes);
    CHECK(notes == 1 + HeartRunCount);
    /* A world that can answer must refuse to send, and the count below must stay the same in
       either world. */
    CHECK_WORLD(World->notify_heart_once(beat, sizeof beat), 0);
    CHECK(World->settle(Deadline) == 1);
    CHECK(HostAtomicLoad(&Device.notes) == notes);
}

/* Boolean results on a live device are exactly 0 or 1 in 64 bits. */
static void LiveResults(void) {
    static const uint8_t byte = 7;
    /* Taken before the calls below, none of which may lead to a read or write callback, whether it
       returns 0 or 1. */
    const int reads = HostAtomicLoad(&Device.reads);
    const int writes = HostAtomicLoad(&Device.writes);
    CHECK(Api.BLEdevice_IsConnected(HeartDevice) == 1);
    CHECK(Api.BLEdevice_Read(HeartDevice, PELORIN_SERVCHAR_NONE) == 1);  /* nothing to do */
    CHECK(Api.BLEdevice_Read(HeartDevice, PELORIN_SERVCHAR(5, 0)) == 0); /* no such service */
    CHECK(Api.BLEdevice_Read(HeartDevice, PELORIN_SERVCHAR(0, 9)) == 0); /* no such characteristic */
    /* A missing value with a size of 3 is refused, while a size of 0 in the next call succeeds
       with nothing to write. */
    CHECK(Api.BLEdevice_Write(HeartDevice, PELORIN_SERVCHAR(1, 0), NULL, 3) == 0);
    CHECK(Api.BLEdevice_Write(HeartDevice, PELORIN_SERVCHAR(1, 0), &byte, 0) == 1);
    /* The heart has only services 0 and 1. */
    CHECK(Api.BLEdevice_Subscribe(HeartDevice, PELORIN_SERVCHAR(3, 3)) == 0);
    CHECK(World->settle(Deadline) == 1);
    CHECK(HostAtomicLoad(&Device.reads) == reads);
    CHECK(HostAtomicLoad(&Device.writes) == writes);
}

static void Disconnect(void) {
    REQUIRE(Api.BLEdevice_Disconnect(HeartDevice) == 1);
    /* The callback may come after the call has returned, so it is waited for before the state is
       checked. */
    REQUIRE(HostWaitAtLeast(&Device.disconnects, 1, Deadline));
    CHECK(Api.BLEdevice_IsConnected(HeartDevice) == 0);
    CHECK_WORLD(World->heart_linked(), 0);
    /* Checked in the last step that expects device callbacks, so it covers those of the whole
       road. */
    CHECK(Device.wrong_devref == 0);
}

static void Free(void) {
    Api.BLEmanager_free(Manager);
    /* Keeps HostRunRoad from freeing the manager a second time. */
    Manager = NULL;
    CHECK(World->settle(Deadline) == 1);
    /* The platform manager lives on until the library is unloaded. */
    CHECK_WORLD(World->platform_exists(), 1);
}

/* The order matters: the steps share the manager, the device and the running counters, so a new
   step can shift the totals that later ones expect. */
static const THostCase Steps[] = {
    {"road: create a manager", Create},
    {"road: live discovery with a filter", LiveDiscovery},
    {"road: background discovery reports at its end", BackgroundDiscovery},
    {"road: stop and connect inside the new-device callback", ConnectFromNewDeviceCallback},
    {"road: the service table through the header's layout", ServiceTable},
    {"road: read", Read},
    {"road: subscribe, write and notified values", SubscribeWriteNotify},
    {"road: unsubscribe", Unsubscribe},
    {"road: Boolean results on a live device", LiveResults},
    {"road: disconnect", Disconnect},
    {"road: free", Free},
};

static void Broken(void) {
    /* Run in place of each remaining step, so that it appears under its own name as failed and the
       number of cases stays the same. */
    HostFail(__FILE__, __LINE__, "not run: an earlier step failed");
}

/* Meant for one run per process: neither RoadBroken nor the counters are set back, and several
   steps expect exact totals. */
void HostRunRoad(const THostWorld* world) {
    size_t i;
    World = world;
    for (i = 0; i < sizeof Steps / sizeof Steps[0]; ++i) {
        if (RoadBroken) {
            HostRunCase(Steps[i].name, Broken);
            continue;
        }
        HostRunCase(Steps[i].name, Steps[i].run);
        /* Asked right after the step, while the result is still that of the case just run. */
        if (!HostCaseOk()) RoadBroken = 1;
    }
    /* Reached with a manager only when the road broke after creating it and before Free; the
       library is unloaded next, so it is freed here. */
    if (Manager != NULL) {
        Api.BLEmanager_free(Manager);
        Manager = NULL;
    }
}
