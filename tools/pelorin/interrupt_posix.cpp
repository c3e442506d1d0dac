// Ctrl-C on POSIX systems: SIGINT sets a flag that the commands poll.
#include <atomic>
#include <csignal>

#include "interrupt.h"

namespace pelorin::tool {

namespace {
std::atomic<bool> GInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int) {
    GInterrupted.store(true);
}
}  // namespace

void CatchInterrupt() {
    std::signal(SIGINT, OnInterrupt);
}

bool Interrupted() {
    return GInterrupted.load();
}

}  // namespace pelorin::tool
