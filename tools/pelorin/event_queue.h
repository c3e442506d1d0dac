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

    // The oldest item, waiting for one until `until`; nothing on the deadline.
    std::optional<T> PopUntil(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(FMutex);
        if (!FReady.wait_until(lock, until, [&] { return !FItems.empty(); })) return std::nullopt;
        T item = std::move(FItems.front());
        FItems.pop_front();
        return item;
    }

   private:
    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<T> FItems;
};

}  // namespace pelorin::tool
