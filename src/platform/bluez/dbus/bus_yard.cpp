// The yard: sessions ended off their own loop threads.
#include "platform/bluez/dbus/bus_session.h"
#include "platform/invariant.h"

namespace pelorin::platform::dbus {

TBusSessionYard::~TBusSessionYard() {
    CheckInvariant(!TBusSession::OnLoopThread(), "a bus session yard destroyed on a loop thread");
    Clear();
}

void TBusSessionYard::Retire(std::shared_ptr<TBusSession> session) {
    if (!session) return;
    TLock lock(FMutex);
    FRetired.push_back(std::move(session));
}

void TBusSessionYard::Park(TBusSession* session) {
    TLock lock(FMutex);
    FParked.push_back(session);
}

bool TBusSessionYard::Holding() const {
    TLock lock(FMutex);
    return !FRetired.empty() || !FParked.empty();
}

void TBusSessionYard::Reap() {
    if (TBusSession::OnLoopThread()) return;
    std::vector<std::shared_ptr<TBusSession>> retired;
    std::vector<TBusSession*> parked;
    {
        TLock lock(FMutex);
        const auto ended = [](const TBusSession* s) { return !s->LoopRunning(); };
        for (auto it = FRetired.begin(); it != FRetired.end();)
            if (ended(it->get())) {
                retired.push_back(std::move(*it));
                it = FRetired.erase(it);
            } else {
                ++it;
            }
        for (auto it = FParked.begin(); it != FParked.end();)
            if (ended(*it)) {
                parked.push_back(*it);
                it = FParked.erase(it);
            } else {
                ++it;
            }
    }
    // Their loops have ended: the joins are at once.
    for (auto& s : retired) s->Stop();
    retired.clear();
    for (auto* s : parked) delete s;
}

void TBusSessionYard::Clear() {
    if (TBusSession::OnLoopThread()) return;
    std::vector<std::shared_ptr<TBusSession>> retired;
    std::vector<TBusSession*> parked;
    {
        TLock lock(FMutex);
        retired.swap(FRetired);
        parked.swap(FParked);
    }
    // Once its loop is joined, a session's last reference can no longer go
    // on its loop thread, wherever it goes.
    for (auto& s : retired) s->Stop();
    retired.clear();
    for (auto* s : parked) delete s;
}

}  // namespace pelorin::platform::dbus
