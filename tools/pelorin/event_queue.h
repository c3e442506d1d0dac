// Hands events from the library's threads to the tool's main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace pelorin::tool {

template <class T>
class TEventQueue {
   public:
    void Push(T item) {
        {
            std::lock_guard lock(FMutex);
            FItems.push_back(std::move(item));
        }
        FReady.notify_one();
    }

    // The oldest item, waiting for one until `until`; nothing on the deadline,
    // and, when `interruptible`, nothing at once after Interrupt.
    std::optional<T> PopUntil(std::chrono::steady_clock::time_point until, bool interruptible = true) {
        std::unique_lock lock(FMutex);
        FReady.wait_until(lock, until, [&] { return !FItems.empty() || (interruptible && FInterrupted); });
        if (FItems.empty()) return std::nullopt;
        T item = std::move(FItems.front());
        FItems.pop_front();
        return item;
    }

    // Ends the interruptible waits, now and from now on.
    void Interrupt() {
        {
            std::lock_guard lock(FMutex);
            FInterrupted = true;
        }
        FReady.notify_all();
    }

   private:
    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<T> FItems;
    bool FInterrupted = false;
};

}  // namespace pelorin::tool
