// A watchdog for host calls: each call runs through Call(), which notes when
// it began; a thread of the watchdog looks at every call still running and,
// when one has run past the deadline, prints it and ends the process (a
// stuck call cannot be taken back, so the test cannot go on).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace pelorin::test {

class TWatchdog {
   public:
    static constexpr size_t MaxThreads = 16;

    explicit TWatchdog(std::chrono::milliseconds deadline)
        : FDeadline(deadline), FThread([this] { Watch(); }) {}
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;
    ~TWatchdog() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }

    // A slot per host thread; `slot` < MaxThreads, one thread per slot.
    // Calls may nest (an export called from inside a callback that runs in
    // another export on the same thread): the outermost one is timed.
    template <class TFn>
    auto Call(size_t slot, const char* what, TFn&& fn) -> decltype(fn()) {
        TSlot& s = FSlots[slot];
        const bool outer = s.Depth++ == 0;
        if (outer) {
            s.What.store(what);
            s.Since.store(Now());
        }
        struct TLeave {
            TSlot& S;
            bool Outer;
            ~TLeave() {
                if (Outer) S.Since.store(0);
                --S.Depth;
            }
        } leave{s, outer};
        return fn();
    }

   private:
    struct TSlot {
        std::atomic<int64_t> Since{0};  // 0: no call running
        std::atomic<const char*> What{nullptr};
        int Depth = 0;  // touched only by the slot's own thread
    };

    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count() +
               1;
    }

    void Watch() {
        std::unique_lock lock(FMutex);
        while (!FWake.wait_for(lock, std::chrono::milliseconds(50), [&] { return FStop; })) {
            const int64_t now = Now();
            for (size_t i = 0; i < MaxThreads; ++i) {
                const int64_t since = FSlots[i].Since.load();
                if (since != 0 && now - since > FDeadline.count()) {
                    std::fprintf(stderr, "watchdog: host thread %zu stuck for %lld ms in %s\n", i,
                                 static_cast<long long>(now - since), FSlots[i].What.load());
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    }

    const std::chrono::milliseconds FDeadline;
    std::array<TSlot, MaxThreads> FSlots;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};

}  // namespace pelorin::test
