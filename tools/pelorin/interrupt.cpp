/*
 * The first interrupt sets a process-wide flag, then calls the registered wakers, so a woken wait
 * already sees Interrupted() return true.
 */
#include "interrupt.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace pelorin::tool {

namespace {
std::atomic<bool> GInterrupted{false};
std::mutex GWakersMutex;
std::vector<const std::function<void()>*> GWakers;
}  // namespace

bool Interrupted() {
    return GInterrupted.load();
}

bool RaiseInterrupt() {
    if (GInterrupted.exchange(true)) return false;
    // Held during the calls, so a waker cannot go away while its function runs; that function must
    // not create or destroy a waker.
    std::lock_guard lock(GWakersMutex);
    for (const auto* wake : GWakers) (*wake)();
    return true;
}

TInterruptWaker::TInterruptWaker(std::function<void()> wake) : FWake(std::move(wake)) {
    std::lock_guard lock(GWakersMutex);
    GWakers.push_back(&FWake);
}

TInterruptWaker::~TInterruptWaker() {
    std::lock_guard lock(GWakersMutex);
    GWakers.erase(std::remove(GWakers.begin(), GWakers.end(), &FWake), GWakers.end());
}

}  // namespace pelorin::tool
