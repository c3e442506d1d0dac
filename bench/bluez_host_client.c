/*
 * The library's side of the BlueZ benchmarks beside Bleak
 * (bench/bluez_side_by_side.py on the mock, the real-stack figures in the
 * VM): a C host that drives libPelorin64.so through its exports only, as a
 * host does, and measures its own process CPU (every thread):
 *   - the discovery run until the target and `devices` other devices were
 *     reported, from before BLEmanager_create (the whole start of a run);
 *   - `connects` cycles of BLEdevice_Connect (services discovered and the
 *     table built), BLEdevice_Disconnect and the wait for the disconnect
 *     callback;
 *   - a burst of `burst` notified values: once subscribed it prints
 *     "subscribed" on a line of its own and waits for the values, which the
 *     driver then has the peripheral send back to back;
 *   - with `paced`, that many values more, sent apart: it prints "paced" and
 *     waits for them. Values of 8 bytes or more begin with the peripheral's
 *     CLOCK_MONOTONIC at their send (nanoseconds, little-endian; the same
 *     clock on the same machine): the latency from the send to the callback
 *     is reported for them.
 * It prints one JSON line at the end. BENCH_CONNECT_PAUSE_MS in the
 * environment makes it wait that long after each disconnect callback before
 * the next connect (an emulated link layer may refuse a connect that meets
 * the peripheral setting up its advertising again).
 *
 *   pelorin_bluez_host_client <address> <devices> <connects> <burst> <notify-uuid> [<paced>]
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "pelorin64.h"

#define DEADLINE_S 120

typedef struct TState {
    pthread_mutex_t M;
    pthread_cond_t C;
    uint64_t TargetId;
    TSharedBLEdevice* Target;
    uint64_t Seen;
    uint64_t WantSeen;
    uint64_t Disconnects;
    uint16_t NotifyChar;
    uint64_t Values;
    uint64_t WantValues;
    uint64_t Stamped;
    double FirstValueS, LastValueS;
    double* Latencies;
} TState;

static TState S;

static double Clock(clockid_t id) {
    struct timespec t;
    clock_gettime(id, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
static double CpuS(void) {
    return Clock(CLOCK_PROCESS_CPUTIME_ID);
}

/* Context switches of the whole process so far (every thread). */
static long Switches(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

/* Waits until *value reaches `want`; 0 on the deadline. Called with S.M held. */
static int WaitLocked(const volatile uint64_t* value, uint64_t want) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += DEADLINE_S;
    while (*value < want)
        if (pthread_cond_timedwait(&S.C, &S.M, &until) == ETIMEDOUT) return *value >= want;
    return 1;
}

static void PELORIN_CALL OnNew(void* ref, PUE_dev_rec d) {
    (void)ref;
    pthread_mutex_lock(&S.M);
    if (d->ID == S.TargetId) S.Target = d->DevRef;
    const int all = ++S.Seen == S.WantSeen;
    pthread_mutex_unlock(&S.M);
    if (all) pthread_cond_broadcast(&S.C);
}

static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    (void)ref;
    (void)d;
    (void)count;
}

static void PELORIN_CALL OnDisconnect(void* devref) {
    (void)devref;
    pthread_mutex_lock(&S.M);
    ++S.Disconnects;
    pthread_mutex_unlock(&S.M);
    pthread_cond_broadcast(&S.C);
}

static void PELORIN_CALL OnNotify(void* devref, uint16_t servchar, uint8_t gatstat, const uint8_t* val,
                                  uint64_t cnt) {
    (void)devref;
    if (servchar != S.NotifyChar || gatstat != 0) return;
    const double now = Clock(CLOCK_MONOTONIC);
    int all = 0;
    pthread_mutex_lock(&S.M);
    if (S.Values < S.WantValues) {
        if (cnt >= 8) {
            uint64_t sent = 0;
            for (int i = 7; i >= 0; --i) sent = sent << 8 | val[i];
            S.Latencies[S.Stamped++] = now - (double)sent / 1e9;
        }
        if (S.Values == 0) S.FirstValueS = now;
        S.LastValueS = now;
        all = ++S.Values == S.WantValues;
    }
    pthread_mutex_unlock(&S.M);
    if (all) pthread_cond_broadcast(&S.C);
}

