/*
 * A Pelorin64 host in C for Windows: a live discovery run of three seconds,
 * each device printed as it is found. Give a name filter as the argument
 * (comma-separated fragments, e.g. "Heart,Thermo"); none lists every device.
 *
 *   gcc -std=c99 -Iinclude scan.c -Llib -lPelorin64 -o scan.exe      (mingw-w64)
 *   cl /Iinclude scan.c lib\Pelorin64.lib                             (MSVC)
 *
 * Link against lib\Pelorin64Sim.lib (or -lPelorin64Sim) instead to run it on
 * the virtual radio, with PELORIN_SIM_WORLD naming a world file. Either way
 * the DLL must be found at run time: beside scan.exe, or on the PATH.
 *
 * Callbacks run on the library's threads: new devices on its advertisement
 * thread, the end of the run on its timer thread. This host prints under a
 * critical section and waits for the end of the run on an event.
 */
#include <stdio.h>
#include <windows.h>

#include "pelorin64.h"

typedef struct {
    CRITICAL_SECTION lock;
    HANDLE ended; /* set by the end-of-run callback */
    int found;
} THostState;

static void PELORIN_CALL on_new_device(void* ref, PUE_dev_rec d) {
    THostState* s = ref;
    char name[64 * 4];
    /* The name is UTF-16; the console takes UTF-8 (SetConsoleOutputCP below). */
    WideCharToMultiByte(CP_UTF8, 0, (const wchar_t*)d->name, -1, name, (int)sizeof name, NULL, NULL);
    EnterCriticalSection(&s->lock);
    s->found++;
    printf("%02X:%02X:%02X:%02X:%02X:%02X  %4d dBm  %s\n", (unsigned)(d->ID >> 40) & 0xFF,
           (unsigned)(d->ID >> 32) & 0xFF, (unsigned)(d->ID >> 24) & 0xFF, (unsigned)(d->ID >> 16) & 0xFF,
           (unsigned)(d->ID >> 8) & 0xFF, (unsigned)d->ID & 0xFF, (int)d->RSSI, name);
    fflush(stdout);
    LeaveCriticalSection(&s->lock);
}

static void PELORIN_CALL on_discovery_end(void* ref, PUE_dev_rec d, uint64_t count) {
    THostState* s = ref;
    (void)d;
    (void)count; /* a live run reports its devices one by one */
    SetEvent(s->ended);
}

int main(int argc, char** argv) {
    SetConsoleOutputCP(CP_UTF8);
    TUEstring filter = {0};
    if (argc > 1) MultiByteToWideChar(CP_ACP, 0, argv[1], -1, (wchar_t*)filter, 127);

    TPelorin* manager = BLEmanager_create();
    if (!manager) {
        fprintf(stderr, "no Bluetooth adapter (is the radio switched on?)\n");
        return 4;
    }
    THostState s;
    InitializeCriticalSection(&s.lock);
    s.ended = CreateEventW(NULL, TRUE, FALSE, NULL);
    s.found = 0;

    BLEmanager_AssignOnNewDeviceFound(manager, on_new_device);
    BLEmanager_AssignOnDiscoveryEnd(manager, on_discovery_end);
    if (!BLEmanager_StartDiscoveryLive(manager, &s, 3000, filter)) {
        fprintf(stderr, "the discovery did not start\n");
        BLEmanager_free(manager);
        return 1;
    }
    WaitForSingleObject(s.ended, 10000); /* the run ends after 3 s */

    /* No callback runs after BLEmanager_free returns. */
    BLEmanager_free(manager);
    printf("%d devices\n", s.found);
    CloseHandle(s.ended);
    DeleteCriticalSection(&s.lock);
    return 0;
}
