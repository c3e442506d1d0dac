#include "platform/radio_manager.h"

#include <algorithm>

#include "platform/work_queue.h"

namespace pelorin::platform {

struct TRadioManager::TRunState {
    std::shared_ptr<const TScanRun> Run;
    bool Unlimited = false;
    TClock::time_point Deadline{};

    // Guarded by the manager's FRunLock (which the analysis cannot name from
    // here).
    bool Ended = false;
    // The time-out is ending the run and waits for the advertisements being
    // raised; none starts from now on, but a cancel may still take the end.
    bool Closing = false;
    int Raising = 0;                 // advertisements of the run on their way into the slot
    TBluetoothLEDeviceList Devices;  // in the order of their first advertisement
    std::unordered_set<const TBluetoothLEDevice*> Listed;
    bool EndRaising = false;  // the time-out's end is being raised, on EndThread
    std::thread::id EndThread;

    // The timer's wake-ups.
    TMutex TimerMutex;
    std::condition_variable TimerWake;
    bool TimerStop GUARDED_BY(TimerMutex) = false;
    bool TimerRecheck GUARDED_BY(TimerMutex) = false;
    bool EndSoon GUARDED_BY(TimerMutex) = false;

    enum class TWake { Stop, Recheck, EndSoon };
    void WakeTimer(TWake wake) {
        {
            TLock lock(TimerMutex);
            (wake == TWake::Stop ? TimerStop : wake == TWake::Recheck ? TimerRecheck : EndSoon) = true;
        }
        TimerWake.notify_all();
    }
};

namespace {

std::atomic<TRadioTestHook> TestHook{nullptr};

void RunRadioTestHook(TRadioHookPoint point) {
    if (auto hook = TestHook.load(std::memory_order_relaxed)) hook(point);
}

}  // namespace

void SetRadioTestHook(TRadioTestHook hook) {
    TestHook.store(hook);
}

TRadioManager::~TRadioManager() {
    ShutDownRuns();
}

bool TRadioManager::StartDiscovery(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                                   bool /*force_connect*/) {
    (void)StartRun(timeout_ms, filter_uuids, nullptr);
    return true;
}

uint64_t TRadioManager::StartRun(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                                 std::atomic<uint64_t>* number) {
    {
        TUniqueLock lock(FRunLock);
        AwaitEndLocked(lock, FCurrent);
    }
    PrepareScan(timeout_ms);

    auto run = std::make_shared<TScanRun>();
    run->TimeoutMs = timeout_ms;
    if (filter_uuids != nullptr) run->FilterUUIDs = *filter_uuids;
    auto state = std::make_shared<TRunState>();
    state->Unlimited = timeout_ms == 0xFFFFFFFFu;
    state->Deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
    std::shared_ptr<TRunState> replaced;
    {
        TUniqueLock lock(FRunLock);
        AwaitEndLocked(lock, FCurrent);
        run->Number = ++FRunCount;
        if (number != nullptr) number->store(run->Number);
        state->Run = run;
        // A run still going is replaced; it ends without an event.
        if (FCurrent && !FCurrent->Ended) {
            FCurrent->Ended = true;
            replaced = FCurrent;
        }
        FCurrent = state;
    }
    if (replaced) replaced->WakeTimer(TRunState::TWake::Stop);
    try {
        BeginScan(run);
    } catch (...) {
        {
            TLock lock(FRunLock);
            state->Ended = true;
        }
        throw;
    }
    TLock lock(FTimersMutex);
    JoinRadioThreads(FTimers, false);
    FTimers.push_back(SpawnRadioThread([this, state] { TimerMain(state); }));
    return run->Number;
}

bool TRadioManager::CancelDiscovery() {
    BeforeCancel();
    std::shared_ptr<TRunState> run;
    TBluetoothLEDeviceList devices;
    {
        TUniqueLock lock(FRunLock);
        if (!FCurrent || FCurrent->Ended) {
            AwaitEndLocked(lock, FCurrent);
            return false;
        }
        run = FCurrent;
        run->Ended = true;  // takes the end over from a time-out that is closing the run
        AwaitRaisesLocked(lock, *run);
        devices = std::move(run->Devices);
        run->Listed.clear();
    }
    run->WakeTimer(TRunState::TWake::Stop);
    EndScan();
    OnDiscoveryEnd.Raise(*this, devices);  // on the caller's thread; what it throws passes on
    return true;
}

bool TRadioManager::EndRun(uint64_t number) {
    std::shared_ptr<TRunState> run;
    {
        TLock lock(FRunLock);
        run = CurrentLocked(number);
        if (!run) return false;
        run->Ended = true;
        run->Devices.clear();
        run->Listed.clear();
    }
    run->WakeTimer(TRunState::TWake::Stop);
    EndScan();
    return true;
}

void TRadioManager::Quiesce() {
    std::shared_ptr<TRunState> run;
    {
        TLock lock(FRunLock);
        if (FCurrent && !FCurrent->Ended) {
            FCurrent->Ended = true;  // a run still going ends without an event
            run = FCurrent;
        }
    }
    if (run) {
        run->WakeTimer(TRunState::TWake::Stop);
        EndScan();
    }
    // The sources first (what would post to the queues), then the queues:
    // they take nothing until every thread that could be joined has been.
    StopSources();
    std::vector<TRadioThread> threads;
    TQueueStops queues;
    StopBackEndThreads(threads);
    {
        TLock lock(FTimersMutex);
        for (auto& t : FTimers) threads.push_back(std::move(t));
        FTimers.clear();
    }
    JoinRadioThreads(threads, true);
    if (!threads.empty()) {
        TLock lock(FTimersMutex);
        for (auto& t : threads) FTimers.push_back(std::move(t));
    }
    AfterQuiesce();
    queues.Reopen();
}

bool TRadioManager::HasRunningThreads() const {
    return RunningRadioThreads() > 0 || BackEndThreadsRunning();
}

std::shared_ptr<const TScanRun> TRadioManager::ActiveRun() const {
    TLock lock(FRunLock);
    if (!FCurrent || FCurrent->Ended) return nullptr;
    return FCurrent->Run;
}

bool TRadioManager::RunActive(uint64_t run) const {
    TLock lock(FRunLock);
    return CurrentLocked(run) != nullptr;
}

bool TRadioManager::ListInRun(uint64_t number, TBluetoothLEDevice& device) {
    TLock lock(FRunLock);
    auto run = CurrentLocked(number);
    if (!run) return false;
    if (run->Listed.insert(&device).second) run->Devices.push_back(device.shared_from_this());
    return true;
}

void TRadioManager::RaiseAdvertisement(uint64_t number, TBluetoothLEDevice& device, int32_t rssi,
                                       const TScanResponse* response) {
    // Counted as being raised from the same hold of the lock that finds the
    // run going on until its call has entered the slot: the run's end waits
    // for it (AwaitRaisesLocked), so an advertisement's handler is either
    // entered before the end is raised or not at all.
    std::shared_ptr<TRunState> run;
    {
        TLock lock(FRunLock);
        run = CurrentLocked(number);
        if (!run) return;  // the run has ended meanwhile
        ++run->Raising;
    }
    bool counted = true;
    const auto entered = [&] {
        if (!counted) return;
        counted = false;
        bool last;
        {
            TLock lock(FRunLock);
            last = --run->Raising == 0;
        }
        if (last) FRaisesDone.notify_all();
    };
    RunRadioTestHook(TRadioHookPoint::AdvertisementRaising);
    try {
        OnDiscoverLEDevice.RaiseEntered(entered, *this, device, rssi, response);
    } catch (...) {
    }
    entered();
}

void TRadioManager::ReportAdvertisement(uint64_t run, TBluetoothLEDevice& device, int32_t rssi,
                                        const TScanResponse* response) {
    if (ListInRun(run, device)) RaiseAdvertisement(run, device, rssi, response);
}

void TRadioManager::WakeRunTimer(uint64_t number) {
    std::shared_ptr<TRunState> run;
    {
        TLock lock(FRunLock);
        run = CurrentLocked(number);
    }
    if (run) run->WakeTimer(TRunState::TWake::Recheck);
}

void TRadioManager::EndRunSoon(uint64_t number) {
    std::shared_ptr<TRunState> run;
    {
        TLock lock(FRunLock);
        run = CurrentLocked(number);
    }
    if (run) run->WakeTimer(TRunState::TWake::EndSoon);
}

void TRadioManager::ShutDownRuns() noexcept {
    std::shared_ptr<TRunState> run;
    {
        TLock lock(FRunLock);
        run = FCurrent;
        if (run) run->Ended = true;
    }
    if (run) run->WakeTimer(TRunState::TWake::Stop);
    TLock lock(FTimersMutex);
    DetachRadioThreads(FTimers);
}

std::shared_ptr<TRadioManager::TRunState> TRadioManager::CurrentLocked(uint64_t run) const {
    if (!FCurrent || FCurrent->Ended || FCurrent->Closing || FCurrent->Run->Number != run) return nullptr;
    return FCurrent;
}

void TRadioManager::AwaitRaisesLocked(TUniqueLock& lock, TRunState& run) {
    // Only for the few instructions between the run check and the slot: no
    // handler runs in that window, so this never waits for one.
    if (run.Raising > 0) RunRadioTestHook(TRadioHookPoint::EndAwaitsAdvertisements);
    while (run.Raising > 0) lock.Wait(FRaisesDone);
}

void TRadioManager::AwaitEndLocked(TUniqueLock& lock, const std::shared_ptr<TRunState>& run) {
    // Never inside an event handler: not for an end that this thread itself
    // is raising (a handler that cancels or starts again from inside the
    // end), and not where the end's own handler may be waiting for this
    // thread's handler to return.
    if (!run || !run->EndRaising || run->EndThread == std::this_thread::get_id() || InsideEvent()) return;
    while (run->EndRaising) lock.Wait(FEndRaised);
}

void TRadioManager::TimerMain(const std::shared_ptr<TRunState>& run) {
    for (;;) {
        {
            TLock lock(FRunLock);
            if (run->Ended) return;
        }
        auto next = RunTick(*run->Run);
        if (!run->Unlimited) next = std::min(next, run->Deadline);
        {
            TUniqueLock lock(run->TimerMutex);
            while (!run->TimerStop && !run->TimerRecheck && !run->EndSoon) {
                if (next == TClock::time_point::max())
                    lock.Wait(run->TimerWake);
                else if (!lock.WaitUntil(run->TimerWake, next))
                    break;
            }
            if (run->TimerStop) return;
            if (run->EndSoon) break;
            run->TimerRecheck = false;
        }
        if (!run->Unlimited && TClock::now() >= run->Deadline) break;
    }
    EndByTimer(run);
}

void TRadioManager::EndByTimer(const std::shared_ptr<TRunState>& run) {
    TBluetoothLEDeviceList devices;
    {
        TUniqueLock lock(FRunLock);
        if (run->Ended) return;
        // No advertisement of the run starts any more; the end waits for
        // those being raised, so none reaches a handler after it. A cancel
        // or a new start meanwhile ends the run instead.
        run->Closing = true;
        AwaitRaisesLocked(lock, *run);
        if (run->Ended) return;
        run->Ended = true;
        run->EndRaising = true;
        run->EndThread = std::this_thread::get_id();
        devices = std::move(run->Devices);
        run->Listed.clear();
        WorkPosted(1);
    }
    EndScan();
    try {
        OnDiscoveryEnd.Raise(*this, devices);
    } catch (...) {
    }
    {
        TLock lock(FRunLock);
        run->EndRaising = false;
    }
    FEndRaised.notify_all();
    WorkDone(1);
}

}  // namespace pelorin::platform
