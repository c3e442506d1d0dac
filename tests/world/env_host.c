/*
 * A host that knows nothing of the virtual radio: it uses only pelorin64.h.
 * Run with PELORIN_SIM_WORLD=tests/world/env_world.json it finds "Env
 * Device", reads "full" from 0x0000 and gets the three notified values 03 02
 * 01. Exits 0 when it saw all of that.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "pelorin64.h"

/* One mutex and one condition variable serve all the state below. The callbacks change it under
   the lock and broadcast, and a waiting loop rechecks its own condition after a wake-up, since a
   broadcast does not tell which value changed. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static TSharedBLEdevice* found = NULL;
static char read_text[16];
static int read_done = 0;
static uint8_t notified[8];
static int notified_count = 0;

static void PELORIN_CALL on_device(void* ref, PUE_dev_rec d) {
    (void)ref;
    pthread_mutex_lock(&lock);
    /* The first device whose name begins with 'E' wins. Later reports, repeats of the same device
       among them, leave the handle unchanged. */
    if (found == NULL && d->name[0] == 'E') found = d->DevRef;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void PELORIN_CALL on_read(void* ref, uint16_t sc, uint8_t status, const uint8_t* v, uint64_t n) {
    (void)ref;
    (void)sc;
    pthread_mutex_lock(&lock);
    /* The strict bound stores at most 15 bytes, so the last byte of the zeroed buffer stays 0 and
       main can compare the text with strcmp. */
    if (status == 0 && n < sizeof read_text) memcpy(read_text, v, (size_t)n);
    /* Set on a failed read too, so that main stops waiting at once and then fails on the text. */
    read_done = 1;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void PELORIN_CALL on_notify(void* ref, uint16_t sc, uint8_t status, const uint8_t* v, uint64_t n) {
    (void)ref;
    (void)sc;
    pthread_mutex_lock(&lock);
    /* Values of other lengths are not counted, and the limit of 8 keeps the index inside the
       array. */
    if (status == 0 && n == 1 && notified_count < 8) notified[notified_count++] = v[0];
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* Waits for *flag to reach `want`, five seconds at most. */
static int wait_for(const int* value, int want) {
    struct timespec until;
    int ok;
    clock_gettime(CLOCK_REALTIME, &until);
    /* The deadline is an absolute time set before the loop, so unrelated or spurious wake-ups do
       not extend the wait. */
    until.tv_sec += 5;
    pthread_mutex_lock(&lock);
    while (*value < want)
        if (pthread_cond_timedwait(&changed, &lock, &until) != 0) break;
    /* Tested again under the lock, so a value that arrives just as the wait times out still
       counts. */
    ok = *value >= want;
    pthread_mutex_unlock(&lock);
    return ok;
}

static int found_flag(void) {
    int f;
    pthread_mutex_lock(&lock);
    f = found != NULL;
    pthread_mutex_unlock(&lock);
    return f;
}

int main(void) {
    TUEstring filter = {'E', 'n', 'v', 0};
    struct timespec until;
    TPelorin* manager = BLEmanager_create();
    int ok = 1;
    if (manager == NULL) {
        printf("no manager\n");
        return 1;
    }
    BLEmanager_AssignOnNewDeviceFound(manager, on_device);
    BLEmanager_StartDiscoveryLive(manager, &found, 3000, filter); /* a null ref gets no reports */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    pthread_mutex_lock(&lock);
    /* The same loop as in wait_for, written out because the condition is a pointer and not a
       counter. */
    while (found == NULL)
        if (pthread_cond_timedwait(&changed, &lock, &until) != 0) break;
    pthread_mutex_unlock(&lock);
    BLEmanager_StopDiscovery(manager);
    if (!found_flag()) {
        printf("Env Device was not found\n");
        BLEmanager_free(manager);
        return 1;
    }
    BLEdevice_AssignOnRead(found, on_read);
    BLEdevice_AssignOnNotify(found, on_notify);
    /* The && chain skips the remaining steps after the first failure, while the report and
       BLEmanager_free still run. */
    ok = ok && BLEdevice_Connect(found, &found) == 1;
    ok = ok && BLEdevice_Read(found, PELORIN_SERVCHAR(0, 0)) == 1 && wait_for(&read_done, 1);
    ok = ok && strcmp(read_text, "full") == 0;
    ok = ok && BLEdevice_Subscribe(found, PELORIN_SERVCHAR(0, 0)) == 1 && wait_for(&notified_count, 3);
    ok = ok && notified[0] == 3 && notified[1] == 2 && notified[2] == 1;
    printf("read \"%s\", notified %d values: %02X %02X %02X\n", read_text, notified_count, notified[0],
           notified[1], notified[2]);
    BLEmanager_free(manager);
    printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
