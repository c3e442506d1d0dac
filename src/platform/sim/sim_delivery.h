// The delivery thread: notified and indicated values, raised in the order
// the peripherals sent them. Posting appends to a queue; the thread takes
// the whole queue at once and raises its values one after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/sim/sim_runtime.h"

namespace pelorin::platform::sim {

class TSimDevice;
class TSimCharacteristic;

struct TDelivery {
    std::shared_ptr<TSimDevice> Device;  // held until the value has been raised
    std::shared_ptr<TSimCharacteristic> Characteristic;
    TBytes Value;
};

class TDeliveryQueue {
   public:
    TDeliveryQueue() = default;
    TDeliveryQueue(const TDeliveryQueue&) = delete;
    TDeliveryQueue& operator=(const TDeliveryQueue&) = delete;
    ~TDeliveryQueue();

    void Post(TDelivery delivery);
    // `count` values made by `make(i)`, appended in one go.
    template <class TMake>
    void PostMany(size_t count, TMake make) {
        if (count == 0) return;
        WorkPosted(int64_t(count));
        {
            std::lock_guard lock(FMutex);
            FQueue.reserve(FQueue.size() + count);
            for (size_t i = 0; i < count; ++i) FQueue.push_back(make(i));
            StartLocked();
        }
        FReady.notify_one();
    }
    // Drops what is queued; the thread ends after the value it is raising.
    void Stop(std::vector<TRadioThread>& stopped);

   private:
    void StartLocked();
    void Serve(uint64_t generation);

    std::mutex FMutex;
    std::condition_variable FReady;
    std::vector<TDelivery> FQueue;
    std::atomic<uint64_t> FGeneration{0};
    std::vector<TRadioThread> FThreads;
};

}  // namespace pelorin::platform::sim
