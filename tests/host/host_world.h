/*
 * The world the suite's road and unload cases run in, behind one interface:
 * scripted through the virtual radio's control functions (when the library
 * exports them), or prepared outside the process before the suite started,
 * on a mocked system stack (tests/bluez/host_suite_on_mock.cpp). Both hold
 * the same devices and GATT database, so the road's checks are the same.
 *
 * An external world cannot be looked into or driven from here: its queries
 * answer HostUnknown, and what the road would trigger (a repeated
 * advertisement, a run of notified values) the world does by itself at the
 * point where the road expects it.
 */
#ifndef PELORIN_HOST_WORLD_H
#define PELORIN_HOST_WORLD_H

#include <stddef.h>
#include <stdint.h>

enum { HostUnknown = -1 };

/* The heart measurement's notified values after the road subscribes to it:
 * HeartRunFirst, HeartRunFirst + 1, ... as 4 bytes, little-endian. */
enum { HeartRunFirst = 100, HeartRunCount = 5 };

typedef struct THostWorld {
    const char* name;
    /* 1 when the world outlives this process: what a case leaves behind in
     * it is seen by the cases after it. */
    int shared;
    /* The road's world (heart, thermometer, a beacon without a name, one
     * more device); 1 when it is ready. */
    int (*build)(void);
    /* Waits until every event the radio owes has reached the host; 1 when
     * it did within the deadline. An external world has no such wait: its
     * events come in the order it sends them, and the road waits for the
     * last one it expects. */
    int (*settle)(uint32_t deadline_ms);
    /* The heart advertises once more (the external world's scan does so
     * before the thermometer's first advertisement). */
    int (*advertise_heart_again)(void);
    /* The heart measurement notifies its run of HeartRunCount values
     * (the external world sends it right after each subscription). */
    int (*notify_heart_run)(void);
    /* The heart measurement tries to notify one value: 1 when it was sent. */
    int (*notify_heart_once)(const uint8_t* value, size_t size);
    /* Queries: the heart's link is up; the heart's characteristic is
     * subscribed; the value it holds (its length, copied to `out`); the
     * platform manager exists. */
    int (*heart_linked)(void);
    int (*heart_subscribed)(int service, int characteristic);
    int (*heart_value)(int service, int characteristic, uint8_t* out, size_t size);
    int (*platform_exists)(void);

    /* The unload cases: a world with at least one device (1 when ready);
     * and one with the device named by busy_filter, whose service 0,
     * characteristic 0 notifies without end once streaming is asked for
     * (the external one streams from each subscription on). */
    int (*build_small)(void);
    int (*build_busy)(void);
    int (*stream_busy)(void);
    const char* busy_filter;
} THostWorld;

/* The world of the library loaded last by HostApiLoad. */
const THostWorld* HostWorld(void);

extern const THostWorld HostSimWorld;
extern const THostWorld HostExternalWorld;

/* Checks a query of the world when the world can answer it. */
#define CHECK_WORLD(query, expected)                                        \
    do {                                                                    \
        const int world_answer_ = (query);                                  \
        CHECK(world_answer_ == HostUnknown || world_answer_ == (expected)); \
    } while (0)

#endif
