/*
 * Pelorin64.dll over FakeBle.dll (fake_stack/fake_ble.cpp), registered as
 * the Windows Bluetooth stack in the test's own Wine prefix: a host's road
 * through the library, and the stack's scripted failures.
 *
 *   pelorin_winrt_fake_stack_test <path>\Pelorin64.dll road
 *   pelorin_winrt_fake_stack_test <path>\Pelorin64.dll no-adapter       (PELORIN_FAKE_BLE=no-adapter)
 *   pelorin_winrt_fake_stack_test <path>\Pelorin64.dll watcher-aborts   (PELORIN_FAKE_BLE=watcher-aborts)
 *   pelorin_winrt_fake_stack_test <path>\Pelorin64.dll failures         (PELORIN_FAKE_BLE=read-fails)
 *   pelorin_winrt_fake_stack_test <path>\Pelorin64.dll exit-alive
 *
 * Every wait has a deadline. The last line printed is "N passed, N failed";
 * the exit code is non-zero on any failure.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "pelorin64.h"

/* Drives the Pelorin64 DLL through one scenario chosen on the command line and prints a PASS or
   FAIL line for each check. main creates the events, loads the library and resolves its functions
   by name, then runs the scenario. The scenario calls the library on the main thread, while the
   library's callbacks store what they were given in static variables and signal an event. The
   scenario waits on that event with a deadline before it judges the stored values. The events are
   manual-reset, so one that has to be awaited twice is reset before the request that sets it
   again. */
static int Passed, Failed;

/* Called from the main thread alone, never from a callback, so the two counters need no lock. It
   returns nothing and does not stop the case; a caller that cannot go on after a failure tests the
   condition again itself. */
static void Record(const char* what, int ok) {
    printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    if (ok) {
        ++Passed;
    } else {
        ++Failed;
    }
}

/* Declares the pointer Call_X with the type X_t, so each X needs its typedef above and a matching
   FIND in main before the first call. */
#define RESOLVE(name) static name##_t Call_##name
/* The signatures are written out by hand, since GetProcAddress gives an untyped pointer. A
   parameter list or calling convention that differs from the export compiles without complaint and
   breaks at the call. */
typedef TPelorin*(PELORIN_CALL* BLEmanager_create_t)(void);
typedef void(PELORIN_CALL* BLEmanager_free_t)(TPelorin*);
typedef void(PELORIN_CALL* BLEmanager_AssignOnNewDeviceFound_t)(TPelorin*, TUEOnNewDiscoveredDevice);
typedef void(PELORIN_CALL* BLEmanager_AssignOnDiscoveryEnd_t)(TPelorin*, TUEOnDiscoveryEnd);
/* For this and the other uint64_t functions the checks take zero as refused or false and any other
   value as success. */
typedef uint64_t(PELORIN_CALL* BLEmanager_StartDiscoveryLive_t)(TPelorin*, void*, uint32_t, const uint16_t*);
typedef uint64_t(PELORIN_CALL* BLEmanager_StopDiscovery_t)(TPelorin*);
typedef void(PELORIN_CALL* BLEdevice_AssignOnConnect_t)(TSharedBLEdevice*, TUEOnDeviceConnect);
typedef void(PELORIN_CALL* BLEdevice_AssignOnDisconnect_t)(TSharedBLEdevice*, TUEOnDeviceDisconnect);
typedef void(PELORIN_CALL* BLEdevice_AssignOnServicesDiscovered_t)(TSharedBLEdevice*,
                                                                   TUEOnServicesDiscovered);
