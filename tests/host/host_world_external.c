/* The road's world prepared outside the process before the suite started
 * (tests/bluez/host_suite_on_mock.cpp builds it on the mocked BlueZ): the
 * same four devices and GATT database as the virtual radio's. Its scan
 * advertises the heart, the other device, the beacon, the heart again and
 * the thermometer, in this order; the heart measurement notifies
 * HeartRunFirst.. after each subscription; the other device's measurement
 * notifies a counter every few milliseconds while subscribed. */
#include "host_world.h"

static int Ready(void) {
    return 1;
}

static int Settle(uint32_t deadline_ms) {
    (void)deadline_ms;
    return 1;
}

static int NotifyOnce(const uint8_t* value, size_t size) {
    (void)value;
    (void)size;
    return HostUnknown;
}

static int Unknown(void) {
    return HostUnknown;
}

static int UnknownSubscribed(int service, int characteristic) {
    (void)service;
    (void)characteristic;
    return HostUnknown;
}

static int UnknownValue(int service, int characteristic, uint8_t* out, size_t size) {
    (void)service;
    (void)characteristic;
    (void)out;
    (void)size;
    return HostUnknown;
}

const THostWorld HostExternalWorld = {
    "a world prepared outside the process",
    1,
    Ready,
    Settle,
    Ready, /* the scan advertises the heart twice */
    Ready, /* sent after the subscription */
    NotifyOnce,
    Unknown,
    UnknownSubscribed,
    UnknownValue,
    Unknown,
    Ready,
    Ready,
    Ready, /* streams from each subscription on */
    "Other device",
};
