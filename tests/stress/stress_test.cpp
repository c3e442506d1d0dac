// The library under load: host threads start, stop and free managers, connect,
// disconnect, read, write, subscribe and change callbacks, while the virtual
// radio floods advertisements and notified values, drops and restores links
// and fails requests. Bounded in time and in count; what it checks does not
// depend on timing:
// - no crash (and no leak: the address sanitizer's run);
// - no host call stuck past a deadline (the watchdog ends the process);
// - exactly one end callback per run closed by a stop or its time-out, at
//   most one for a run whose manager was freed while it ran;
// - every value notified on the sequence device arrives once and in order
//   while a notify callback stays registered (changed back and forth);
// - no callback for a manager or device after the host saw it freed;
// - a stale device handle is refused (answers 0) like a null one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelorin64.h"
#include "pelorin64_sim.h"
#include "support/sim_fixture.h"
#include "support/uestring.h"
#include "support/wait.h"
#include "watchdog.h"

namespace pelorin::test {
namespace {

constexpr uint32_t Forever = 0xFFFFFFFFu;
constexpr auto ChaosTime = std::chrono::milliseconds(1500);
constexpr auto CallDeadline = std::chrono::milliseconds(20000);
constexpr int ChaosPeripherals = 4;
constexpr int MaxRunsPerThread = 150;
constexpr int MaxDeviceOpsPerThread = 20000;
constexpr int MaxRadioEvents = 20000;
constexpr uint32_t SequenceRounds = 40;
constexpr uint32_t SequenceChunk = 250;

constexpr uint16_t ChaosNotify = PELORIN_SERVCHAR(0, 0);
constexpr uint16_t ChaosWrite = PELORIN_SERVCHAR(0, 1);
constexpr uint16_t Beyond = PELORIN_SERVCHAR(5, 0);

// Watchdog slots of the host threads.
enum : size_t { SlotChurn0, SlotChurn1, SlotIdle, SlotDevice0, SlotDevice1, SlotRadio, SlotMain };

struct TManagerRec {
    TPelorin* Handle = nullptr;
    std::atomic<bool> Alive{true};
};

struct TRunRec {
    TManagerRec* Manager = nullptr;
    bool Live = true;
    bool ClosedByFree = false;
    bool StartFailed = false;
    std::atomic<int> Ends{0};
};

struct TDeviceRec {
    TSharedBLEdevice* Handle = nullptr;
    TRunRec* Run = nullptr;
    std::atomic<bool> Alive{true};       // changed only under the exclusive lifetime lock
    std::atomic<bool> Connected{false};  // the host has given it its devref
};

// What the whole run shares; callbacks reach it through a global pointer
// (the references they get name a run or a device record).
struct TStress {
    TWatchdog Watchdog{CallDeadline};
    std::chrono::steady_clock::time_point Until;

    // Held shared by any host call on a device handle, exclusively by the
    // calls that free device objects (a start, a free): a free racing a call
    // on the same handle is the host's race, not the library's.
    std::shared_mutex Lifetimes;
    std::atomic<int> FreesWaiting{0};  // readers give way to a waiting free
    // One discovery at a time: the radio's discovery events reach only the
    // manager that started last.
    std::mutex Radio;

    std::mutex RecordsMutex;
    std::deque<std::unique_ptr<TManagerRec>> Managers;
    std::deque<std::unique_ptr<TRunRec>> Runs;
    std::deque<std::unique_ptr<TDeviceRec>> Devices;

    std::atomic<int> LateManagerCallbacks{0};
    std::atomic<int> LateDeviceCallbacks{0};
    std::atomic<int> NullDevref{0};
    std::atomic<int> BadResults{0};  // a Boolean result other than 0 or 1

    std::mutex CountsMutex;
    std::map<std::string, uint64_t> Counts;

    int Peripherals[ChaosPeripherals] = {};
    int Sequence = -1;

