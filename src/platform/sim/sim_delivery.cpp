#include "platform/sim/sim_delivery.h"

#include "platform/sim/sim_device.h"
#include "platform/sim/sim_gatt.h"

namespace pelorin::platform::sim {

TDeliveryQueue::~TDeliveryQueue() {
    std::vector<TRadioThread> stopped;
    Stop(stopped);
    DetachRadioThreads(stopped);  // only the radio's end frees a queue, when no thread of it runs
}

void TDeliveryQueue::Post(TDelivery delivery) {
    WorkPosted(1);
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(std::move(delivery));
        StartLocked();
    }
    FReady.notify_one();
}

void TDeliveryQueue::StartLocked() {
    if (!FThreads.empty()) return;
    const uint64_t generation = FGeneration.load();
    FThreads.push_back(SpawnRadioThread([this, generation] { Serve(generation); }));
}

void TDeliveryQueue::Stop(std::vector<TRadioThread>& stopped) {
    std::vector<TDelivery> dropped;
    {
        std::lock_guard lock(FMutex);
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

void TDeliveryQueue::Serve(uint64_t generation) {
    std::vector<TDelivery> batch;
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            FReady.wait(lock, [&] { return FGeneration.load() != generation || !FQueue.empty(); });
            if (FGeneration.load() != generation) return;
            batch.swap(FQueue);
        }
        for (auto& d : batch) {
            if (FGeneration.load(std::memory_order_relaxed) != generation) break;
            d.Characteristic->SetValue(d.Value);
            try {
                d.Device->OnCharacteristicRead.Raise(*d.Device, *d.Characteristic, GattSuccess);
            } catch (...) {
            }
        }
        const auto count = int64_t(batch.size());
        batch.clear();
        WorkDone(count);
    }
}

}  // namespace pelorin::platform::sim
