/* The road's world on the virtual radio, scripted through its control
 * functions. */
#include "host_api.h"
#include "host_world.h"

/* Handles from PelorinSim_AddPeripheral, -1 until Build or BuildBusy has run; the functions below
   pass them on unchecked, so a build must come first. */
static int Heart = -1, Busy = -1;

static int Build(void) {
    static const uint8_t location = 0x02;
    const char* const custom = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
    int thermo, beacon, other;
    Api.PelorinSim_Reset();
    Heart = Api.PelorinSim_AddPeripheral("A1B2C3D4E5F6", "Pelorin Heart", -40, 0);
    thermo = Api.PelorinSim_AddPeripheral("0A0B0C0D0E0F", "Thermo 7", -71, 0);
    beacon = Api.PelorinSim_AddPeripheral("112233445566", NULL, -90, 0);
    other = Api.PelorinSim_AddPeripheral("665544332211", "Other device", -55, 0);
    /* Service 0: heart rate; service 1: a custom echo service. */
    Api.PelorinSim_AddService(Heart, "180D");
    /* Characteristics are addressed by their position in the order added: 2A37 becomes 0 and 2A38
       becomes 1 of service 0. The road uses the same numbers, so reordering these calls breaks its
       reads and subscriptions. */
    Api.PelorinSim_AddCharacteristic(Heart, 0, "2A37", PELORIN_PROP_NOTIFY | PELORIN_PROP_READ, 1);
    Api.PelorinSim_AddCharacteristic(Heart, 0, "2A38", PELORIN_PROP_READ, 0);
    Api.PelorinSim_SetValue(Heart, 0, 1, &location, 1);
    Api.PelorinSim_AddService(Heart, custom);
    Api.PelorinSim_AddCharacteristic(Heart, 1, "6E400002-B5A3-F393-E0A9-E50E24DCCA9E",
                                     PELORIN_PROP_WRITE | PELORIN_PROP_WRITE_NO_RESPONSE, 0);
    Api.PelorinSim_AddCharacteristic(Heart, 1, "6E400003-B5A3-F393-E0A9-E50E24DCCA9E", PELORIN_PROP_NOTIFY,
                                     1);
    /* What is written to service 1, characteristic 0 comes back as a notification of service 1,
       characteristic 1; the road expects it with the code 0x0101. */
    Api.PelorinSim_SetEcho(Heart, 1, 0, 1, 1);
    return Heart >= 0 && thermo >= 0 && beacon >= 0 && other >= 0;
}

static int Settle(uint32_t deadline_ms) {
    return Api.PelorinSim_WaitIdle(deadline_ms);
}

static int AdvertiseHeartAgain(void) {
    return Api.PelorinSim_Advertise(Heart);
}

static int NotifyHeartRun(void) {
    /* Sends 100, 101, 102, 103 and 104 from service 0, characteristic 0. */
    return Api.PelorinSim_NotifySequence(Heart, 0, 0, HeartRunFirst, HeartRunCount);
}

static int NotifyHeartOnce(const uint8_t* value, size_t size) {
    /* The road expects 0 here once it has unsubscribed. */
    return Api.PelorinSim_Notify(Heart, 0, 0, value, size);
}

static int HeartLinked(void) {
    return Api.PelorinSim_IsLinked(Heart);
}

static int HeartSubscribed(int service, int characteristic) {
    return Api.PelorinSim_IsSubscribed(Heart, service, characteristic);
}

static int HeartValue(int service, int characteristic, uint8_t* out, size_t size) {
    return Api.PelorinSim_GetValue(Heart, service, characteristic, out, size);
}

static int PlatformExists(void) {
    return Api.PelorinSim_PlatformExists();
}

static int BuildSmall(void) {
    Api.PelorinSim_Reset();
    return Api.PelorinSim_AddPeripheral("C0FFEE000002", "Once", -60, 0) >= 0;
}

/* A peripheral advertising every few milliseconds. */
static int BuildBusy(void) {
    Api.PelorinSim_Reset();
    /* The last argument is 2 here and 0 for the peripherals that need no repeated advertising. */
    Busy = Api.PelorinSim_AddPeripheral("C0FFEE000001", "Busy", -50, 2);
    return Busy >= 0 && Api.PelorinSim_AddService(Busy, "180D") >= 0 &&
           Api.PelorinSim_AddCharacteristic(Busy, 0, "2A37", PELORIN_PROP_NOTIFY, 1) >= 0;
}

static int StreamBusy(void) {
    /* The run is finite but far longer than the unload cases need: they wait for 10 notes, then
       for 10 more after the unload. */
    return Api.PelorinSim_NotifySequence(Busy, 0, 0, 0, 100000);
}

const THostWorld HostSimWorld = {
    "the virtual radio", 0,           Build,           Settle,     AdvertiseHeartAgain, NotifyHeartRun,
    NotifyHeartOnce,     HeartLinked, HeartSubscribed, HeartValue, PlatformExists,      BuildSmall,
    BuildBusy,           StreamBusy,  "Busy",
};

const THostWorld* HostWorld(void) {
    /* Asked anew on each call, so the answer follows a library that was unloaded and loaded again. */
    return HostApiHasSim() ? &HostSimWorld : &HostExternalWorld;
}
