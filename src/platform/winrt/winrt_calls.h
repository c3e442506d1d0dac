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
#include "platform/work_queue.h"

namespace pelorin::platform::winrt {

// Each call gets a thread at once: an idle one, or a new one when none is
// idle, so that no call waits behind another, however long the operations
// of that one take (a host thread waits for each call, which bounds how
// many run at once). Up to KeepIdle threads stay for the calls to come.
// Calls count as queued radio work until they have run (radio_threads.h).
// Stop is the work queues' (work_queue.h).
class TCallThreads final : public TRadioQueue<std::deque<std::function<void()>>> {
   public:
    static constexpr unsigned KeepIdle = 4;

    // Any thread. What `call` throws is dropped.
    void Post(std::function<void()> call);

   private:
    void Serve(uint64_t generation);

    unsigned FIdle GUARDED_BY(FMutex) = 0;  // threads waiting for a call
};

}  // namespace pelorin::platform::winrt