static int ParseUuid(const char* text, TGUID* out) {
    unsigned b[16];
    int n = 0;
    for (const char* p = text; *p && n < 32; ++p) {
        if (*p == '-') continue;
        char digit[2] = {*p, 0};
        char* end = NULL;
        unsigned long v = strtoul(digit, &end, 16);
        if (*end) return 0;
        if (n % 2 == 0)
            b[n / 2] = (unsigned)v << 4;
        else
            b[n / 2] |= (unsigned)v;
        ++n;
    }
    if (n != 32) return 0;
    out->D1 = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    out->D2 = (uint16_t)(b[4] << 8 | b[5]);
    out->D3 = (uint16_t)(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) out->D4[i] = (uint8_t)b[8 + i];
    return 1;
}

static uint64_t ParseAddress(const char* text) {
    uint64_t id = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == ':') continue;
        char digit[2] = {*p, 0};
        id = id << 4 | (uint64_t)strtoul(digit, NULL, 16);
    }
    return id;
}

/* The ServChar of the characteristic with `uuid` in the table, or NONE. */
static uint16_t Find(TServicesList services, const TGUID* uuid) {
    const int64_t ns = PelorinArrayCount(services);
    for (int64_t s = 0; s < ns; ++s) {
        const TCharacteristicsList chars = services[s].Characteristics;
        const int64_t nc = PelorinArrayCount(chars);
        for (int64_t c = 0; c < nc; ++c)
            if (memcmp(&chars[c].CharGUID, uuid, sizeof *uuid) == 0) return PELORIN_SERVCHAR(s, c);
    }
    return PELORIN_SERVCHAR_NONE;
}

