/*
 * A minimal Pelorin64 host in C, on the virtual radio's demo world: finds the
 * echo device, connects, prints its service table, subscribes to its output,
 * writes three messages and prints them as they come back, then
 * unsubscribes, disconnects and frees the manager.
 *
 *   cc -std=c99 -pthread host_example.c $(pkg-config --cflags --libs pelorin64sim)
 *
 * Callbacks run on the library's threads; this host hands what it needs to
 * its main thread under a mutex and a condition variable.
 */
#define _POSIX_C_SOURCE 200809L /* clock_gettime */

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "pelorin64.h"
#include "pelorin64_sim.h" /* only for PelorinSim_LoadDemoWorld */

#define ECHO_IN PELORIN_SERVCHAR(1, 0)  /* written by the host */
#define ECHO_OUT PELORIN_SERVCHAR(1, 1) /* notifies what was written */

typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    TSharedBLEdevice* device; /* the first device found */
    int found;
    int notified; /* values received from ECHO_OUT */
    int disconnected;
} THostState;

static void print_text(const uint16_t* units) /* TUEstring, ASCII shown as is */
{
    for (int i = 0; i < 128 && units[i] != 0; ++i) putchar(units[i] < 128 ? units[i] : '?');
}

static void on_new_device(void* ref, PUE_dev_rec d) {
    THostState* s = ref;
    pthread_mutex_lock(&s->lock);
    if (!s->found) s->device = d->DevRef;
    s->found = 1;
    pthread_mutex_unlock(&s->lock);
    pthread_cond_broadcast(&s->changed);
}

static void on_services(void* devref, TServicesList sl) /* runs inside BLEdevice_Connect */
{
    (void)devref;
    for (int64_t i = 0; i < PelorinArrayCount(sl); ++i) {
        printf("service %d: ", (int)i);
        print_text(sl[i].ServiceName);
        printf(", %d characteristics\n", (int)PelorinArrayCount(sl[i].Characteristics));
    }
}

static void on_notify(void* devref, uint16_t serv_char, uint8_t gatstat, const uint8_t* val, uint64_t cnt) {
    THostState* s = devref;
    printf("notified 0x%04X (status %u): %.*s\n", serv_char, gatstat, (int)cnt, (const char*)val);
    pthread_mutex_lock(&s->lock);
    if (serv_char == ECHO_OUT) s->notified++;
    pthread_mutex_unlock(&s->lock);
    pthread_cond_broadcast(&s->changed);
}

static void on_disconnect(void* devref) {
    THostState* s = devref;
    pthread_mutex_lock(&s->lock);
    s->disconnected = 1;
    pthread_mutex_unlock(&s->lock);
    pthread_cond_broadcast(&s->changed);
}

/* Waits until *value >= want, for at most `ms` milliseconds. */
static int wait_for(THostState* s, const int* value, int want, int ms) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s->lock);
    while (*value < want && pthread_cond_timedwait(&s->changed, &s->lock, &until) == 0) {
    }
    const int ok = *value >= want;
    pthread_mutex_unlock(&s->lock);
    return ok;
}

int main(void) {
    THostState s = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0};

    PelorinSim_LoadDemoWorld();
    TPelorin* manager = BLEmanager_create();
    if (manager == NULL) {
        fprintf(stderr, "no Bluetooth adapter\n");
        return 1;
    }
    BLEmanager_AssignOnNewDeviceFound(manager, on_new_device);

    /* The filter is a 128-unit UTF-16 text of comma-separated name fragments. */
    TUEstring filter = {0};
    const char* fragment = "Echo";
    for (size_t i = 0; fragment[i] != '\0'; ++i) filter[i] = (uint16_t)fragment[i];
    BLEmanager_StartDiscoveryLive(manager, &s, 2000, filter);
    const int found = wait_for(&s, &s.found, 1, 2000);
    BLEmanager_StopDiscovery(manager);
    if (!found) {
        fprintf(stderr, "the echo device was not found\n");
        BLEmanager_free(manager);
        return 1;
    }

    TSharedBLEdevice* device = s.device;
    BLEdevice_AssignOnServicesDiscovered(device, on_services);
    BLEdevice_AssignOnNotify(device, on_notify);
    BLEdevice_AssignOnDisconnect(device, on_disconnect);
    int ok = BLEdevice_Connect(device, &s) == 1 && BLEdevice_Subscribe(device, ECHO_OUT) == 1;

    for (int i = 1; ok && i <= 3; ++i) {
        char message[16];
        snprintf(message, sizeof message, "ping %d", i);
        ok = BLEdevice_Write(device, ECHO_IN, (const uint8_t*)message, strlen(message)) == 1 &&
             wait_for(&s, &s.notified, i, 2000);
    }

    ok = ok && BLEdevice_Unsubscribe(device, ECHO_OUT) == 1;
    BLEdevice_Disconnect(device);
    wait_for(&s, &s.disconnected, 1, 2000);
    BLEmanager_free(manager); /* every device handle dies with it */
    printf(ok ? "done\n" : "failed\n");
    return ok ? 0 : 1;
}
