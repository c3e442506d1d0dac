/*
 * Runs posted tasks on threads that the first accepted post starts; each thread takes tasks from
 * the front of the shared queue until the generation it was started with is over.
 */
#include "platform/work_queue.h"

namespace pelorin::platform {

void TWorkQueue::Post(TTask task) {
    {
        TLock lock(FMutex);
        if (!TakesWorkLocked()) return;  // stopped: dropped
        WorkPosted(1);
        FQueue.push_back(std::move(task));
        if (FThreads.empty()) {
            const uint64_t generation = FGeneration.load();
            for (unsigned i = 0; i < FWorkers; ++i)
                FThreads.push_back(SpawnRadioThread([this, generation] { Serve(generation); }));
        }
    }
    FReady.notify_one();
}

void TWorkQueue::Serve(uint64_t generation) {
    for (;;) {
        TTask task;
        {
            TUniqueLock lock(FMutex);
            while (FGeneration.load() == generation && FQueue.empty()) lock.Wait(FReady);
            // Tested before the queue, so a thread of an ended generation leaves waiting tasks
            // untouched.
            if (FGeneration.load() != generation) return;
            task = std::move(FQueue.front());
            FQueue.pop_front();
        }
        try {
            task();
        } catch (...) {
        }
        // Releases what the task held before it is counted as done.
        task = nullptr;
        WorkDone(1);
    }
}

}  // namespace pelorin::platform