    void Count(const std::string& what, uint64_t n = 1) {
        std::lock_guard lock(CountsMutex);
        Counts[what] += n;
    }
    bool Running() const { return std::chrono::steady_clock::now() < Until; }

    TManagerRec* NewManager(TPelorin* handle) {
        std::lock_guard lock(RecordsMutex);
        auto& m = Managers.emplace_back(std::make_unique<TManagerRec>());
        m->Handle = handle;
        return m.get();
    }
    TRunRec* NewRun(TManagerRec* manager, bool live) {
        std::lock_guard lock(RecordsMutex);
        auto& r = Runs.emplace_back(std::make_unique<TRunRec>());
        r->Manager = manager;
        r->Live = live;
        return r.get();
    }
    void NewDevice(TSharedBLEdevice* handle, TRunRec* run) {
        std::lock_guard lock(RecordsMutex);
        auto& d = Devices.emplace_back(std::make_unique<TDeviceRec>());
        d->Handle = handle;
        d->Run = run;
    }
    // After a start (`keep` is the new run) or a free (`keep` null) of
    // `manager` returned: its other devices are gone.
    void DevicesFreed(TManagerRec* manager, const TRunRec* keep) {
        std::lock_guard lock(RecordsMutex);
        for (auto& d : Devices)
            if (d->Run->Manager == manager && d->Run != keep) d->Alive.store(false);
    }
    // A device record at random, and whether its handle is live now (another
    // record may hold the same address, reused by a newer device).
    TDeviceRec* PickDevice(std::mt19937& rng, bool& live, size_t& made) {
        std::lock_guard lock(RecordsMutex);
        made = Devices.size();
        if (Devices.empty()) return nullptr;
        // Mostly the latest devices (likely live), now and then any (likely stale).
        const size_t from = rng() % 4 == 0 ? 0 : Devices.size() - std::min<size_t>(Devices.size(), 8);
        TDeviceRec* d = Devices[std::uniform_int_distribution<size_t>(from, Devices.size() - 1)(rng)].get();
        live = std::any_of(Devices.begin(), Devices.end(),
                           [&](const auto& o) { return o->Handle == d->Handle && o->Alive.load(); });
        return d;
    }

    std::unique_lock<std::shared_mutex> Exclusive() {
        ++FreesWaiting;
        std::unique_lock lock(Lifetimes);
        --FreesWaiting;
        return lock;
    }
    std::shared_lock<std::shared_mutex> Shared() {
        while (FreesWaiting.load() > 0) std::this_thread::yield();
        return std::shared_lock(Lifetimes);
    }

    std::mutex NotRefusedMutex;
    std::vector<std::pair<TSharedBLEdevice*, size_t>> NotRefusedHandles;  // handle, records made by then
    void NotRefused(TSharedBLEdevice* d, size_t made) {
        std::lock_guard lock(NotRefusedMutex);
        NotRefusedHandles.emplace_back(d, made);
    }
    // Stale handles that were not refused and whose address no device
    // reported later took over.
    size_t WronglyAccepted() {
        size_t wrong = 0;
        for (const auto& [d, made] : NotRefusedHandles) {
            bool reused = false;
            for (size_t i = made; i < Devices.size() && !reused; ++i) reused = Devices[i]->Handle == d;
            if (!reused) ++wrong;
        }
        return wrong;
    }

