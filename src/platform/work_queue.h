// The radio's work queues, for every back end.
//
// TWorkQueue: a FIFO of tasks served by a fixed number of radio threads (one
// thread: tasks run one after another in the order posted; more: a worker
// pool). TDeliveryQueue: items raised one after another in the order posted
// by one radio thread, which takes the whole queue at once, so a burst costs
// one wake-up. Both start their threads on the first post after
// construction or Reopen, and count what they hold as queued radio work
// (radio_threads.h).
//
// A stopped queue takes no work and starts no thread: what is posted to it
// is dropped, until Reopen. The radio stops its queues when it quiesces and
// opens them again once every thread it could join has been joined
// (TQueueStops), so a source still posting meanwhile never starts a fresh
// worker behind the stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/radio_threads.h"
#include "platform/thread_safety.h"

namespace pelorin::platform {

// Collects the queues stopped on this thread while it lives (one at a time
// per thread), so that the radio's quiesce can open them all again.
class TQueueStops {
   public:
    TQueueStops() : FOuter(std::exchange(Current, this)) {}
    ~TQueueStops() { Current = FOuter; }
    TQueueStops(const TQueueStops&) = delete;
    TQueueStops& operator=(const TQueueStops&) = delete;

    // Opens every queue stopped meanwhile again.
    void Reopen() {
        for (auto& reopen : FReopen) reopen();
        FReopen.clear();
    }

    // For the queues: `reopen` opens the queue just stopped.
    static void Noted(std::function<void()> reopen) {
        if (Current != nullptr) Current->FReopen.push_back(std::move(reopen));
    }

   private:
    static inline thread_local TQueueStops* Current = nullptr;
    TQueueStops* FOuter;
    std::vector<std::function<void()>> FReopen;
};

// What both queues share: the queue under its lock, the threads serving it,
// and the generation they serve (a stop starts a new one).
template <class TQueue>
class TRadioQueue {
   public:
    TRadioQueue() = default;
    TRadioQueue(const TRadioQueue&) = delete;
    TRadioQueue& operator=(const TRadioQueue&) = delete;

    // Drops what is queued, takes nothing more until Reopen, and tells the
    // threads to end after the item they are running; moves their thread
    // objects to `stopped`.
    void Stop(std::vector<TRadioThread>& stopped) {
        Close(stopped);
        TQueueStops::Noted([this] { Reopen(); });
    }

    // Takes work again; the threads start with the next post.
    void Reopen() {
        TLock lock(FMutex);
        FClosed = false;
    }

   protected:
    ~TRadioQueue() {
        std::vector<TRadioThread> stopped;
        Close(stopped);
        DetachRadioThreads(stopped);  // only the radio's end frees a queue, when no thread of it runs
    }

    // False when the queue is stopped: the caller drops what it posts.
    bool TakesWorkLocked() const REQUIRES(FMutex) { return !FClosed; }

    TMutex FMutex;
    std::condition_variable FReady;
    TQueue FQueue GUARDED_BY(FMutex);
    std::atomic<uint64_t> FGeneration{0};  // a thread serves while the generation is its own
    std::vector<TRadioThread> FThreads GUARDED_BY(FMutex);

   private:
    void Close(std::vector<TRadioThread>& stopped) {
        TQueue dropped;
        {
            TLock lock(FMutex);
            FClosed = true;
            FGeneration.fetch_add(1);
            dropped.swap(FQueue);
            for (auto& t : FThreads) stopped.push_back(std::move(t));
            FThreads.clear();
        }
        FReady.notify_all();
        const auto count = int64_t(dropped.size());
        dropped.clear();
        if (count > 0) WorkDone(count);
    }

    bool FClosed GUARDED_BY(FMutex) = false;
};

class TWorkQueue : public TRadioQueue<std::deque<std::function<void()>>> {
   public:
    using TTask = std::function<void()>;

    explicit TWorkQueue(unsigned workers) : FWorkers(workers) {}

    // Any thread. What a task throws is dropped.
    void Post(TTask task);

   private:
    void Serve(uint64_t generation);

    const unsigned FWorkers;
};

// `TDeliver` is called as deliver(item) on the delivery thread, for each item
// in order; what it throws is dropped.
template <class TItem, class TDeliver>
class TDeliveryQueue : public TRadioQueue<std::vector<TItem>> {
    using TBase = TRadioQueue<std::vector<TItem>>;
    using TBase::FGeneration;
    using TBase::FMutex;
    using TBase::FQueue;
    using TBase::FReady;
    using TBase::FThreads;
    using TBase::TakesWorkLocked;

   public:
    explicit TDeliveryQueue(TDeliver deliver) : FDeliver(std::move(deliver)) {}

    void Post(TItem item) {
        {
            TLock lock(FMutex);
            if (!TakesWorkLocked()) return;
            WorkPosted(1);
            FQueue.push_back(std::move(item));
            StartLocked();
        }
        FReady.notify_one();
    }

    // `count` items made by `make(i)`, appended in one go.
    template <class TMake>
    void PostMany(size_t count, TMake make) {
        if (count == 0) return;
        {
            TLock lock(FMutex);
            if (!TakesWorkLocked()) return;
            WorkPosted(int64_t(count));
            FQueue.reserve(FQueue.size() + count);
            for (size_t i = 0; i < count; ++i) FQueue.push_back(make(i));
            StartLocked();
        }
        FReady.notify_one();
    }

    // Appends `items` in order (leaving it empty); the caller counted them as
    // queued radio work already (a stopped queue counts them done).
    void PostCounted(std::vector<TItem>& items) {
        if (items.empty()) return;
        bool dropped = false;
        {
            TLock lock(FMutex);
            if (!TakesWorkLocked()) {
                dropped = true;
            } else if (FQueue.empty()) {
                FQueue.swap(items);
            } else {
                for (auto& item : items) FQueue.push_back(std::move(item));
            }
            if (!dropped) StartLocked();
        }
        const auto count = int64_t(items.size());
        items.clear();
        if (dropped) {
            WorkDone(count);
            return;
        }
        FReady.notify_one();
    }

   private:
    void StartLocked() REQUIRES(FMutex) {
        if (!FThreads.empty()) return;
        const uint64_t generation = FGeneration.load();
        FThreads.push_back(SpawnRadioThread([this, generation] { Serve(generation); }));
    }

    void Serve(uint64_t generation) {
        std::vector<TItem> batch;
        for (;;) {
            {
                TUniqueLock lock(FMutex);
                while (FGeneration.load() == generation && FQueue.empty()) lock.Wait(FReady);
                if (FGeneration.load() != generation) return;
                batch.swap(FQueue);
            }
            for (auto& item : batch) {
                if (FGeneration.load(std::memory_order_relaxed) != generation) break;
                try {
                    FDeliver(item);
                } catch (...) {
                }
            }
            const auto count = int64_t(batch.size());
            batch.clear();
            WorkDone(count);
        }
    }

    TDeliver FDeliver;
};

}  // namespace pelorin::platform
