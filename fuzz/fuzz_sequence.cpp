// A program of export calls and virtual-radio events, read from the input:
// at most MaxSteps steps, one host thread, the radio's threads as usual. The
// world is built anew for every input. Checked on the way: every Boolean
// result is 0 or 1; no callback for a manager or device the host has seen
// freed; at most one end callback per run; values have at least one byte;
// the radio falls idle within a deadline (else a call or a thread is stuck).
// Checked at the end of each input, with every manager freed: no handle is
// left live.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "abi/handle_registry.h"
#include "fuzz_input.h"
#include "pelorin64.h"
#include "pelorin64_sim.h"
#include "support/handle_registry_test_api.h"

namespace {

using TRegistry = pelorin::test::THandleRegistryTestApi;

// Turns the input bytes into steps, each choosing a manager slot and an action: make or free a
// manager, start or stop a run, switch callbacks, use a device, or disturb the virtual radio. The
// library calls back with pointers to the run and device records kept in THost, and the callbacks
// check those records and add new devices. Records stay until the input ends, even when their
// handles are dead, so a late callback meets a record marked dead instead of freed memory. All
// managers must be freed and the radio idle before THost goes.
constexpr int MaxSteps = 48;
// Managers that can be live side by side; they share one radio, so their runs compete for it.
constexpr int Slots = 3;
constexpr uint32_t Forever = 0xFFFFFFFFu;

void Fail(const char* why) {
    std::fprintf(stderr, "sequence invariant broken: %s\n", why);
    std::fflush(stderr);
    std::abort();
}
void Check(bool ok, const char* why) {
    if (!ok) Fail(why);
}

// Alive is atomic because callbacks read it on radio threads while the host thread clears it.
struct TManagerRec {
    TPelorin* Handle = nullptr;
    std::atomic<bool> Alive{true};
};
// Its address is the ref of one discovery run, which leads a callback back to the manager and
// counts the run's end callbacks.
struct TRunRec {
    TManagerRec* Manager = nullptr;
    std::atomic<int> Ends{0};
};
// Its address is the devref given at connect. Handle is kept after the device dies, so that later
// steps can call with a stale handle.
struct TDeviceRec {
    TSharedBLEdevice* Handle = nullptr;
    TRunRec* Run = nullptr;
    std::atomic<bool> Alive{true};
};

// The host's records of one input. Callbacks add devices; the host thread
// reads and marks them.
struct THost {
    // Guards the three deques while they grow or are searched. Pointers to their elements are used
    // after it is released.
    std::mutex Mutex;
    // A deque, since appending to it leaves the addresses of its elements unchanged; a vector
    // would move records that the library holds as ref or devref.
    std::deque<TManagerRec> Managers;
    std::deque<TRunRec> Runs;
    std::deque<TDeviceRec> Devices;
    // Used by the host thread alone; null marks a free slot.
    TManagerRec* Slot[Slots] = {};
    int Peripherals[3] = {-1, -1, -1};