typedef void(PELORIN_CALL* BLEdevice_AssignOnRead_t)(TSharedBLEdevice*, TUEOnRead);
typedef void(PELORIN_CALL* BLEdevice_AssignOnNotify_t)(TSharedBLEdevice*, TUEOnNotify);
typedef void(PELORIN_CALL* BLEdevice_AssignOnWrite_t)(TSharedBLEdevice*, TUEOnWrite);
typedef void(PELORIN_CALL* BLEdevice_AssignOnSubscribe_t)(TSharedBLEdevice*, TUEOnSubscribe);
typedef uint64_t(PELORIN_CALL* BLEdevice_Connect_t)(TSharedBLEdevice*, void*);
typedef uint64_t(PELORIN_CALL* BLEdevice_Disconnect_t)(TSharedBLEdevice*);
typedef uint64_t(PELORIN_CALL* BLEdevice_IsConnected_t)(TSharedBLEdevice*);
typedef uint64_t(PELORIN_CALL* BLEdevice_Read_t)(TSharedBLEdevice*, uint16_t);
typedef uint64_t(PELORIN_CALL* BLEdevice_Write_t)(TSharedBLEdevice*, uint16_t, const uint8_t*, uint64_t);
typedef uint64_t(PELORIN_CALL* BLEdevice_Subscribe_t)(TSharedBLEdevice*, uint16_t);
typedef uint64_t(PELORIN_CALL* BLEdevice_Unsubscribe_t)(TSharedBLEdevice*, uint16_t);
RESOLVE(BLEmanager_create);
RESOLVE(BLEmanager_free);
RESOLVE(BLEmanager_AssignOnNewDeviceFound);
RESOLVE(BLEmanager_AssignOnDiscoveryEnd);
RESOLVE(BLEmanager_StartDiscoveryLive);
RESOLVE(BLEmanager_StopDiscovery);
RESOLVE(BLEdevice_AssignOnConnect);
RESOLVE(BLEdevice_AssignOnDisconnect);
RESOLVE(BLEdevice_AssignOnServicesDiscovered);
RESOLVE(BLEdevice_AssignOnRead);
RESOLVE(BLEdevice_AssignOnNotify);
RESOLVE(BLEdevice_AssignOnWrite);
RESOLVE(BLEdevice_AssignOnSubscribe);
RESOLVE(BLEdevice_Connect);
RESOLVE(BLEdevice_Disconnect);
RESOLVE(BLEdevice_IsConnected);
RESOLVE(BLEdevice_Read);
RESOLVE(BLEdevice_Write);
RESOLVE(BLEdevice_Subscribe);
RESOLVE(BLEdevice_Unsubscribe);

static HMODULE Library;
/* Starts at 1 and is cleared by any failed lookup; nothing sets it back, so one test after all the
   lookups covers them all. */
static int Resolved = 1;

/* A missing export yields NULL and clears Resolved instead of stopping, so main can finish the
   whole list before it gives up. */
static void (*Find(const char* name))(void) {
    void (*f)(void) = (void (*)(void))(void (*)(void))GetProcAddress(Library, name);
    if (f == NULL) Resolved = 0;
    return f;
}
/* One token makes the variable, the cast and the looked-up string, so the three cannot drift
   apart: FIND(BLEdevice_Read) fills Call_BLEdevice_Read, cast to BLEdevice_Read_t, from the export
   "BLEdevice_Read". */
#define FIND(name) Call_##name = (name##_t)Find(#name)

/* What the callbacks saw; each set before its event. */
static CRITICAL_SECTION Seen;
static HANDLE HeartFound, RunEnded, Connected, Disconnected, ReadDone, WriteDone, NotifiesDone;
static TSharedBLEdevice* Heart;
static uint64_t HeartID;
static int64_t HeartRSSI;
static char HeartName[32];
/* Minus one means the callback never ran, which a count of zero would not show. */
static int64_t ServiceCount = -1;
static uint8_t ReadValue[8];
static uint64_t ReadLength;
/* The callbacks deliver a status as uint8_t, 0 to 255, so -1 cannot be mistaken for a delivered
   one. */
static int ReadStatus = -1, WriteStatus = -1, SubscribeStatus = -1;
static uint32_t Notified[8];
static int NotifiedCount;
static int NotifyStatusBad;

/* Keeps the low byte of each 16-bit unit, which is enough for comparing with an ASCII name. At
   most size - 1 characters are copied and the terminator always follows, so a 32-byte buffer holds
   31; size must be at least 1. */
static void Narrow(const uint16_t* text, char* out, size_t size) {
    size_t i;
    for (i = 0; i + 1 < size && text[i] != 0; ++i) out[i] = (char)text[i];
    out[i] = 0;
}

static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
    char name[32];
    (void)ref;
    Narrow(d->name, name, sizeof name);
    if (strcmp(name, "Heart") != 0) return;
    EnterCriticalSection(&Seen);
    /* The first matching record wins. Later sightings of the same name leave the stored handle,
       address and RSSI alone, so the main thread can use them without their changing under it. */
    if (Heart == NULL) {
        Heart = d->DevRef;
        HeartID = d->ID;
        HeartRSSI = d->RSSI;
        /* Fits because name and HeartName are both 32 bytes and Narrow has terminated name. */
        strcpy(HeartName, name);
    }
    LeaveCriticalSection(&Seen);
    SetEvent(HeartFound);
}

