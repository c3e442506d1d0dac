#include "platform/winrt/winrt_calls.h"

#include <utility>

namespace pelorin::platform::winrt {

TCallThreads::~TCallThreads() {
    std::vector<TRadioThread> stopped;
    Stop(stopped);
    DetachRadioThreads(stopped);  // only the radio's end frees it, when no thread of it runs
}

void TCallThreads::Post(std::function<void()> call) {
    WorkPosted(1);
    {
        TLock lock(FMutex);
        FQueue.push_back(std::move(call));
        if (FQueue.size() > FIdle) {
            // Threads that ended (beyond those kept idle) are joined first.
            JoinRadioThreads(FThreads, false);
            const uint64_t generation = FGeneration;
            FThreads.push_back(SpawnRadioThread([this, generation] { Serve(generation); }));
            return;
        }
    }
    FReady.notify_one();
}

void TCallThreads::Stop(std::vector<TRadioThread>& stopped) {
    std::deque<std::function<void()>> dropped;
    {
        TLock lock(FMutex);
        ++FGeneration;
        dropped.swap(FQueue);
        for (auto& t : FThreads) stopped.push_back(std::move(t));
        FThreads.clear();
    }
    FReady.notify_all();
    const auto count = int64_t(dropped.size());
    dropped.clear();
    if (count > 0) WorkDone(count);
}

void TCallThreads::Serve(uint64_t generation) {
    for (;;) {
        std::function<void()> call;
        {
            TUniqueLock lock(FMutex);
            if (FQueue.empty() && FIdle >= KeepIdle) return;  // enough wait already
            ++FIdle;
            while (FGeneration == generation && FQueue.empty()) lock.Wait(FReady);
            --FIdle;
            if (FGeneration != generation) return;
            call = std::move(FQueue.front());
            FQueue.pop_front();
        }
        try {
            call();
        } catch (...) {
        }
        call = nullptr;
        WorkDone(1);
    }
}

}  // namespace pelorin::platform::winrt