    void AddDevice(TSharedBLEdevice* handle, TRunRec* run) {
        std::lock_guard lock(Mutex);
        auto& d = Devices.emplace_back();
        d.Handle = handle;
        d.Run = run;
    }
    // Marks dead the devices from all runs of m except keep; a null keep marks all of them. Call
    // it after the library call that frees them has returned, since a callback may still run
    // properly during that call.
    void DevicesFreed(const TManagerRec* m, const TRunRec* keep) {
        std::lock_guard lock(Mutex);
        for (auto& d : Devices)
            if (d.Run->Manager == m && d.Run != keep) d.Alive = false;
    }
    // The pointer stays good after the lock is released because records are never removed during
    // an input.
    TDeviceRec* DeviceAt(size_t i) {
        std::lock_guard lock(Mutex);
        return i < Devices.size() ? &Devices[i] : nullptr;
    }
    size_t DeviceCount() {
        std::lock_guard lock(Mutex);
        return Devices.size();
    }
    // The live record of this address, if any (a newer device may hold it).
    TDeviceRec* LiveRecordOf(TSharedBLEdevice* handle) {
        // Several records can hold the same address once the library reuses memory, so the dead
        // ones are passed over.
        std::lock_guard lock(Mutex);
        for (auto& d : Devices)
            if (d.Handle == handle && d.Alive) return &d;
        return nullptr;
    }
};
// Lets the discovery callbacks reach the records, as their ref names only the run. Set before the
// first manager is made.
THost* Host = nullptr;

void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
    auto* run = static_cast<TRunRec*>(ref);
    Check(run->Manager->Alive, "a new-device callback after the manager was freed");
    Check(d != nullptr && d->DevRef != nullptr, "a new-device callback without a device");
    Host->AddDevice(d->DevRef, run);
}
// Serves both kinds of run: a live one passes count 0 and adds nothing here, a background one
// delivers its devices here.
void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    auto* run = static_cast<TRunRec*>(ref);
    Check(run->Manager->Alive, "an end callback after the manager was freed");
    // The atomic increment gives each caller its own number, so two end callbacks racing on
    // different threads cannot both see 1.
    Check(++run->Ends == 1, "a second end callback for one run");
    Check(count == 0 || d != nullptr, "devices counted but none passed");
    for (uint64_t i = 0; i < count; ++i) Host->AddDevice(d[i].DevRef, run);
}
// A null devref passes, because DeviceStep connects with null when the handle has no live record.
void Alive(void* devref) {
    if (devref != nullptr)
        Check(static_cast<TDeviceRec*>(devref)->Alive, "a device callback after the device was freed");
}
void PELORIN_CALL OnLink(void* devref) {
    Alive(devref);
}
void PELORIN_CALL OnServices(void* devref, TServicesList sl) {
    Alive(devref);
    Check(sl != nullptr && PelorinArrayCount(sl) > 0, "an empty service table reported");
}
void PELORIN_CALL OnValue(void* devref, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
    Alive(devref);
    Check(val != nullptr && cnt >= 1, "an empty value reported");
}
void PELORIN_CALL OnAnswer(void* devref, uint16_t, uint8_t) {
    Alive(devref);
}
void PELORIN_CALL OnDescriptorValue(void* devref, uint16_t, uint64_t, uint8_t, const uint8_t* val,
                                    uint64_t cnt) {
    Alive(devref);
    Check((val == nullptr) == (cnt == 0), "a descriptor value's pointer and count disagree");
}
void PELORIN_CALL OnDescriptorAnswer(void* devref, uint16_t, uint64_t, uint8_t) {
    Alive(devref);
}

void Boolean(uint64_t r) {
    Check(r <= 1, "a Boolean result other than 0 or 1");
}

// The connect and disconnect callbacks share OnLink, and other events with equal signatures share
// a function too, since only the record's life and the value's shape are checked.
void AssignDevice(TSharedBLEdevice* d, bool on) {
    BLEdevice_AssignOnConnect(d, on ? &OnLink : nullptr);
    BLEdevice_AssignOnDisconnect(d, on ? &OnLink : nullptr);
    BLEdevice_AssignOnServicesDiscovered(d, on ? &OnServices : nullptr);
    BLEdevice_AssignOnRead(d, on ? &OnValue : nullptr);
    BLEdevice_AssignOnNotify(d, on ? &OnValue : nullptr);
    BLEdevice_AssignOnWrite(d, on ? &OnAnswer : nullptr);
    BLEdevice_AssignOnSubscribe(d, on ? &OnAnswer : nullptr);
    BLEdevice_AssignOnUnsubscribe(d, on ? &OnAnswer : nullptr);
    BLEdevice_AssignOnDescriptorRead(d, on ? &OnDescriptorValue : nullptr);
    BLEdevice_AssignOnDescriptorWrite(d, on ? &OnDescriptorAnswer : nullptr);
}

