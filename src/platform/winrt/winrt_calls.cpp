#include "platform/winrt/winrt_calls.h"

#include <utility>

namespace pelorin::platform::winrt {

void TCallThreads::Post(std::function<void()> call) {
    WorkPosted(1);
    {
        TLock lock(FMutex);
        FQueue.push_back(std::move(call));
        if (FQueue.size() > FIdle) {
            // Threads that ended (beyond those kept idle) are joined first.
            JoinRadioThreads(FThreads, false);
            const uint64_t generation = FGeneration.load();
            FThreads.push_back(SpawnRadioThread([this, generation] { Serve(generation); }));
            return;
        }
    }
    FReady.notify_one();
}

void TCallThreads::Serve(uint64_t generation) {
    for (;;) {
        std::function<void()> call;
        {
            TUniqueLock lock(FMutex);
            if (FQueue.empty() && FIdle >= KeepIdle) return;  // enough wait already
            ++FIdle;
            while (FGeneration.load() == generation && FQueue.empty()) lock.Wait(FReady);
            --FIdle;
            if (FGeneration.load() != generation) return;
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
