// Ctrl-C on POSIX systems. SIGINT is blocked in every thread of the process
// (the library's threads, started later, inherit the mask) and taken by a
// thread of its own with sigwait, which sets a flag that the commands poll.
// No handler runs on whichever thread the signal happens to reach, so it
// cannot be held back on a thread that sleeps in the library (as the thread
// sanitizer's deferred handlers were).
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "interrupt.h"

namespace pelorin::tool {

namespace {
std::atomic<bool> GInterrupted{false};
}  // namespace

void CatchInterrupt() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;  // Ctrl-C then ends the tool as usual
    std::thread([set] {
        int caught = 0;
        while (sigwait(&set, &caught) == 0)
            if (caught == SIGINT) GInterrupted.store(true);
    }).detach();
}

bool Interrupted() {
    return GInterrupted.load();
}

}  // namespace pelorin::tool