// Alpha has one service with two characteristics, Beta two services with one each, and the third
// peripheral has neither a name nor services. RadioStep notifies at position 0, 0, which exists
// only on the first two.
void BuildWorld(THost& h) {
    PelorinSim_Reset();
    int p = PelorinSim_AddPeripheral("0000000000C1", "Alpha", -40, 0);
    PelorinSim_AddService(p, "180F");
    PelorinSim_AddCharacteristic(p, 0, "2A19", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, 1);
    PelorinSim_AddCharacteristic(p, 0, "2A06", PELORIN_PROP_WRITE, 0);
    const uint8_t level = 50;
    PelorinSim_SetValue(p, 0, 0, &level, 1);
    PelorinSim_SetEcho(p, 0, 1, 0, 0);
    PelorinSim_AddDescriptor(p, 0, 0, "2901", reinterpret_cast<const uint8_t*>("Level"), 5);
    h.Peripherals[0] = p;
    p = PelorinSim_AddPeripheral("0000000000C2", "Beta", -60, 0);
    PelorinSim_AddService(p, "180D");
    PelorinSim_AddCharacteristic(p, 0, "2A37", PELORIN_PROP_NOTIFY, 1);
    PelorinSim_AddService(p, "180A");
    PelorinSim_AddCharacteristic(p, 1, "2A29", PELORIN_PROP_READ, 0);
    h.Peripherals[1] = p;
    h.Peripherals[2] = PelorinSim_AddPeripheral("0000000000C3", nullptr, -80, 0);
}

void Start(THost& h, pelorin::fuzz::TInput& in, TManagerRec* m, bool live) {
    static constexpr uint32_t Timeouts[] = {0, 1, 5, Forever};
    const uint32_t timeout = Timeouts[in.Below(4)];
    TUEstring filter = {};
    const bool with_filter = in.Byte() % 2 == 0;
    const std::u16string text = in.Units(6);
    // Text has at most 6 units, so the zeros of the initialised buffer end it. A unit divisible by
    // 128 becomes zero and ends it sooner.
    for (size_t i = 0; i < text.size(); ++i) filter[i] = uint16_t(text[i] % 128);  // mostly readable
    TRunRec* run;
    {
        std::lock_guard lock(h.Mutex);
        // The record must be complete before the start call, because a callback may receive it
        // before that call returns.
        run = &h.Runs.emplace_back();
        run->Manager = m;
    }
    const uint16_t* f = with_filter ? filter : nullptr;
    Boolean(live ? BLEmanager_StartDiscoveryLive(m->Handle, run, timeout, f)
                 : BLEmanager_StartDiscoveryInBackground(m->Handle, run, timeout, f));
    // The new run is kept: the radio's thread may already have added devices to it, and those are
    // live.
    h.DevicesFreed(m, run);
}

// Alive is cleared only after BLEmanager_free returns. Clearing it earlier would make a callback
// that the free is still waiting for look like a fault.
void Free(THost& h, int slot) {
    TManagerRec* m = h.Slot[slot];
    BLEmanager_free(m->Handle);
    m->Alive = false;
    h.DevicesFreed(m, nullptr);
    h.Slot[slot] = nullptr;
}

