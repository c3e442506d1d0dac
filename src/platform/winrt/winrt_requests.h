// The request lanes of the Windows back end: a device's reads and writes of
// one characteristic, or of one descriptor, go out one at a time, in the
// order issued, on the manager's worker pool.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "platform/thread_safety.h"

namespace pelorin::platform::winrt {

class TWinrtManager;

// Requests that go out one at a time, in the order they were posted, on the
// manager's worker pool: one worker runs them one after another while any
// are waiting. Requests that Quiesce drops are forgotten (no completion).
class TRequestLane {
   public:
    // `request` runs after the ones posted before it; `owner` (what the lane
    // lives in) is held until the worker is done.
    void Post(TWinrtManager& manager, std::shared_ptr<void> owner, std::function<void()> request);

   private:
    void Drain();
    void Dropped() noexcept;

    TMutex FMutex;
    std::deque<std::function<void()>> FPending GUARDED_BY(FMutex);
    bool FDraining GUARDED_BY(FMutex) = false;  // a worker has been asked to run them
};

}  // namespace pelorin::platform::winrt