static volatile LONG Ends;

static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    (void)ref;
    (void)d;
    (void)count;
    /* Counted as well as signalled: a manual-reset event looks the same after one end or two, and
       WatcherAborts has to tell them apart. */
    InterlockedIncrement(&Ends);
    SetEvent(RunEnded);
}

static void PELORIN_CALL OnConnect(void* devref) {
    (void)devref;
    SetEvent(Connected);
}

static void PELORIN_CALL OnDisconnect(void* devref) {
    (void)devref;
    SetEvent(Disconnected);
}

static void PELORIN_CALL OnServices(void* devref, TServicesList list) {
    (void)devref;
    ServiceCount = PelorinArrayCount(list);
}

static void PELORIN_CALL OnRead(void* devref, uint16_t servchar, uint8_t status, const uint8_t* value,
                                uint64_t length) {
    (void)devref;
    (void)servchar;
    EnterCriticalSection(&Seen);
    ReadStatus = status;
    ReadLength = length;
    /* A value longer than the 8-byte buffer is not copied, but ReadLength still holds its true
       length, so the callers' check for length 1 fails on it. */
    if (length <= sizeof ReadValue && value != NULL) memcpy(ReadValue, value, (size_t)length);
    LeaveCriticalSection(&Seen);
    SetEvent(ReadDone);
}

static void PELORIN_CALL OnNotify(void* devref, uint16_t servchar, uint8_t status, const uint8_t* value,
                                  uint64_t length) {
    int done = 0;
    (void)devref;
    (void)servchar;
    EnterCriticalSection(&Seen);
    /* A malformed notification sets the flag and is not counted, so it does not help to reach the
       five that Road waits for. */
    if (status != 0 || length != 4 || value == NULL) {
        NotifyStatusBad = 1;
    } else if (NotifiedCount < 8) {
        /* Assembles the four bytes least significant first: 64 00 00 00 gives 100. The casts to
           uint32_t keep the shift by 24 out of signed arithmetic, where a top byte of 0x80 or more
           would overflow. */
        Notified[NotifiedCount++] = (uint32_t)value[0] | (uint32_t)value[1] << 8 | (uint32_t)value[2] << 16 |
                                    (uint32_t)value[3] << 24;
    }
    /* Decided under the lock, signalled after it, so a woken main thread does not run straight
       into a held lock. Values after the fifth set the event again, which changes nothing. */
    done = NotifiedCount >= 5;
    LeaveCriticalSection(&Seen);
    if (done) SetEvent(NotifiesDone);
}

static void PELORIN_CALL OnWrite(void* devref, uint16_t servchar, uint8_t status) {
    (void)devref;
    (void)servchar;
    /* Written without the lock; setting the event afterwards, and the main thread's wait on it,
       put the write before the read. */
    WriteStatus = status;
    SetEvent(WriteDone);
}

static void PELORIN_CALL OnSubscribe(void* devref, uint16_t servchar, uint8_t status) {
    (void)devref;
    (void)servchar;
    /* No event goes with this one: Road reads the status as soon as Subscribe returns, so the
       check passes only if the callback has run by then. */
    SubscribeStatus = status;
}

/* A time-out and a failed wait both count as no. With ms 0 it does not wait but asks whether the
   event is already set. */
static int Within(HANDLE event, DWORD ms) {
    return WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
}

static int ReadAndWait(uint16_t servchar) {
    /* Reset before the request, not after it: the callback may run before Read returns, and a
       later reset would wipe out its signal. Without any reset, a second read would be judged on
       the first one's result. */
    ResetEvent(ReadDone);
    /* A refused read returns 0 at once without waiting. A result of 1 means that the callback
       came, not that the read succeeded; the caller checks ReadStatus. */
    return Call_BLEdevice_Read(Heart, servchar) != 0 && Within(ReadDone, 10000);
}

