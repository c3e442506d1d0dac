// Ctrl-C and SIGTERM: end any command cleanly instead of killing the tool.
// The first one sets a flag that the commands poll and wakes every wait that
// asked to be woken; a second one ends the process at once.
#pragma once

#include <functional>

namespace pelorin::tool {

void CatchInterrupt();  // call before anything starts a thread
bool Interrupted();     // Ctrl-C (or SIGTERM) came since CatchInterrupt

// While it lives, `wake` is called (on another thread) when the interrupt
// comes, so that a wait can end at once instead of at its deadline.
class TInterruptWaker {
   public:
    explicit TInterruptWaker(std::function<void()> wake);
    ~TInterruptWaker();
    TInterruptWaker(const TInterruptWaker&) = delete;
    TInterruptWaker& operator=(const TInterruptWaker&) = delete;

   private:
    std::function<void()> FWake;
};

// Called by the platform's part: sets the flag and calls the wakers; true the
// first time, false when an interrupt had come already.
bool RaiseInterrupt();

}  // namespace pelorin::tool
