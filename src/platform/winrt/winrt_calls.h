// The threads on which the Windows back end runs host calls in the
// multithreaded apartment (TWinrtManager::RunInMta).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/radio_threads.h"
#include "platform/thread_safety.h"

namespace pelorin::platform::winrt {

// Each call gets a thread at once: an idle one, or a new one when none is
// idle, so that no call waits behind another, however long the operations
// of that one take (a host thread waits for each call, which bounds how
// many run at once). Up to KeepIdle threads stay for the calls to come.
// Calls count as queued radio work until they have run (radio_threads.h).
class TCallThreads {
   public:
    static constexpr unsigned KeepIdle = 4;

    TCallThreads() = default;
    TCallThreads(const TCallThreads&) = delete;
    TCallThreads& operator=(const TCallThreads&) = delete;
    ~TCallThreads();

    // Any thread. What `call` throws is dropped.
    void Post(std::function<void()> call);
    // Drops the calls that no thread has taken, tells the threads to end
    // after the call they run, and moves their thread objects to `stopped`.
    void Stop(std::vector<TRadioThread>& stopped);

   private:
    void Serve(uint64_t generation);

    TMutex FMutex;
    std::condition_variable FReady;
    std::deque<std::function<void()>> FQueue GUARDED_BY(FMutex);
    unsigned FIdle GUARDED_BY(FMutex) = 0;  // threads waiting for a call
    uint64_t FGeneration GUARDED_BY(FMutex) = 0;  // a thread serves while it is its own
    std::vector<TRadioThread> FThreads GUARDED_BY(FMutex);
};

}  // namespace pelorin::platform::winrt
