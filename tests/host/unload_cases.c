/*
 * Loading and unloading, each case in a process of its own: this program
 * runs itself again with `--child <case>`, and the parent waits for the child
 * with a deadline, so that a hang at unload or at exit fails instead of
 * blocking the suite.
 */
#include "unload_cases.h"

#include <stdio.h>
#include <string.h>

#include "host_api.h"
#include "host_check.h"
#include "host_text.h"
#include "host_world.h"

enum { Deadline = 10000, ChildDeadline = 60000 };

static const char* LibraryPath;
static volatile int NewDevices, Ends, Notes, Disconnects;

static void PELORIN_CALL CountEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    (void)ref;
    (void)d;
    (void)count;
    HostAtomicAdd(&Ends, 1);
}

static void PELORIN_CALL CountNote(void* devref, uint16_t sc, uint8_t status, const uint8_t* val,
                                   uint64_t cnt) {
    (void)devref;
    (void)sc;
    (void)status;
    (void)val;
    (void)cnt;
    HostAtomicAdd(&Notes, 1);
}

static void PELORIN_CALL CountDisconnect(void* devref) {
    (void)devref;
    HostAtomicAdd(&Disconnects, 1);
}

static TSharedBLEdevice* FoundDevice;

static void PELORIN_CALL KeepDevice(void* ref, PUE_dev_rec d) {
    (void)ref;
    FoundDevice = d->DevRef;
    HostAtomicAdd(&NewDevices, 1);
}

/* A manager left with a live run going and a connected device whose
 * notifications keep coming. */
static TPelorin* LeaveRadioBusy(const THostWorld* world) {
    static int ref;
    uint16_t filter[128];
    TPelorin* manager;
    if (!world->build_busy()) return NULL;
    manager = Api.BLEmanager_create();
    if (manager == NULL) return NULL;
    Api.BLEmanager_AssignOnNewDeviceFound(manager, KeepDevice);
    HostFilter(filter, world->busy_filter);
    if (Api.BLEmanager_StartDiscoveryLive(manager, &ref, 0xFFFFFFFFu, filter) != 1) return NULL;
    if (!HostWaitAtLeast(&NewDevices, 1, Deadline)) return NULL;
    Api.BLEdevice_AssignOnNotify(FoundDevice, CountNote);
    Api.BLEdevice_AssignOnDisconnect(FoundDevice, CountDisconnect);
    if (Api.BLEdevice_Connect(FoundDevice, &ref) != 1) return NULL;
    if (Api.BLEdevice_Subscribe(FoundDevice, PELORIN_SERVCHAR(0, 0)) != 1) return NULL;
    if (world->stream_busy() != 1) return NULL;
    if (!HostWaitAtLeast(&Notes, 10, Deadline)) return NULL;
    return manager;
}

/* ---- the cases, as run in the child ------------------------------------------- */

/* Loading and unloading without any other call makes no platform object,
 * twice in a row. */
static void LoadUnloadMakesNothing(void) {
    int round;
    for (round = 0; round < 2; ++round) {
        THostLibrary* library = HostApiLoad(LibraryPath);
        REQUIRE(library != NULL);
        CHECK_WORLD(HostWorld()->platform_exists(), 0);
        CHECK(HostUnloadLibrary(library) == 1);
    }
}

/* After a manager was made and freed, unloading really unloads: loaded again,
 * the library holds no state of the earlier load. */