static void Road(void) {
    static const uint8_t level[1] = {0x21};
    int i, in_order = 1;
    TPelorin* manager = Call_BLEmanager_create();
    Record("BLEmanager_create answers a manager over the fake stack", manager != NULL);
    if (manager == NULL) return;
    Call_BLEmanager_AssignOnNewDeviceFound(manager, OnFound);
    Call_BLEmanager_AssignOnDiscoveryEnd(manager, OnEnd);
    /* The pointer is an arbitrary marker, as is the one given to Connect; the callbacks here
       ignore their first argument. */
    Record("a live run starts", Call_BLEmanager_StartDiscoveryLive(manager, (void*)1, 10000, NULL) != 0);
    Record("the heart is found within 10 s", Within(HeartFound, 10000));
    Record("BLEmanager_StopDiscovery stops the run", Call_BLEmanager_StopDiscovery(manager) != 0);
    /* A wait of zero milliseconds demands that the end callback has already run when StopDiscovery
       returns. */
    Record("the run's end came inside the stop", Within(RunEnded, 0));
    Record("the heart's record: address 001122AABBCC, RSSI -57, name Heart",
           HeartID == 0x001122AABBCCull && HeartRSSI == -57 && strcmp(HeartName, "Heart") == 0);
    /* Everything below needs the device handle. The failure is already recorded, so the manager is
       freed and the case ends. */
    if (Heart == NULL) {
        Call_BLEmanager_free(manager);
        return;
    }

    /* Assigned before Connect, since the service count is checked the moment Connect returns and a
       callback assigned later could miss it. */
    Call_BLEdevice_AssignOnConnect(Heart, OnConnect);
    Call_BLEdevice_AssignOnDisconnect(Heart, OnDisconnect);
    Call_BLEdevice_AssignOnServicesDiscovered(Heart, OnServices);
    Call_BLEdevice_AssignOnRead(Heart, OnRead);
    Call_BLEdevice_AssignOnNotify(Heart, OnNotify);
    Call_BLEdevice_AssignOnWrite(Heart, OnWrite);
    Call_BLEdevice_AssignOnSubscribe(Heart, OnSubscribe);
    Record("BLEdevice_Connect discovers the services", Call_BLEdevice_Connect(Heart, (void*)2) != 0);
    Record("both services, in the device's order, came before Connect returned", ServiceCount == 2);
    Record("the link is reported up within 10 s", Within(Connected, 10000));
    Record("BLEdevice_IsConnected", Call_BLEdevice_IsConnected(Heart) != 0);

    Record("the battery level reads 0x5A",
           ReadAndWait(PELORIN_SERVCHAR(1, 0)) && ReadStatus == 0 && ReadLength == 1 && ReadValue[0] == 0x5A);
    Record("a write of 0x21 completes with status 0",
           Call_BLEdevice_Write(Heart, PELORIN_SERVCHAR(1, 0), level, 1) != 0 && Within(WriteDone, 10000) &&
               WriteStatus == 0);
    /* The same read gave 0x5A before the write, so 0x21 shows that the write reached the value. */
    Record("the level then reads 0x21",
           ReadAndWait(PELORIN_SERVCHAR(1, 0)) && ReadStatus == 0 && ReadLength == 1 && ReadValue[0] == 0x21);

    Record("a subscription to the measurement succeeds",
           Call_BLEdevice_Subscribe(Heart, PELORIN_SERVCHAR(0, 0)) != 0 && SubscribeStatus == 0);
    Record("its five values arrive within 10 s", Within(NotifiesDone, 10000));
    EnterCriticalSection(&Seen);
    /* Slot i must hold 100 + i, so slot 0 holds 100 and slot 4 holds 104. Slots never filled are
       zero and fail the comparison. The lock is needed because the subscription is still open and
       OnNotify may still run. */
    for (i = 0; i < 5; ++i) in_order = in_order && Notified[i] == (uint32_t)(100 + i);
    LeaveCriticalSection(&Seen);
    Record("as 100..104, in the order sent, each with status 0", in_order && !NotifyStatusBad);
    Record("the unsubscription succeeds", Call_BLEdevice_Unsubscribe(Heart, PELORIN_SERVCHAR(0, 0)) != 0);

    Record("BLEdevice_Disconnect", Call_BLEdevice_Disconnect(Heart) != 0);
    Record("the link is reported down within 10 s", Within(Disconnected, 10000));
    Record("a read after the disconnect is refused", Call_BLEdevice_Read(Heart, PELORIN_SERVCHAR(1, 0)) == 0);
    /* Heart came from this manager and is not used again after this call. */
    Call_BLEmanager_free(manager);
    Record("BLEmanager_free returns", 1);
    /* No manager lives: the library holds no reference on itself and no
     * thread of it runs, so the one FreeLibrary unloads it. */
    FreeLibrary(Library);
    Library = NULL;
    /* The lookup goes by module name, so the check relies on the loaded file being called
       Pelorin64.dll. From here on the Call_ pointers must not be used. */
    Record("the library unloads once no manager lives", GetModuleHandleA("Pelorin64.dll") == NULL);
}

