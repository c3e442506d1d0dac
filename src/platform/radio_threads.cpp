/*
 * Starts, joins and counts the radio's threads, and counts queued work, through one process-wide
 * set of counters. A spawned thread shares its state with the handle its starter gets, and the
 * join reads there whether the thread may be waited for. WorkPosted must come before the matching
 * WorkDone, since a wait for idle ends as soon as the count is zero.
 */
#include "platform/radio_threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/event_slot.h"

namespace pelorin::platform {

namespace {

struct TRuntime {
    std::atomic<int> Running{0};
    std::mutex IdleMutex;
    std::condition_variable IdleChanged;
    std::atomic<int64_t> Pending{0};
};

// Never destroyed: radio threads may still end while the process exits.
TRuntime& Runtime() {
    static auto* runtime = new TRuntime;
    return *runtime;
}

thread_local bool OnRadioThread = false;

}  // namespace

TRadioThread SpawnRadioThread(std::function<void()> body) {
    auto& rt = Runtime();
    auto state = std::make_shared<TRadioThread::TState>();
    rt.Running.fetch_add(1);
    TRadioThread made;
    made.State = state;
    // The thread holds `state` itself, so the flags it writes outlive the handle after a detach.
    made.Thread = std::thread([body = std::move(body), state]() mutable {
        OnRadioThread = true;
        detail::PublishedRaiseDepth = &state->RaiseDepth;
        try {
            body();
        } catch (...) {
        }
        body = nullptr;  // drop what the body holds before counting the thread as ended
        detail::PublishedRaiseDepth = nullptr;
        state->Finished.store(true);
        Runtime().Running.fetch_sub(1);
    });
    return made;
}

bool IsRadioThread() {
    return OnRadioThread;
}

int RunningRadioThreads() {
    return Runtime().Running.load();
}

void JoinRadioThreads(std::vector<TRadioThread>& threads, bool join_unfinished) {
    const auto self = std::this_thread::get_id();
    std::vector<TRadioThread> kept;
    for (auto& t : threads) {
        if (!t.Thread.joinable()) continue;
        const bool finished = t.State->Finished.load();
        const bool joinable =
            t.Thread.get_id() != self && (finished || (join_unfinished && t.State->RaiseDepth.load() == 0));
        // A thread that may not be waited for, such as the caller itself, goes back to the owner
        // still joinable.
        if (!joinable) {
            kept.push_back(std::move(t));
            continue;
        }
        t.Thread.join();
    }
    threads = std::move(kept);
}

void DetachRadioThreads(std::vector<TRadioThread>& threads) {
    for (auto& t : threads)
        if (t.Thread.joinable()) t.Thread.detach();
    threads.clear();
}

void WorkPosted(int64_t count) {
    Runtime().Pending.fetch_add(count);
}

void WorkDone(int64_t count) {
    auto& rt = Runtime();
    if (rt.Pending.fetch_sub(count) == count) {
        // Taking the mutex keeps this wake-up from falling between a waiter's look at the count
        // and its sleep, where it would be missed.
        std::lock_guard lock(rt.IdleMutex);
        rt.IdleChanged.notify_all();
    }
}

bool WaitForIdle(uint32_t deadline_ms) {
    auto& rt = Runtime();
    std::unique_lock lock(rt.IdleMutex);
    return rt.IdleChanged.wait_for(lock, std::chrono::milliseconds(deadline_ms),
                                   [&] { return rt.Pending.load() == 0; });
}

}  // namespace pelorin::platform
