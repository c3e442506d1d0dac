/*
 * Runs the virtual radio's work on counted threads and lets a caller wait until the posted work
 * has drained. A post raises the pending count, starts the queue's workers if it has none and
 * wakes one; the worker runs the task outside the queue lock, releases it and lowers the count,
 * and a count of zero wakes WaitForIdle. Stopping a queue hands its thread objects to the caller,
 * who passes them to JoinRadioThreads or DetachRadioThreads.
 */
#include "platform/sim/sim_runtime.h"

#include <chrono>

namespace pelorin::platform::sim {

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
    auto finished = std::make_shared<std::atomic<bool>>(false);
    rt.Running.fetch_add(1);
    TRadioThread made;
    made.Finished = finished;
    made.Thread = std::thread([body = std::move(body), finished]() mutable {
        OnRadioThread = true;
        try {
            body();
        } catch (...) {
        }
        body = nullptr;  // drop what the body holds before counting the thread as ended
        // Set after the body is released, so a join of a thread that reads as finished waits for
        // no handler.
        finished->store(true);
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
        // A thread cannot join itself, so the caller's own entry stays in the vector for another
        // thread to join.
        if (t.Thread.get_id() == self || (!join_unfinished && !t.Finished->load())) {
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
    // fetch_sub returns the count before the subtraction: with 3 pending, WorkDone(3) gets 3 back,
    // so the count is now zero.
    if (rt.Pending.fetch_sub(count) == count) {
        // Without the lock the notification could fall between a waiter's check of the count and
        // its sleep, and be lost.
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

TTaskQueue::~TTaskQueue() {
    std::vector<TRadioThread> stopped;
    Stop(stopped);
    DetachRadioThreads(stopped);  // only the radio's end frees a queue, when no thread of it runs
}

void TTaskQueue::Post(TTask task) {
    WorkPosted(1);
    {
        std::lock_guard lock(FMutex);
        FTasks.push_back(std::move(task));
        if (FThreads.empty()) {
            const uint64_t generation = FGeneration;
            for (unsigned i = 0; i < FWorkers; ++i)
                FThreads.push_back(SpawnRadioThread([this, generation] { Serve(generation); }));
        }
    }
    FReady.notify_one();
}

void TTaskQueue::Stop(std::vector<TRadioThread>& stopped) {
    std::deque<TTask> dropped;
    {
        std::lock_guard lock(FMutex);
        // Workers compare this with the number they started with: after a move from 0 to 1 the old
        // ones return, and the next post starts workers for 1.
        ++FGeneration;
        dropped.swap(FTasks);
        for (auto& t : FThreads) stopped.push_back(std::move(t));
        FThreads.clear();
    }
    FReady.notify_all();
    const auto count = int64_t(dropped.size());
    // Destroyed outside the lock, since a task's captures may run code of their own, and before
    // WorkDone, so that idle means they are gone.
    dropped.clear();
    if (count > 0) WorkDone(count);
}

void TTaskQueue::Serve(uint64_t generation) {
    for (;;) {
        TTask task;
        {
            std::unique_lock lock(FMutex);
            FReady.wait(lock, [&] { return FGeneration != generation || !FTasks.empty(); });
            // Checked before the queue, so an old worker leaves tasks posted after Stop to the new
            // ones.
            if (FGeneration != generation) return;
            task = std::move(FTasks.front());
            FTasks.pop_front();
        }
        try {
            task();
        } catch (...) {
        }
        task = nullptr;
        WorkDone(1);
    }
}

}  // namespace pelorin::platform::sim
