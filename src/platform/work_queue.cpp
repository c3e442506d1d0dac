#include "platform/work_queue.h"

namespace pelorin::platform {

TWorkQueue::~TWorkQueue() {
    std::vector<TRadioThread> stopped;
    Stop(stopped);
    DetachRadioThreads(stopped);  // only the radio's end frees a queue, when no thread of it runs
}

void TWorkQueue::Post(TTask task) {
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

void TWorkQueue::Stop(std::vector<TRadioThread>& stopped) {
    std::deque<TTask> dropped;
    {
        std::lock_guard lock(FMutex);
        ++FGeneration;
        dropped.swap(FTasks);
        for (auto& t : FThreads) stopped.push_back(std::move(t));
        FThreads.clear();
    }
    FReady.notify_all();
    const auto count = int64_t(dropped.size());
    dropped.clear();
    if (count > 0) WorkDone(count);
}

void TWorkQueue::Serve(uint64_t generation) {
    for (;;) {
        TTask task;
        {
            std::unique_lock lock(FMutex);
            FReady.wait(lock, [&] { return FGeneration != generation || !FTasks.empty(); });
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

}  // namespace pelorin::platform