void DeviceStep(THost& h, pelorin::fuzz::TInput& in) {
    const size_t n = h.DeviceCount();
    if (n == 0) return;
    // The index comes from a single byte, so only the first 256 records can be chosen. The return
    // above keeps the modulo from dividing by zero.
    TDeviceRec* rec = h.DeviceAt(in.Below(n));
    TSharedBLEdevice* d = rec->Handle;  // live, stale, or an address a newer device took
    // May be a different record from rec. Connecting with rec itself would hand the library a dead
    // record when a newer device has taken the address, and Alive would then abort wrongly.
    TDeviceRec* live = h.LiveRecordOf(d);
    // About one in four is any 16-bit value; the rest use positions 0 to 2, which are near the
    // small tables of the world and partly beyond them.
    const uint16_t sc = in.Byte() % 4 == 0 ? in.Unit() : PELORIN_SERVCHAR(in.Below(3), in.Below(3));
    static uint8_t bytes[600];
    switch (in.Below(11)) {
        case 0:
            Boolean(BLEdevice_Connect(d, live));
            break;
        case 1:
            Boolean(BLEdevice_Disconnect(d));
            break;
        case 2:
            Boolean(BLEdevice_Read(d, sc));
            break;
        case 3: {
            // Mostly 0 to 39 bytes; one in eight is a 32-bit word shifted by up to 32, so a word
            // of 1 can become 4294967296. The buffer's 600 bytes exceed the 512 an attribute can
            // hold, so a count the library may accept never reads past it.
            const uint64_t count = in.Byte() % 8 == 0 ? uint64_t(in.Word()) << in.Below(33) : in.Below(40);
            const uint64_t r = BLEdevice_Write(d, sc, bytes, count);
            Boolean(r);
            // (0xFFFF names nothing: true, whatever the count.)
            if (count > sizeof bytes && sc != PELORIN_SERVCHAR_NONE)
                Check(r == 0, "a write longer than any value was taken");
            break;
        }
        case 4:
            Boolean(BLEdevice_Subscribe(d, sc));
            break;
        case 5:
            Boolean(BLEdevice_Unsubscribe(d, sc));
            break;
        case 6:
            Boolean(BLEdevice_IsConnected(d));
            break;
        case 7:
            // Callbacks only where the device carries a record as its devref.
            if (live != nullptr) AssignDevice(d, in.Byte() % 4 != 0);
            break;
        case 9: {
            // Descriptor requests: an index mostly near the list, sometimes anywhere.
            const uint64_t index = in.Byte() % 4 == 0 ? uint64_t(in.Word()) << in.Below(33) : in.Below(4);
            if (in.Byte() % 2 == 0) {
                Boolean(BLEdevice_ReadDescriptor(d, sc, index));
                break;
            }
            const uint64_t count = in.Byte() % 8 == 0 ? uint64_t(in.Word()) << in.Below(33) : in.Below(40);
            const uint64_t r = BLEdevice_WriteDescriptor(d, sc, index, bytes, count);
            Boolean(r);
            if (count > 512) Check(r == 0, "a descriptor write longer than any value was taken");
            // A count of 0 is left out because it answers true before the characteristic matters.
            if (sc == PELORIN_SERVCHAR_NONE && count != 0) Check(r == 0, "a descriptor of no characteristic");
            break;
        }
        case 10: {
            const TDescriptorsList list = BLEdevice_GetDescriptors(d, sc);
            // No descriptors must be told by null, never by an array of length 0.
            Check(list == nullptr || PelorinArrayCount(list) > 0, "an empty descriptor array handed out");
            if (!pelorin::IsLiveHandle(d)) Check(list == nullptr, "descriptors of a dead handle");
            break;
        }
        // Reached by 8 alone. Reading the ServChar that names nothing sends no request, so its
        // answer shows only whether the handle is live.
        default:
            Check(BLEdevice_Read(d, PELORIN_SERVCHAR_NONE) == (pelorin::IsLiveHandle(d) ? 1u : 0u),
                  "the ServChar that names nothing did not answer as the handle's life");
            break;
    }
}