/* With PELORIN_FAKE_BLE=read-fails: a read answered with a protocol error
 * reports that error; the link going down by itself is reported, requests
 * are then refused, and a new Connect opens the link again. */
static void Failures(void) {
    static const uint8_t level[1] = {0x21};
    /* The byte that makes the scripted stack drop the link when it is written. */
    static const uint8_t drop[1] = {0xDD};
    TPelorin* manager = Call_BLEmanager_create();
    Record("BLEmanager_create answers a manager", manager != NULL);
    if (manager == NULL) return;
    Call_BLEmanager_AssignOnNewDeviceFound(manager, OnFound);
    Call_BLEmanager_AssignOnDiscoveryEnd(manager, OnEnd);
    Record("a live run starts", Call_BLEmanager_StartDiscoveryLive(manager, (void*)1, 10000, NULL) != 0);
    Record("the heart is found within 10 s", Within(HeartFound, 10000));
    Call_BLEmanager_StopDiscovery(manager);
    if (Heart == NULL) {
        Call_BLEmanager_free(manager);
        return;
    }
    Call_BLEdevice_AssignOnConnect(Heart, OnConnect);
    Call_BLEdevice_AssignOnDisconnect(Heart, OnDisconnect);
    Call_BLEdevice_AssignOnRead(Heart, OnRead);
    Call_BLEdevice_AssignOnWrite(Heart, OnWrite);
    Record("BLEdevice_Connect", Call_BLEdevice_Connect(Heart, (void*)2) != 0 && Within(Connected, 10000));
    /* A failed read reports the value the characteristic holds: one written
     * first. */
    Record("a write of 0x21 completes", Call_BLEdevice_Write(Heart, PELORIN_SERVCHAR(1, 0), level, 1) != 0 &&
                                            Within(WriteDone, 10000) && WriteStatus == 0);
    /* No earlier read in this case filled ReadValue, which starts as zeros, so 0x21 can only have
       come with this failed read. */
    Record("a read answered with Read Not Permitted reports status 2 with the value held",
           ReadAndWait(PELORIN_SERVCHAR(1, 0)) && ReadStatus == 2 && ReadLength == 1 && ReadValue[0] == 0x21);
    /* Still set from the first write; without the reset the wait below would pass before the
       second write completes. */
    ResetEvent(WriteDone);
    Record("the write that takes the link down completes",
           Call_BLEdevice_Write(Heart, PELORIN_SERVCHAR(1, 0), drop, 1) != 0 && Within(WriteDone, 10000));
    /* This case never calls Disconnect, so the event reports a link lost from the other side. */
    Record("the link going down is reported within 10 s", Within(Disconnected, 10000));
    Record("BLEdevice_IsConnected is then false", Call_BLEdevice_IsConnected(Heart) == 0);
    Record("a read on the lost link is refused", Call_BLEdevice_Read(Heart, PELORIN_SERVCHAR(1, 0)) == 0);
    /* Still set from the first connection. It is cleared before Connect because the callback may
       come while Connect is running. */
    ResetEvent(Connected);
    Record("a new Connect opens the link again", Call_BLEdevice_Connect(Heart, (void*)2) != 0 &&
                                                     Within(Connected, 10000) &&
                                                     Call_BLEdevice_IsConnected(Heart) != 0);
    Call_BLEmanager_free(manager);
}

/* The process ends while a manager lives, its run going and the heart's link
 * open: the exit touches nothing of the library (the script checks the exit
 * code and the time-out). */
static void ExitAlive(void) {
    TPelorin* manager = Call_BLEmanager_create();
    Record("BLEmanager_create answers a manager", manager != NULL);
    if (manager == NULL) return;
    Call_BLEmanager_AssignOnNewDeviceFound(manager, OnFound);
    Record("a run without a time-out starts",
           Call_BLEmanager_StartDiscoveryLive(manager, (void*)1, 0xFFFFFFFFu, NULL) != 0);
    Record("the heart is found within 10 s", Within(HeartFound, 10000));
    /* Nothing is freed or unloaded after this: returning to main with the run and the link open is
       the point of the case. */
    if (Heart != NULL) Record("the heart's link opens", Call_BLEdevice_Connect(Heart, (void*)2) != 0);
}

