// Waiting for events in tests: never sleep, wait for a condition with a
// deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelorin::test {

constexpr std::chrono::milliseconds DefaultDeadline{5000};

// Polls `done` until it holds or `deadline` passes; true when it held.
template <class TPredicate>
bool WaitUntil(TPredicate done, std::chrono::milliseconds deadline = DefaultDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::yield();
    }
    return true;
}

// A latch that callbacks on other threads signal and a test waits on.
class TSignal {
   public:
    void Notify() {
        {
            std::lock_guard lock(FMutex);
            ++FCount;
        }
        FChanged.notify_all();
    }
    // Waits until Notify has been called at least `count` times in all.
    bool WaitFor(int count = 1, std::chrono::milliseconds deadline = DefaultDeadline) {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, deadline, [&] { return FCount >= count; });
    }
    int Count() const {
        std::lock_guard lock(FMutex);
        return FCount;
    }

   private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    int FCount = 0;
};

}  // namespace pelorin::test