static void UnloadAfterFreeKeepsNoState(void) {
    static int ref;
    THostLibrary* library = HostApiLoad(LibraryPath);
    TPelorin* manager;
    REQUIRE(library != NULL);
    REQUIRE(HostWorld()->build_small());
    manager = Api.BLEmanager_create();
    REQUIRE(manager != NULL);
    Api.BLEmanager_AssignOnDiscoveryEnd(manager, CountEnd);
    REQUIRE(Api.BLEmanager_StartDiscoveryInBackground(manager, &ref, 50, NULL) == 1);
    REQUIRE(HostWaitAtLeast(&Ends, 1, Deadline));
    Api.BLEmanager_free(manager);
    CHECK_WORLD(HostWorld()->platform_exists(), 1);
    CHECK(HostUnloadLibrary(library) == 1);

    library = HostApiLoad(LibraryPath);
    REQUIRE(library != NULL);
    CHECK_WORLD(HostWorld()->platform_exists(), 0);
    CHECK(HostUnloadLibrary(library) == 1);
}

/* Unloading with a manager left alive, its run going and values flowing,
 * returns; the radio's threads go on without a crash (the library stays in
 * memory while they run), and the process then exits with all of it alive.
 * A world shared with later cases gets its run and link back first. */
static void UnloadWithManagerAlive(void) {
    THostLibrary* library = HostApiLoad(LibraryPath);
    const THostWorld* world = HostWorld();
    TPelorin* manager;
    REQUIRE(library != NULL);
    manager = LeaveRadioBusy(world);
    REQUIRE(manager != NULL);
    CHECK(HostUnloadLibrary(library) == 1);

    {
        const int notes = HostAtomicLoad(&Notes);
        CHECK(HostWaitAtLeast(&Notes, notes + 10, Deadline));
    }
    library = HostApiLoad(LibraryPath);
    REQUIRE(library != NULL);
    CHECK_WORLD(world->platform_exists(), 1);
    if (world->shared) {
        CHECK(Api.BLEmanager_StopDiscovery(manager) == 1);
        CHECK(Api.BLEdevice_Unsubscribe(FoundDevice, PELORIN_SERVCHAR(0, 0)) == 1);
        CHECK(Api.BLEdevice_Disconnect(FoundDevice) == 1);
        CHECK(HostWaitAtLeast(&Disconnects, 1, Deadline));
    }
}

/* The process exits with a manager alive and its run going (in a shared
 * world this case runs last). */
static void ExitWithManagerAlive(void) {
    THostLibrary* library = HostApiLoad(LibraryPath);
    REQUIRE(library != NULL);
    REQUIRE(LeaveRadioBusy(HostWorld()) != NULL);
}

/* `id` names the case on the child's command line. */
static const struct {
    const char* id;
    const char* name;
    void (*run)(void);
} Cases[] = {
    {"load-unload", "unload: load and unload make no platform object", LoadUnloadMakesNothing},
    {"unload-after-free", "unload: after a free the library keeps no state", UnloadAfterFreeKeepsNoState},
    {"unload-alive", "unload: a manager left alive neither hangs nor crashes", UnloadWithManagerAlive},
    {"exit-alive", "exit: a manager left alive with its run going", ExitWithManagerAlive},
};

int HostRunUnloadChild(const char* library, const char* id) {
    size_t i;
    LibraryPath = library;
    for (i = 0; i < sizeof Cases / sizeof Cases[0]; ++i) {
        if (strcmp(Cases[i].id, id) == 0) return HostRunInChild(Cases[i].name, Cases[i].run);
    }
    printf("no case named %s\n", id);
    return 2;
}

void HostRunUnloadCases(const char* library) {
    size_t i;
    for (i = 0; i < sizeof Cases / sizeof Cases[0]; ++i) {
        const int code = HostRunChild(library, Cases[i].id, ChildDeadline);
        char detail[64];
        if (code == -1) {
            snprintf(detail, sizeof detail, "did not end within %d ms", ChildDeadline);
        } else if (code == -2) {
            snprintf(detail, sizeof detail, "could not start a child process");
        } else if (code == -3) {
            snprintf(detail, sizeof detail, "the child was killed by a signal");
        } else {
            snprintf(detail, sizeof detail, "the child exited with %d", code);
        }
        HostRecord(Cases[i].name, code == 0, code == 0 ? NULL : detail);
    }
}
