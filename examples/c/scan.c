/*
 * A Pelorin64 host in C for Linux (and other POSIX systems): a live discovery
 * run of three seconds, each device printed as it is found. Give a name
 * filter as the argument (comma-separated fragments, e.g. "Heart,Thermo");
 * none lists every device.
 *
 *   cc -std=c99 -Iinclude examples/c/scan.c -Lbuild/debug/src -lPelorin64Sim -lpthread -o scan
 *   PELORIN_SIM_WORLD=examples/worlds/demo.json LD_LIBRARY_PATH=build/debug/src ./scan Heart,Thermo
 *
 * Link against -lPelorin64 instead for the real radio (BlueZ); on the virtual
 * radio PELORIN_SIM_WORLD names the world file it starts with.
 *
 * Callbacks run on the library's threads: new devices on its advertisement
 * thread, the end of the run on its timer thread. This host prints under a
 * mutex and waits for the end of the run on a condition variable.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "pelorin64.h"

typedef struct {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int ended; /* set by the end-of-run callback */
    int found;
} THostState;

/* A TUEstring (UTF-16, zero-ended) as UTF-8; an unpaired surrogate as U+FFFD. */
static void utf8_of(const uint16_t* in, size_t units, char* out, size_t room) {
    size_t o = 0;
    for (size_t i = 0; i < units && in[i] != 0; ++i) {
        unsigned long c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        else if (c < 0x20 || c == 0x7F)
            c = 0xFFFD; /* a device's name is never a terminal's instruction */
        char buf[4];
        size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (n == 1) buf[0] = (char)c;
        if (n == 2) buf[0] = (char)(0xC0 | (c >> 6));
        if (n == 3) buf[0] = (char)(0xE0 | (c >> 12));
        if (n == 4) buf[0] = (char)(0xF0 | (c >> 18));
        for (size_t k = 1; k < n; ++k) buf[k] = (char)(0x80 | ((c >> (6 * (n - 1 - k))) & 0x3F));
        if (o + n >= room) break;
        memcpy(out + o, buf, n);
        o += n;
    }
    out[o] = '\0';
}

static void PELORIN_CALL on_new_device(void* ref, PUE_dev_rec d) {
    THostState* s = ref;
    char name[64 * 4 + 1];
    utf8_of(d->name, sizeof d->name / sizeof d->name[0], name, sizeof name);
    pthread_mutex_lock(&s->lock);
    s->found++;
    printf("%02X:%02X:%02X:%02X:%02X:%02X  %4d dBm  %s\n", (unsigned)(d->ID >> 40) & 0xFF,
           (unsigned)(d->ID >> 32) & 0xFF, (unsigned)(d->ID >> 24) & 0xFF, (unsigned)(d->ID >> 16) & 0xFF,
           (unsigned)(d->ID >> 8) & 0xFF, (unsigned)d->ID & 0xFF, (int)d->RSSI, name);
    fflush(stdout);
    pthread_mutex_unlock(&s->lock);
}

static void PELORIN_CALL on_discovery_end(void* ref, PUE_dev_rec d, uint64_t count) {
    THostState* s = ref;
    (void)d;
    (void)count; /* a live run reports its devices one by one */
    pthread_mutex_lock(&s->lock);
    s->ended = 1;
    pthread_cond_signal(&s->changed);
    pthread_mutex_unlock(&s->lock);
}

int main(int argc, char** argv) {
    TUEstring filter = {0};
    /* The filter as UTF-16: ASCII here, for brevity. */
    for (size_t i = 0; argc > 1 && argv[1][i] != '\0' && i < 127; ++i) filter[i] = (unsigned char)argv[1][i];

    TPelorin* manager = BLEmanager_create();
    if (!manager) {
        fprintf(stderr, "no Bluetooth adapter (is the radio switched on?)\n");
        return 4;
    }
    THostState s;
    pthread_mutex_init(&s.lock, NULL);
    pthread_cond_init(&s.changed, NULL);
    s.ended = 0;
    s.found = 0;

    BLEmanager_AssignOnNewDeviceFound(manager, on_new_device);
    BLEmanager_AssignOnDiscoveryEnd(manager, on_discovery_end);
    if (!BLEmanager_StartDiscoveryLive(manager, &s, 3000, filter)) {
        fprintf(stderr, "the discovery did not start\n");
        BLEmanager_free(manager);
        return 1;
    }
    /* The run ends after 3 s; wait for it, but never past 10 s. */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    pthread_mutex_lock(&s.lock);
    while (!s.ended && pthread_cond_timedwait(&s.changed, &s.lock, &until) == 0) {
    }
    const int ended = s.ended;
    pthread_mutex_unlock(&s.lock);

    /* No callback runs after BLEmanager_free returns. */
    BLEmanager_free(manager);
    printf("%d devices\n", s.found);
    pthread_cond_destroy(&s.changed);
    pthread_mutex_destroy(&s.lock);
    return ended ? 0 : 1;
}
