// Ctrl-C and SIGTERM on POSIX systems. Both are blocked in every thread of
// the process (the library's threads, started later, inherit the mask) and
// taken by a thread of its own with sigwait. No handler runs on whichever
// thread the signal happens to reach, so it cannot be held back on a thread
// that sleeps in the library (as the thread sanitizer's deferred handlers
// were).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "interrupt.h"
#include "tool_error.h"

namespace pelorin::tool {

void CatchInterrupt() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;  // the signals then end the tool as usual
    std::thread([set] {
        int caught = 0;
        while (sigwait(&set, &caught) == 0)
            if (!RaiseInterrupt()) _exit(static_cast<int>(TExit::Interrupted));  // the second one
    }).detach();
}

}  // namespace pelorin::tool
