// The part of a platform manager that every back end shares: discovery runs
// (start, cancel, time-out, exactly one end per run) and the stop of the
// radio's threads when the last library manager goes.
//
// A back end derives from TRadioManager and supplies only what its radio
// does: checking that it can scan, starting and stopping the radio's scan,
// its advertisements (reported through ListInRun and RaiseAdvertisement),
// periodic work on a run's timer thread, and its queues.
//
// Threads. Each run has a timer thread of its own, which ends the run when
// its time-out expires and raises OnDiscoveryEnd there; a cancel raises it
// on the caller's thread. A run's end is raised once: a cancel racing the
// time-out, a start replacing the run and Quiesce all settle under one lock
// which of them ends it. While the time-out's end is being raised on the
// timer thread, a cancel or a new start on another thread waits until it has
// been, so the end of a run never arrives after the caller moved on to the
// next run; inside an event handler it does not wait, since the end's own
// handler may be waiting for that handler. No lock is held while a hook of
// the back end or an event handler runs.
//
// No advertisement's handler is entered after its run's end has been raised:
// an advertisement counts from the hold of the run lock that finds its run
// going on until its call has entered the slot (no handler code runs in
// between), and the end of the run, by its time-out or a cancel, waits for
// those before it raises OnDiscoveryEnd. A handler entered before the end may
// still be running while the end's handler runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/radio_threads.h"
#include "platform/thread_safety.h"

namespace pelorin::platform {

// For tests: points where a hook may widen a window of a few instructions
// between two threads.
enum class TRadioHookPoint {
    AdvertisementRaising,     // an advertisement found its run going on, before its event
    EndAwaitsAdvertisements,  // a run's end is about to wait for advertisements being raised
};
using TRadioTestHook = void (*)(TRadioHookPoint);
// Null for none (the default). Any thread.
void SetRadioTestHook(TRadioTestHook hook);

// What a run was started with; fixed for the run's life.
struct TScanRun {
    uint64_t Number = 0;
    uint32_t TimeoutMs = 0;
    std::vector<TBluetoothUUID> FilterUUIDs;  // empty: every device
};

class TRadioManager : public TBluetoothLEManager {
   public:
    using TClock = std::chrono::steady_clock;

    bool StartDiscovery(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                        bool force_connect) final;
    uint64_t StartRun(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                      std::atomic<uint64_t>* number) final;
    bool CancelDiscovery() final;
    bool EndRun(uint64_t run) final;
    void Quiesce() final;
    bool HasRunningThreads() const final;

   protected:
    TRadioManager() = default;
    ~TRadioManager() override;

    // --- hooks of the back end; none is called with a lock of this class held

    // On the starting thread, before the new run replaces the old one:
    // raises when the radio cannot scan (the start then fails and changes
    // nothing).
    virtual void PrepareScan(uint32_t timeout_ms) = 0;
    // On the starting thread, once `run` is the run going on: starts the
    // radio's scan. Raises when the radio refuses; the run then ends without
    // an event and the start fails.
    virtual void BeginScan(const std::shared_ptr<const TScanRun>& run) = 0;
    // The radio's scan is to stop: the run ended by its time-out, a cancel or
    // Quiesce (not when a new start replaces it). Never raises.
    virtual void EndScan() noexcept {}
    // On the canceling thread, first: raises to make the cancel fail (the run
    // then goes on).
    virtual void BeforeCancel() {}
    // On the run's timer thread, at its start and whenever it wakes: the
    // back end's periodic work for `run`; answers when it is due next.
    virtual TClock::time_point RunTick(const TScanRun& /*run*/) { return TClock::time_point::max(); }
    // Quiesce, first: the back end stops what posts to its queues (a bus
    // loop, the system's handlers).
    virtual void StopSources() {}
    // Quiesce, then: the back end stops its queues and hands over their
    // threads, to be joined by the caller as far as they may be. A stopped
    // queue (work_queue.h) takes no work until Quiesce has ended, when it
    // opens again.
    virtual void StopBackEndThreads(std::vector<TRadioThread>& threads) = 0;
    // Quiesce, after the threads were joined.
    virtual void AfterQuiesce() {}
    // Threads of the back end that are not radio threads (a bus loop).
    virtual bool BackEndThreadsRunning() const { return false; }

    // --- for the back end, on any thread; each takes the run lock briefly,
    // so a back end may call them under a lock of its own

    // The run going on, or null.
    std::shared_ptr<const TScanRun> ActiveRun() const;
    bool RunActive(uint64_t run) const;
    // Lists `device` in the run's device list (once per run): false when the
    // run is over.
    bool ListInRun(uint64_t run, TBluetoothLEDevice& device);
    // Raises OnDiscoverLEDevice for an advertisement of `run`, unless the run
    // is over by now; what the handler throws is dropped.
    // `response`, when not null, is the advertisement's data.
    void RaiseAdvertisement(uint64_t run, TBluetoothLEDevice& device, int32_t rssi,
                            const TScanResponse* response = nullptr);
    // ListInRun, then RaiseAdvertisement.
    void ReportAdvertisement(uint64_t run, TBluetoothLEDevice& device, int32_t rssi,
                             const TScanResponse* response = nullptr);
    // The timer of `run` calls RunTick again now.
    void WakeRunTimer(uint64_t run);
    // The radio stopped scanning by itself: `run` ends at once on its timer
    // thread, with its event.
    void EndRunSoon(uint64_t run);

    // For the derived destructor (the radio is freed at unload, while none of
    // its threads runs): ends the run and lets go of the timers without
    // joining.
    void ShutDownRuns() noexcept;

   private:
    struct TRunState;

    std::shared_ptr<TRunState> CurrentLocked(uint64_t run) const REQUIRES(FRunLock);
    void AwaitEndLocked(TUniqueLock& lock, const std::shared_ptr<TRunState>& run) REQUIRES(FRunLock);
    // Waits until every advertisement of `run` that found it going on has
    // entered the slot.
    void AwaitRaisesLocked(TUniqueLock& lock, TRunState& run) REQUIRES(FRunLock);
    void TimerMain(const std::shared_ptr<TRunState>& run);
    void EndByTimer(const std::shared_ptr<TRunState>& run);

    // Guards FCurrent, FRunCount and the state of every run (TRunState).
    mutable TMutex FRunLock;
    std::condition_variable FEndRaised;   // a time-out's end has been raised
    std::condition_variable FRaisesDone;  // a run's last advertisement being raised returned
    std::shared_ptr<TRunState> FCurrent GUARDED_BY(FRunLock);  // the last run started
    uint64_t FRunCount GUARDED_BY(FRunLock) = 0;

    TMutex FTimersMutex;
    // Run timers, and radio threads that Quiesce could not join yet.
    std::vector<TRadioThread> FTimers GUARDED_BY(FTimersMutex);
};

}  // namespace pelorin::platform