    void Result(uint64_t r) {
        if (r > 1) Bad("a Boolean result other than 0 or 1");
    }
    void Bad(const char* why) {
        ++BadResults;
        Count(std::string("UNEXPECTED: ") + why);
    }
};

TStress* TheLoad = nullptr;

// ---- manager callbacks ------------------------------------------------------

void PELORIN_CALL OnFound(void* ref, PUE_dev_rec d) {
    auto* run = static_cast<TRunRec*>(ref);
    if (!run->Manager->Alive.load()) ++TheLoad->LateManagerCallbacks;
    TheLoad->NewDevice(d->DevRef, run);
    TheLoad->Count("callback: new device");
}

void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec d, uint64_t count) {
    auto* run = static_cast<TRunRec*>(ref);
    if (!run->Manager->Alive.load()) ++TheLoad->LateManagerCallbacks;
    for (uint64_t i = 0; i < count; ++i) TheLoad->NewDevice(d[i].DevRef, run);
    ++run->Ends;
    TheLoad->Count("callback: discovery end");
}

// ---- device callbacks (chaos devices) ------------------------------------

TDeviceRec* Check(void* devref, const char* what) {
    TheLoad->Count(what);
    auto* rec = static_cast<TDeviceRec*>(devref);
    if (rec == nullptr) {
        ++TheLoad->NullDevref;
        return nullptr;
    }
    if (!rec->Alive.load()) ++TheLoad->LateDeviceCallbacks;
    return rec;
}

void PELORIN_CALL OnConnect(void* devref) {
    Check(devref, "callback: connect");
}
void PELORIN_CALL OnDisconnect(void* devref) {
    if (TDeviceRec* rec = Check(devref, "callback: disconnect"))
        TheLoad->Result(BLEdevice_IsConnected(rec->Handle));
}
void PELORIN_CALL OnServices(void* devref, TServicesList sl) {
    TDeviceRec* rec = Check(devref, "callback: services discovered");
    // Subscribing from inside the connect that reported the table.
    if (rec != nullptr && sl != nullptr && PelorinArrayCount(sl) > 0)
        TheLoad->Result(BLEdevice_Subscribe(rec->Handle, ChaosNotify));
}
void PELORIN_CALL OnNotify(void* devref, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
    TDeviceRec* rec = Check(devref, "callback: notify");
    if (cnt == 0 || val == nullptr) TheLoad->Bad("an empty notified value");
    // Now and then a request from inside the delivery thread's callback.
    if (rec != nullptr && cnt > 0 && val[0] % 8 == 0)
        TheLoad->Result(BLEdevice_Read(rec->Handle, ChaosNotify));
}
void PELORIN_CALL OnRead(void* devref, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
    Check(devref, "callback: read");
    if (cnt == 0 || val == nullptr) TheLoad->Bad("an empty read value");
}
void PELORIN_CALL OnWrite(void* devref, uint16_t, uint8_t) {
    Check(devref, "callback: write");
}
void PELORIN_CALL OnSubscribe(void* devref, uint16_t, uint8_t) {
    Check(devref, "callback: subscribe");
}
void PELORIN_CALL OnUnsubscribe(void* devref, uint16_t, uint8_t) {
    Check(devref, "callback: unsubscribe");
}

// ---- the sequence device --------------------------------------------------

struct TSequence {
    std::mutex Mutex;
    std::vector<uint32_t> Values;
    std::atomic<uint32_t> Received{0};
    std::atomic<bool> Found{false};
    TSharedBLEdevice* Device = nullptr;
    std::atomic<int> Ends{0};
    std::atomic<int> Services{0};
    std::atomic<int> Subscribed{0};
};
TSequence* Seq = nullptr;

void Record(const uint8_t* val, uint64_t cnt) {
    if (cnt != 4) {
        TheLoad->Bad("a sequence value not 4 bytes long");
        return;
    }
    const uint32_t n =
        uint32_t(val[0]) | uint32_t(val[1]) << 8 | uint32_t(val[2]) << 16 | uint32_t(val[3]) << 24;
    std::lock_guard lock(Seq->Mutex);
    Seq->Values.push_back(n);
    ++Seq->Received;
}
void PELORIN_CALL SeqNotifyA(void*, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
    Record(val, cnt);
}
void PELORIN_CALL SeqNotifyB(void*, uint16_t, uint8_t, const uint8_t* val, uint64_t cnt) {
    Record(val, cnt);
}
void PELORIN_CALL SeqFound(void*, PUE_dev_rec d) {
    if (!Seq->Found.exchange(true)) Seq->Device = d->DevRef;
}
void PELORIN_CALL SeqEnd(void*, PUE_dev_rec, uint64_t) {
    ++Seq->Ends;
}
void PELORIN_CALL SeqServices(void*, TServicesList) {
    ++Seq->Services;
}
void PELORIN_CALL SeqSubscribed(void*, uint16_t, uint8_t gatstat) {
    if (gatstat == 0) ++Seq->Subscribed;
}

// ---- host threads -----------------------------------------------------------

void AssignDeviceCallbacks(TSharedBLEdevice* d, bool on) {
    BLEdevice_AssignOnConnect(d, on ? &OnConnect : nullptr);
    BLEdevice_AssignOnDisconnect(d, on ? &OnDisconnect : nullptr);
    BLEdevice_AssignOnServicesDiscovered(d, on ? &OnServices : nullptr);
    BLEdevice_AssignOnRead(d, on ? &OnRead : nullptr);
    BLEdevice_AssignOnNotify(d, on ? &OnNotify : nullptr);
    BLEdevice_AssignOnWrite(d, on ? &OnWrite : nullptr);
    BLEdevice_AssignOnSubscribe(d, on ? &OnSubscribe : nullptr);
    BLEdevice_AssignOnUnsubscribe(d, on ? &OnUnsubscribe : nullptr);
}

// Starts, closes and frees managers; one run at a time across the threads.
void Churn(size_t slot, unsigned seed) {
    TStress& s = *TheLoad;
    auto& wd = s.Watchdog;
    std::mt19937 rng(seed);
    TUEstring filter;
    FillUEstring(filter, u" Chaos , ,");
    int runs = 0;
    while (s.Running() && runs < MaxRunsPerThread) {
        TPelorin* handle = wd.Call(slot, "BLEmanager_create", [] { return BLEmanager_create(); });
        if (handle == nullptr) {
            s.Bad("BLEmanager_create gave null");
            return;
        }
        s.Count("BLEmanager_create");
        TManagerRec* m = s.NewManager(handle);
        wd.Call(slot, "BLEmanager_AssignOn...", [&] {
            BLEmanager_AssignOnNewDeviceFound(handle, &OnFound);
            BLEmanager_AssignOnDiscoveryEnd(handle, &OnEnd);
        });
        const int per_manager = std::uniform_int_distribution<int>(1, 4)(rng);
        bool freed = false;
        for (int k = 0; k < per_manager && s.Running() && !freed; ++k, ++runs) {
            std::lock_guard radio(s.Radio);
            const bool live = rng() % 2 == 0;
            const int close = int(rng() % 6);  // 0-2 stop, 3-4 time-out, 5 free while running
            static constexpr uint32_t StopTimeouts[] = {Forever, 1, 3};
            static constexpr uint32_t EndTimeouts[] = {0, 1, 4};
            const uint32_t timeout = close < 3   ? StopTimeouts[rng() % 3]
                                     : close < 5 ? EndTimeouts[rng() % 3]
                                                 : Forever;
            TRunRec* run = s.NewRun(m, live);
            {
                auto lifetimes = s.Exclusive();
                const uint64_t r = wd.Call(
                    slot, live ? "BLEmanager_StartDiscoveryLive" : "BLEmanager_StartDiscoveryInBackground",
                    [&] {
                        return live ? BLEmanager_StartDiscoveryLive(handle, run, timeout, filter)
                                    : BLEmanager_StartDiscoveryInBackground(handle, run, timeout, filter);
                    });
                // A start fails only when a device of the previous run failed to
                // close (a fault the radio thread armed): nothing runs then.
                run->StartFailed = r != 1;
                s.DevicesFreed(m, run);
            }
            s.Count(live ? "BLEmanager_StartDiscoveryLive" : "BLEmanager_StartDiscoveryInBackground");
            if (run->StartFailed) {
                s.Count("discovery start refused (a device failed to close)");
                continue;
            }
            for (int p : s.Peripherals) PelorinSim_AdvertiseBurst(p, 5);
            s.Count("PelorinSim_AdvertiseBurst", ChaosPeripherals);
            if (close < 3) {
                s.Result(wd.Call(slot, "BLEmanager_StopDiscovery",
                                 [&] { return BLEmanager_StopDiscovery(handle); }));
                s.Count("BLEmanager_StopDiscovery");
            } else if (close < 5) {
                if (!WaitUntil([&] { return run->Ends.load() > 0; }, std::chrono::milliseconds(10000)))
                    s.Bad("a timed run did not end within 10 s");
                s.Count("run ended by its time-out");
            } else {
                run->ClosedByFree = true;
                auto lifetimes = s.Exclusive();
                wd.Call(slot, "BLEmanager_free", [&] { BLEmanager_free(handle); });
                m->Alive.store(false);
                s.DevicesFreed(m, nullptr);
                freed = true;
                s.Count("BLEmanager_free (run going)");
            }
        }
        if (!freed) {
            auto lifetimes = s.Exclusive();
            wd.Call(slot, "BLEmanager_free", [&] { BLEmanager_free(handle); });
            m->Alive.store(false);
            s.DevicesFreed(m, nullptr);
            s.Count("BLEmanager_free");
        }
    }
}

// Managers that never run a discovery, made and freed beside the others.
void IdleManagers(size_t slot) {
    TStress& s = *TheLoad;
    auto& wd = s.Watchdog;
    for (int i = 0; s.Running() && i < 2000; ++i) {
        TPelorin* m = wd.Call(slot, "BLEmanager_create", [] { return BLEmanager_create(); });
        if (m == nullptr) {
            s.Bad("BLEmanager_create gave null");
            return;
        }
        wd.Call(slot, "idle manager calls", [&] {
            BLEmanager_AssignOnNewDeviceFound(m, &OnFound);
            BLEmanager_AssignOnDiscoveryEnd(m, nullptr);
            s.Result(BLEmanager_StopDiscovery(m));  // no run: nothing is called
            BLEmanager_free(m);
        });
        s.Count("idle manager made, stopped and freed");
    }
}

// Requests on the devices the runs found, live and stale.
void DeviceWork(size_t slot, unsigned seed) {
    TStress& s = *TheLoad;
    auto& wd = s.Watchdog;
    std::mt19937 rng(seed);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (int i = 0; s.Running() && i < MaxDeviceOpsPerThread; ++i) {
        auto lifetimes = s.Shared();
        bool live = false;
        size_t made = 0;  // device records made by now
        TDeviceRec* rec = s.PickDevice(rng, live, made);
        if (rec == nullptr) {
            lifetimes.unlock();
            std::this_thread::yield();
            continue;
        }
        TSharedBLEdevice* d = rec->Handle;
        if (!rec->Alive.load()) {
            if (live) continue;  // the address belongs to a newer device now
            // A handle of a freed device: refused like a null one.
            const uint64_t r = wd.Call(slot, "stale handle", [&] {
                uint64_t any = BLEdevice_IsConnected(d) | BLEdevice_Read(d, ChaosNotify) |
                               BLEdevice_Write(d, ChaosWrite, bytes, 4) |
                               BLEdevice_Subscribe(d, ChaosNotify) | BLEdevice_Disconnect(d) |
                               BLEdevice_Read(d, 0xFFFF);
                // Null: the address may be a new device's, not yet reported.
                BLEdevice_AssignOnNotify(d, nullptr);
                return any;
            });
            // Not refused: only right if the address is a new device's by
            // now, one being wrapped and not yet reported (checked at the end).
            if (r != 0) s.NotRefused(d, made);
            s.Count("stale device handle refused");
            continue;
        }
        switch (rng() % 10) {
            case 0:
            case 1:
                s.Result(wd.Call(slot, "BLEdevice_Connect", [&] {
                    const uint64_t r = BLEdevice_Connect(d, rec);
                    AssignDeviceCallbacks(d, true);
                    rec->Connected.store(true);
                    return r;
                }));
                s.Count("BLEdevice_Connect");
                break;
            case 2:
                s.Result(wd.Call(slot, "BLEdevice_Disconnect", [&] { return BLEdevice_Disconnect(d); }));
                s.Count("BLEdevice_Disconnect");
                break;
            case 3:
                s.Result(wd.Call(slot, "BLEdevice_Read", [&] { return BLEdevice_Read(d, ChaosNotify); }));
                s.Count("BLEdevice_Read");
                break;
            case 4:
                s.Result(wd.Call(slot, "BLEdevice_Write",
                                 [&] { return BLEdevice_Write(d, ChaosWrite, bytes, 4); }));
                s.Count("BLEdevice_Write");
                break;
            case 5:
                s.Result(wd.Call(slot, "BLEdevice_Subscribe",
                                 [&] { return BLEdevice_Subscribe(d, ChaosNotify); }));
                s.Count("BLEdevice_Subscribe");
                break;
            case 6:
                s.Result(wd.Call(slot, "BLEdevice_Unsubscribe",
                                 [&] { return BLEdevice_Unsubscribe(d, ChaosNotify); }));
                s.Count("BLEdevice_Unsubscribe");
                break;
            case 7:
                if (!rec->Connected.load()) break;  // its callbacks would get no devref
                wd.Call(slot, "BLEdevice_AssignOn...", [&] { AssignDeviceCallbacks(d, rng() % 2 == 0); });
                s.Count("BLEdevice_AssignOn... (all eight)");
                break;
            case 8:
                s.Result(wd.Call(slot, "BLEdevice_IsConnected", [&] { return BLEdevice_IsConnected(d); }));
                s.Count("BLEdevice_IsConnected");
                break;
            default:
                // A position beyond the device's lists always answers false.
                if (wd.Call(slot, "BLEdevice_Read beyond", [&] { return BLEdevice_Read(d, Beyond); }) != 0)
                    s.Bad("a read beyond the lists answered true");
                s.Count("BLEdevice_Read beyond the lists");
                break;
        }
    }
}

// The radio's side: links dropped and restored, faults, values, advertisements.
void RadioChaos(size_t slot, unsigned seed) {
    TStress& s = *TheLoad;
    auto& wd = s.Watchdog;
    std::mt19937 rng(seed);
    static constexpr int Faults[] = {
        PELORIN_SIM_FAULT_UNREACHABLE,       PELORIN_SIM_FAULT_DISCOVERY_NO_EVENT,
        PELORIN_SIM_FAULT_DISCOVERY_EMPTY,   PELORIN_SIM_FAULT_CHARACTERISTICS,
        PELORIN_SIM_FAULT_DISCONNECT_RAISES, PELORIN_SIM_FAULT_READ_FAILS,
        PELORIN_SIM_FAULT_WRITE_FAILS,       PELORIN_SIM_FAULT_SUBSCRIBE_REFUSED,
        PELORIN_SIM_FAULT_REQUEST_RAISES};
    uint32_t next = 0;
    for (int i = 0; s.Running() && i < MaxRadioEvents; ++i) {
        const int p = s.Peripherals[rng() % ChaosPeripherals];
        switch (rng() % 6) {
            case 0:
                wd.Call(slot, "PelorinSim_DropLink", [&] { return PelorinSim_DropLink(p); });
                s.Count("PelorinSim_DropLink");
                break;
            case 1:
                wd.Call(slot, "PelorinSim_RestoreLink", [&] { return PelorinSim_RestoreLink(p); });
                s.Count("PelorinSim_RestoreLink");
                break;
            case 2:
                wd.Call(slot, "PelorinSim_InjectFault",
                        [&] { return PelorinSim_InjectFault(p, Faults[rng() % std::size(Faults)], 0, 1); });
                s.Count("PelorinSim_InjectFault");
                break;
            case 3:
            case 4:
                wd.Call(slot, "PelorinSim_NotifySequence",
                        [&] { return PelorinSim_NotifySequence(p, 0, 0, next, 16); });
                next += 16;
                s.Count("PelorinSim_NotifySequence (16 values)");
                break;
            default:
                wd.Call(slot, "PelorinSim_AdvertiseBurst", [&] { return PelorinSim_AdvertiseBurst(p, 20); });
                s.Count("PelorinSim_AdvertiseBurst");
                break;
        }
        if (i % 64 == 63) std::this_thread::yield();
    }
}

class Stress : public TSimFixture {};

TEST_F(Stress, NothingLostNoCrashNoHang) {
    const unsigned seed = unsigned(std::random_device{}());
    std::printf("stress seed %u\n", seed);
    auto state = std::make_unique<TStress>();
    auto sequence = std::make_unique<TSequence>();
    TheLoad = state.get();
    Seq = sequence.get();
    TStress& s = *state;
    auto& wd = s.Watchdog;

    for (int i = 0; i < ChaosPeripherals; ++i) {
        char id[13], name[16];
        std::snprintf(id, sizeof id, "0000000000B%d", i);
        std::snprintf(name, sizeof name, "Chaos-%d", i);
        const int p = PelorinSim_AddPeripheral(id, name, -50 - i, 0);
        ASSERT_GE(p, 0);
        ASSERT_EQ(PelorinSim_AddService(p, "180F"), 0);
        ASSERT_EQ(PelorinSim_AddCharacteristic(p, 0, "2A19", PELORIN_PROP_READ | PELORIN_PROP_NOTIFY, 1), 0);
        ASSERT_EQ(
            PelorinSim_AddCharacteristic(p, 0, "6E400002-B5A3-F393-E0A9-E50E24DCCA9E", PELORIN_PROP_WRITE, 0),
            1);
        const uint8_t level = 80;
        PelorinSim_SetValue(p, 0, 0, &level, 1);
        PelorinSim_SetEcho(p, 0, 1, 0, 0);
        s.Peripherals[i] = p;
    }
    s.Sequence = PelorinSim_AddPeripheral("0000000000A0", "SeqSensor", -40, 0);
    ASSERT_EQ(PelorinSim_AddService(s.Sequence, "180D"), 0);
    ASSERT_EQ(PelorinSim_AddCharacteristic(s.Sequence, 0, "2A37", PELORIN_PROP_NOTIFY, 1), 0);

    // The sequence device, found and subscribed before the load starts.
    TPelorin* seq_manager = BLEmanager_create();
    ASSERT_NE(seq_manager, nullptr);
    TUEstring seq_filter;
    FillUEstring(seq_filter, u"SeqSensor");
    BLEmanager_AssignOnNewDeviceFound(seq_manager, &SeqFound);
    BLEmanager_AssignOnDiscoveryEnd(seq_manager, &SeqEnd);
    ASSERT_EQ(BLEmanager_StartDiscoveryLive(seq_manager, Seq, Forever, seq_filter), 1u);
    ASSERT_TRUE(WaitUntil([] { return Seq->Found.load(); }));
    ASSERT_EQ(BLEmanager_StopDiscovery(seq_manager), 1u);
    ASSERT_EQ(Seq->Ends.load(), 1);
    TSharedBLEdevice* seq_device = Seq->Device;
    BLEdevice_AssignOnServicesDiscovered(seq_device, &SeqServices);
    BLEdevice_AssignOnSubscribe(seq_device, &SeqSubscribed);
    BLEdevice_AssignOnNotify(seq_device, &SeqNotifyA);
    ASSERT_EQ(BLEdevice_Connect(seq_device, Seq), 1u);
    ASSERT_EQ(Seq->Services.load(), 1);
    ASSERT_EQ(BLEdevice_Subscribe(seq_device, PELORIN_SERVCHAR(0, 0)), 1u);
    ASSERT_EQ(Seq->Subscribed.load(), 1);

    const auto started = std::chrono::steady_clock::now();
    s.Until = started + ChaosTime;
    std::vector<std::thread> threads;
    threads.emplace_back(Churn, SlotChurn0, seed + 1);
    threads.emplace_back(Churn, SlotChurn1, seed + 2);
    threads.emplace_back(IdleManagers, SlotIdle);
    threads.emplace_back(DeviceWork, SlotDevice0, seed + 3);
    threads.emplace_back(DeviceWork, SlotDevice1, seed + 4);
    threads.emplace_back(RadioChaos, SlotRadio, seed + 5);

    // Meanwhile: values on the sequence device, its notify callback switched
    // between two functions (it stays registered).
    uint32_t sent = 0;
    for (uint32_t round = 0; round < SequenceRounds; ++round) {
        ASSERT_EQ(wd.Call(SlotMain, "PelorinSim_NotifySequence",
                          [&] { return PelorinSim_NotifySequence(s.Sequence, 0, 0, sent, SequenceChunk); }),
                  1);
        sent += SequenceChunk;
        wd.Call(SlotMain, "BLEdevice_AssignOnNotify",
                [&] { BLEdevice_AssignOnNotify(seq_device, round % 2 == 0 ? &SeqNotifyB : &SeqNotifyA); });
        s.Count("sequence values sent", SequenceChunk);
        s.Count("BLEdevice_AssignOnNotify (sequence device)");
        std::this_thread::yield();
    }
    for (auto& t : threads) t.join();
    const auto loaded_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_TRUE(WaitUntil([&] { return Seq->Received.load() >= sent; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(PelorinSim_WaitIdle(20000), 1);

    // Nothing lost, nothing twice, nothing out of order.
    {
        std::lock_guard lock(Seq->Mutex);
        EXPECT_EQ(Seq->Values.size(), size_t(sent));
        size_t out_of_place = 0;
        for (size_t i = 0; i < Seq->Values.size(); ++i)
            if (Seq->Values[i] != uint32_t(i)) ++out_of_place;
        EXPECT_EQ(out_of_place, 0u) << "sequence values delivered twice, late or out of order";
    }
    size_t runs = 0, stopped_or_timed = 0;
    for (const auto& run : s.Runs) {
        ++runs;
        if (run->StartFailed) {
            EXPECT_EQ(run->Ends.load(), 0) << "a run that never started ended";
        } else if (run->ClosedByFree) {
            EXPECT_LE(run->Ends.load(), 1) << "a run freed while it went on ended more than once";
        } else {
            ++stopped_or_timed;
            EXPECT_EQ(run->Ends.load(), 1) << "a run stopped or timed out did not end exactly once";
        }
    }
    EXPECT_EQ(s.LateManagerCallbacks.load(), 0) << "a discovery callback came after its manager was freed";
    EXPECT_EQ(s.LateDeviceCallbacks.load(), 0) << "a device callback came after its device was freed";
    EXPECT_EQ(s.NullDevref.load(), 0);
    EXPECT_EQ(s.WronglyAccepted(), 0u) << "a stale device handle was not refused";
    s.Count("stale handle answered: its address was a new device's", s.NotRefusedHandles.size());
    EXPECT_EQ(s.BadResults.load(), 0) << "a result other than expected";

    std::printf(
        "stress: %lld ms under load, %zu runs (%zu closed by a stop or time-out), %zu device objects\n",
        static_cast<long long>(loaded_ms), runs, stopped_or_timed, s.Devices.size());
    for (const auto& [what, n] : s.Counts)
        std::printf("  %10llu  %s\n", static_cast<unsigned long long>(n), what.c_str());
    std::printf("  %10zu  sequence values received in order\n", Seq->Values.size());

    BLEmanager_free(seq_manager);
    TheLoad = nullptr;
    Seq = nullptr;
}

}  // namespace
}  // namespace pelorin::test