void RadioStep(THost& h, pelorin::fuzz::TInput& in) {
    const int p = h.Peripherals[in.Below(3)];
    switch (in.Below(8)) {
        case 0:
            PelorinSim_DropLink(p);
            break;
        case 1:
            PelorinSim_RestoreLink(p);
            break;
        case 2: {
            const uint8_t value[2] = {in.Byte(), in.Byte()};
            // Sends 0, 1 or 2 of the bytes; the empty notification tests that OnValue is never
            // called without a value.
            PelorinSim_Notify(p, 0, 0, value, in.Below(3));
            break;
        }
        case 3:
            PelorinSim_NotifySequence(p, 0, 0, in.Word(), uint32_t(in.Below(32)));
            break;
        case 4:
            PelorinSim_AdvertiseBurst(p, uint32_t(in.Below(16)));
            break;
        case 5: {
            const int fault = 1 + int(in.Below(11));
            // Faults numbered from PELORIN_SIM_FAULT_SCAN_RAISES on are injected with -1 in place
            // of a peripheral.
            PelorinSim_InjectFault(fault >= PELORIN_SIM_FAULT_SCAN_RAISES ? -1 : p, fault, int(in.Below(3)),
                                   in.Byte() % 8 == 0 ? -1 : 1 + int(in.Below(3)));
            break;
        }
        case 6: {
            // Up to 80 units, more than the 63 the library writes into a record, so the cut is
            // exercised too.
            const std::u16string name = in.Units(80);
            PelorinSim_SetNameUnits(p, reinterpret_cast<const uint16_t*>(name.data()), name.size());
            break;
        }
        default:
            PelorinSim_ClearFaults();
            break;
    }
}

}  // namespace

// Bytes are drawn in a fixed order, slot first and then action, even where the action ignores the
// slot. Adding or moving a draw changes what saved inputs do.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    THost h;
    Host = &h;
    BuildWorld(h);
    pelorin::fuzz::TInput in(data, size);
    // If the input runs out within a step, its remaining draws read as zero and the loop then
    // ends.
    for (int step = 0; step < MaxSteps && !in.Empty(); ++step) {
        const int slot = int(in.Below(Slots));
        TManagerRec* m = h.Slot[slot];
        switch (in.Below(9)) {
            case 0:
                if (m == nullptr) {
                    TPelorin* made = BLEmanager_create();
                    Check(made != nullptr, "no manager with an adapter present");
                    {
                        std::lock_guard lock(h.Mutex);
                        m = &h.Managers.emplace_back();
                        m->Handle = made;
                    }
                    BLEmanager_AssignOnNewDeviceFound(made, &OnFound);
                    BLEmanager_AssignOnDiscoveryEnd(made, &OnEnd);
                    h.Slot[slot] = m;
                } else {
                    // The same action frees an occupied slot, so managers come and go while other
                    // slots still have runs.
                    Free(h, slot);
                }
                break;
            case 1:
            case 2:
                if (m != nullptr) Start(h, in, m, in.Byte() % 2 == 0);
                break;
            case 3:
                if (m != nullptr) Boolean(BLEmanager_StopDiscovery(m->Handle));
                break;
            case 4:
                if (m != nullptr) {
                    // The two low bits switch the callbacks separately, possibly during a run: 1
                    // leaves only the new-device callback set, 0 neither.
                    const uint8_t which = in.Byte();
                    BLEmanager_AssignOnNewDeviceFound(m->Handle, which & 1 ? &OnFound : nullptr);
                    BLEmanager_AssignOnDiscoveryEnd(m->Handle, which & 2 ? &OnEnd : nullptr);
                }
                break;
            case 5:
            case 6:
                DeviceStep(h, in);
                break;
            case 7:
                RadioStep(h, in);
                break;
            default:
                Check(PelorinSim_WaitIdle(5000) == 1, "the radio did not fall idle");
                break;
        }
    }
    for (int slot = 0; slot < Slots; ++slot)
        if (h.Slot[slot] != nullptr) Free(h, slot);
    // Must come before h goes out of scope, since a callback still running would use its records.
    // The handle counts below are also read only once the radio is quiet.
    Check(PelorinSim_WaitIdle(5000) == 1, "the radio did not fall idle after every manager was freed");
    Check(TRegistry::Size(pelorin::ManagerHandles()) == 0, "a manager handle is still live");
    Check(TRegistry::Size(pelorin::DeviceHandles()) == 0, "a device handle is still live");
    PelorinSim_ClearFaults();
    Host = nullptr;
    return 0;
}