static TServicesList Table;
static int64_t Characteristics;
static void PELORIN_CALL OnServices(void* devref, TServicesList sl) {
    (void)devref;
    Table = sl;
    Characteristics = 0;
    for (int64_t s = 0; s < PelorinArrayCount(sl); ++s)
        Characteristics += PelorinArrayCount(sl[s].Characteristics);
}

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s <address> <devices> <connects> <burst> <notify-uuid> [<paced>]\n",
                argv[0]);
        return 1;
    }
    const uint64_t devices = strtoull(argv[2], NULL, 10);
    const int connects = atoi(argv[3]);
    const uint64_t burst = strtoull(argv[4], NULL, 10);
    const uint64_t paced = argc == 7 ? strtoull(argv[6], NULL, 10) : 0;
    const char* pause_text = getenv("BENCH_CONNECT_PAUSE_MS");
    const long pause_ms = pause_text ? atol(pause_text) : 0;
    TGUID notify_uuid;
    if (!ParseUuid(argv[5], &notify_uuid)) {
        fprintf(stderr, "not a UUID: %s\n", argv[5]);
        return 1;
    }
    pthread_mutex_init(&S.M, NULL);
    pthread_cond_init(&S.C, NULL);
    S.TargetId = ParseAddress(argv[1]);
    S.WantSeen = devices + 1;
    S.Latencies = calloc(burst > paced ? burst + 1 : paced + 1, sizeof *S.Latencies);

    const double d0 = CpuS();
    TPelorin* manager = BLEmanager_create();
    if (!manager) {
        fprintf(stderr, "no adapter\n");
        return 2;
    }
    const double d_created = CpuS();
    BLEmanager_AssignOnNewDeviceFound(manager, OnNew);
    BLEmanager_AssignOnDiscoveryEnd(manager, OnEnd);
    if (!BLEmanager_StartDiscoveryLive(manager, &S, 0xFFFFFFFFu, NULL)) return 2;
    const double d_started = CpuS();
    pthread_mutex_lock(&S.M);
    const int all_seen = WaitLocked(&S.Seen, S.WantSeen);
    pthread_mutex_unlock(&S.M);
    const double d1 = CpuS();
    BLEmanager_StopDiscovery(manager);
    if (!all_seen || !S.Target) {
        fprintf(stderr, "saw %llu of %llu devices%s\n", (unsigned long long)S.Seen,
                (unsigned long long)S.WantSeen, S.Target ? "" : ", not the target");
        return 3;
    }
    TSharedBLEdevice* device = S.Target;
    BLEdevice_AssignOnDisconnect(device, OnDisconnect);
    BLEdevice_AssignOnServicesDiscovered(device, OnServices);
    BLEdevice_AssignOnNotify(device, OnNotify);

    const double c0 = CpuS(), w0 = Clock(CLOCK_MONOTONIC);
    const long s0 = Switches();
    for (int i = 0; i < connects; ++i) {
        if (!BLEdevice_Connect(device, &S)) {
            fprintf(stderr, "connect %d failed\n", i);
            return 4;
        }
        BLEdevice_Disconnect(device);
        pthread_mutex_lock(&S.M);
        const int down = WaitLocked(&S.Disconnects, (uint64_t)i + 1);
        pthread_mutex_unlock(&S.M);
        if (!down) {
            fprintf(stderr, "no disconnect callback after connect %d\n", i);
            return 5;
        }
        if (pause_ms > 0) {
            const struct timespec pause = {pause_ms / 1000, (long)(pause_ms % 1000) * 1000000L};
            nanosleep(&pause, NULL);
        }
    }
    const double c1 = CpuS(), w1 = Clock(CLOCK_MONOTONIC);
    const long s1 = Switches();

    double n0 = 0, n1 = 0, values_per_s = 0;
    uint64_t got = 0, stamped = 0;
    if (burst > 0 || paced > 0) {
        if (!BLEdevice_Connect(device, &S)) return 6;
        S.NotifyChar = Find(Table, &notify_uuid);
        if (S.NotifyChar == PELORIN_SERVCHAR_NONE || !BLEdevice_Subscribe(device, S.NotifyChar)) {
            fprintf(stderr, "cannot subscribe to %s\n", argv[5]);
            return 7;
        }
        const char* phases[2] = {"subscribed", "paced"};
        const uint64_t counts[2] = {burst, paced};
        for (int p = 0; p < 2; ++p) {
            if (counts[p] == 0) continue;
            pthread_mutex_lock(&S.M);
            S.Values = S.Stamped = 0;
            S.WantValues = counts[p];
            pthread_mutex_unlock(&S.M);
            const double p0 = CpuS();
            printf("%s\n", phases[p]);
            fflush(stdout);
            pthread_mutex_lock(&S.M);
            const int all_values = WaitLocked(&S.Values, S.WantValues);
            pthread_mutex_unlock(&S.M);
            if (!all_values) {
                fprintf(stderr, "%llu of %llu values\n", (unsigned long long)S.Values,
                        (unsigned long long)counts[p]);
                return 8;
            }
            if (p == 0) {
                n0 = p0;
                n1 = CpuS();
                got = S.Values;
                if (burst > 1) values_per_s = (double)(burst - 1) / (S.LastValueS - S.FirstValueS);
            } else {
                stamped = S.Stamped;
            }
        }
        BLEdevice_Unsubscribe(device, S.NotifyChar);
        BLEdevice_Disconnect(device);
    }
    BLEmanager_free(manager);

    printf(
        "{\"run_us\": %.1f, \"create_us\": %.1f, \"start_us\": %.1f, \"per_device_us\": %.2f, "
        "\"per_connect_us\": %.1f, \"connect_wall_us\": %.1f, "
        "\"connect_switches\": %.1f, \"per_value_us\": %.2f, "
        "\"values\": %llu, \"characteristics\": %lld",
        (d1 - d0) * 1e6, (d_created - d0) * 1e6, (d_started - d_created) * 1e6,
        (d1 - d0) / (double)(devices + 1) * 1e6, (c1 - c0) / (connects ? connects : 1) * 1e6,
        (w1 - w0) / (connects ? connects : 1) * 1e6, (double)(s1 - s0) / (connects ? connects : 1),
        burst ? (n1 - n0) / (double)burst * 1e6 : 0.0, (unsigned long long)got, (long long)Characteristics);
    if (burst > 1) printf(", \"values_per_s\": %.1f", values_per_s);
    if (stamped > 0) {
        qsort(S.Latencies, stamped, sizeof *S.Latencies, Compare);
        printf(", \"latency_median_us\": %.1f, \"latency_p90_us\": %.1f", S.Latencies[stamped / 2] * 1e6,
               S.Latencies[stamped * 9 / 10] * 1e6);
    }
    printf("}\n");
    free(S.Latencies);
    return 0;
}
