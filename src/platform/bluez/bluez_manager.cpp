#include "platform/bluez/bluez_manager.h"

#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_timeouts.h"

namespace pelorin::platform::bluez {

namespace {

std::mutex& TimeoutsMutex() {
    static auto* m = new std::mutex;
    return *m;
}
TBluezTimeouts& TimeoutsStore() {
    static auto* t = new TBluezTimeouts;
    return *t;
}

const std::vector<std::string>& MatchRules() {
    static const std::vector<std::string> rules = {
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='"
        "PropertiesChanged'",
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
    };
    return rules;
}

// Events a burst of signals hands over at most at once.
constexpr size_t MaxPendingEvents = 256;

}  // namespace

TStdMutex& BluezLock() {
    static auto* lock = new TStdMutex;  // never destroyed: usable at any exit stage
    return *lock;
}

TBluezTimeouts BluezTimeouts() {
    std::lock_guard lock(TimeoutsMutex());
    return TimeoutsStore();
}

void SetBluezTimeouts(const TBluezTimeouts& timeouts) {
    std::lock_guard lock(TimeoutsMutex());
    TimeoutsStore() = timeouts;
}

TBluezManager::TBluezManager() = default;

TBluezManager::~TBluezManager() {
    Quiesce();
}

std::shared_ptr<TBusSession> TBluezManager::Session() {
    std::shared_ptr<TBusSession> broken;
    std::shared_ptr<TBusSession> session;
    // A broken session is retired once the lock is released (its loop may
    // still be handing over its last answers); those whose loops have ended
    // go.
    struct TTidy {
        std::shared_ptr<TBusSession>& Broken;
        TBusSessionYard& Yard;
        ~TTidy() {
            Yard.Retire(std::move(Broken));
            Yard.Reap();
        }
    } tidy{broken, FYard};
    {
        TLock lock(FSessionMutex);
        if (FSession && FSession->IsAlive()) return FSession;
        broken = std::move(FSession);
        try {
            session = TBusSession::Open(
                FYard, MatchRules(), [this](const TMessage& msg) { OnSignal(msg); }, [this] { OnBusLost(); },
                [this] { FlushEvents(); });
        } catch (const TCallError& e) {
            throw EBluetoothError("no system bus: " + e.Message);
        }
        session->Start();
        FSession = session;
    }
    return session;
}

TBluetoothLEAdapter& TBluezManager::CurrentAdapter() {
    AdapterPathOrRaise();
    return FAdapter;
}

TBluetoothConnectionState TBluezManager::ConnectionState() {
    try {
        AdapterPathOrRaise();
        return TBluetoothConnectionState::Connected;
    } catch (const EBluetoothError&) {
        return TBluetoothConnectionState::Disconnected;
    }
}

bool TBluezManager::EnableBluetooth() {
    try {
        const auto adapter = AdapterPathOrRaise();
        Session()->CallAndWait(names::Service, adapter, names::Properties, "Set",
                               [](TWireWriter& w) {
                                   w.String(names::Adapter).String("Powered");
                                   w.Variant("b", [&] { w.Bool(true); });
                               },
                               BluezTimeouts().Call, {});
        return true;
    } catch (...) {
        return false;
    }
}

void TBluezManager::StopBackEndThreads(std::vector<TRadioThread>& threads) {
    std::vector<std::function<void()>> dropped;
    {
        TLock lock(FPendingMutex);
        dropped.swap(FPending);
    }
    FWorker.Stop(threads);
    const auto count = int64_t(dropped.size());
    dropped.clear();
    if (count > 0) WorkDone(count);
}

void TBluezManager::AfterQuiesce() {
    std::shared_ptr<TBusSession> session;
    {
        TLock lock(FSessionMutex);
        session = std::move(FSession);
    }
    if (session) session->Stop();
    session.reset();
    FYard.Clear();
    // BlueZ is looked at afresh when the threads start again.
    TLock lock(BluezLock());
    FOwner.clear();
    FSynced = false;
}

bool TBluezManager::BackEndThreadsRunning() const {
    TLock lock(FSessionMutex);
    return (FSession && FSession->LoopRunning()) || FYard.Holding();
}

void TBluezManager::Deliver(std::function<void()> event) {
    WorkPosted(1);
    bool flush;
    {
        TLock lock(FPendingMutex);
        FPending.push_back(std::move(event));
        // Off the loop thread nothing waits for more; on it, a long burst
        // still hands its events over now and then.
        flush = !TBusSession::OnLoopThread() || FPending.size() >= MaxPendingEvents;
    }
    if (flush) FlushEvents();
}

void TBluezManager::FlushEvents() {
    // Under the lock, so that two threads handing over never swap the order
    // of their events.
    TLock lock(FPendingMutex);
    FWorker.PostCounted(FPending);
}

void TBluezManager::DeliverAll(std::vector<std::function<void()>>& events) {
    for (auto& e : events) Deliver(std::move(e));
    events.clear();
}

}  // namespace pelorin::platform::bluez

namespace pelorin::platform {

std::unique_ptr<TBluetoothLEManager> CreatePlatformManager() {
    return std::make_unique<bluez::TBluezManager>();
}

}  // namespace pelorin::platform