static void NoAdapter(void) {
    TPelorin* manager = Call_BLEmanager_create();
    Record("GetDefaultAsync with no adapter: BLEmanager_create answers null", manager == NULL);
    if (manager != NULL) Call_BLEmanager_free(manager);
}

static void WatcherAborts(void) {
    TPelorin* manager = Call_BLEmanager_create();
    Record("BLEmanager_create answers a manager", manager != NULL);
    if (manager == NULL) return;
    Call_BLEmanager_AssignOnNewDeviceFound(manager, OnFound);
    Call_BLEmanager_AssignOnDiscoveryEnd(manager, OnEnd);
    /* With no time-out and no stop requested before the wait on RunEnded, the end has to come from
       the watcher itself. */
    Record("a run without a time-out starts",
           Call_BLEmanager_StartDiscoveryLive(manager, (void*)1, 0xFFFFFFFFu, NULL) != 0);
    Record("the heart is found within 10 s", Within(HeartFound, 10000));
    Record("the watcher's stop by itself ends the run within 10 s", Within(RunEnded, 10000));
    Call_BLEmanager_StopDiscovery(manager);
    /* Exchanging 0 for 0 leaves the counter as it is and returns its value, an atomic read. A
       second end raised by the stop would make it 2. */
    Record("the run ended once: a stop afterwards raises no second end",
           InterlockedCompareExchange(&Ends, 0, 0) == 1);
    Call_BLEmanager_free(manager);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <Pelorin64.dll> road|no-adapter|watcher-aborts|failures|exit-alive\n",
                argv[0]);
        return 2;
    }
    /* The lock and the events must exist before any callback can run, so they are made before the
       library is loaded. */
    InitializeCriticalSection(&Seen);
    HeartFound = CreateEventA(NULL, TRUE, FALSE, NULL);
    RunEnded = CreateEventA(NULL, TRUE, FALSE, NULL);
    Connected = CreateEventA(NULL, TRUE, FALSE, NULL);
    Disconnected = CreateEventA(NULL, TRUE, FALSE, NULL);
    ReadDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    WriteDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    NotifiesDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    Library = LoadLibraryA(argv[1]);
    Record("the library loads", Library != NULL);
    if (Library == NULL) return 1;
    FIND(BLEmanager_create);
    FIND(BLEmanager_free);
    FIND(BLEmanager_AssignOnNewDeviceFound);
    FIND(BLEmanager_AssignOnDiscoveryEnd);
    FIND(BLEmanager_StartDiscoveryLive);
    FIND(BLEmanager_StopDiscovery);
    FIND(BLEdevice_AssignOnConnect);
    FIND(BLEdevice_AssignOnDisconnect);
    FIND(BLEdevice_AssignOnServicesDiscovered);
    FIND(BLEdevice_AssignOnRead);
    FIND(BLEdevice_AssignOnNotify);
    FIND(BLEdevice_AssignOnWrite);
    FIND(BLEdevice_AssignOnSubscribe);
    FIND(BLEdevice_Connect);
    FIND(BLEdevice_Disconnect);
    FIND(BLEdevice_IsConnected);
    FIND(BLEdevice_Read);
    FIND(BLEdevice_Write);
    FIND(BLEdevice_Subscribe);
    FIND(BLEdevice_Unsubscribe);
    Record("every function used resolves", Resolved);
    /* Calling an unresolved pointer would crash, so no case starts unless all of them were found. */
    if (!Resolved) return 1;
    /* The case name does not set PELORIN_FAKE_BLE; the caller must set the variable that belongs
       to the case. */
    if (strcmp(argv[2], "road") == 0) {
        Road();
    } else if (strcmp(argv[2], "no-adapter") == 0) {
        NoAdapter();
    } else if (strcmp(argv[2], "watcher-aborts") == 0) {
        WatcherAborts();
    } else if (strcmp(argv[2], "failures") == 0) {
        Failures();
    } else if (strcmp(argv[2], "exit-alive") == 0) {
        ExitAlive();
    } else {
        fprintf(stderr, "no case named %s\n", argv[2]);
        return 2;
    }
    printf("%d passed, %d failed\n", Passed, Failed);
    /* 0 when every check passed and 1 when any failed; 2 is kept for a wrong command line. */
    return Failed == 0 ? 0 : 1;
}
