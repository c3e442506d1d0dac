// The thread on which the back end raises its events, one after another in
// the order they were posted. Started on demand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorin::platform::bluez {

class TEventWorker {
   public:
    TEventWorker() = default;
    ~TEventWorker();
    TEventWorker(const TEventWorker&) = delete;
    TEventWorker& operator=(const TEventWorker&) = delete;

    // Queues `task`; it runs on the worker thread. What a task throws is
    // dropped.
    void Post(std::function<void()> task);

    // Drops what is still queued and ends the thread. Joins it, except when
    // called on the worker itself: that thread then ends after its current
    // task and a later Stop (or the destructor) joins it.
    void Stop();

    bool IsWorkerThread() const;
    bool IsRunning() const { return FAlive.load() > 0; }

   private:
    void Run(uint64_t generation);
    // Takes the threads that may be joined from this one.
    std::vector<std::thread> TakeJoinable();

    mutable std::mutex FMutex;
    std::condition_variable FWork;
    std::deque<std::function<void()>> FQueue;
    uint64_t FGeneration = 0;  // a thread runs while the generation is its own
    std::thread FThread;
    std::vector<std::thread> FRetired;
    std::atomic<int> FAlive{0};
};

}  // namespace pelorin::platform::bluez
