#include "platform/bluez/bluez_manager.h"

#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_timeouts.h"
#include "platform/invariant.h"

namespace pelorin::platform::bluez {

namespace {

// Made on first use and not destroyed, so a thread still running at program exit can lock it.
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

// Returns a copy made under the mutex, so a caller sees one consistent set even if
// SetBluezTimeouts runs at the same time.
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
    CheckInvariant(!TBusSession::OnLoopThread(), "the bus session asked for on a bus loop thread");
    {
        TLock lock(FSessionMutex);
        if (FSession && FSession->IsAlive()) return FSession;
    }
    // One set-up at a time, under a lock of its own and bounded by the call
    // time-out: the session lock is only ever held for a moment, so what
    // looks at the session (whether its thread runs, asked under the
    // library's hold lock as the last manager goes) never waits for a bus
    // that does not answer.
    TLock setting_up(FSetupMutex);
    std::shared_ptr<TBusSession> broken;
    uint64_t stops;
    {
        TLock lock(FSessionMutex);
        if (FSession && FSession->IsAlive()) return FSession;  // set up meanwhile
        broken = std::move(FSession);
        stops = FStops;
    }
    // A broken session's loop may still be handing over its last answers:
    // it is retired, and those whose loops have ended go.
    FYard.Retire(std::move(broken));
    FYard.Reap();
    std::shared_ptr<TBusSession> session;
    try {
        session = TBusSession::Open(
            FYard, BluezTimeouts().Call, MatchRules(), [this](const TMessage& msg) { OnSignal(msg); },
            [this] { OnBusLost(); }, [this] { FlushEvents(); });
    } catch (const TCallError& e) {
        throw EBluetoothError("no system bus: " + e.Message);
    }
    TLock lock(FSessionMutex);
    // The radio stopped while the session was set up: it never starts.
    if (FStops != stops) throw EBluetoothError("the radio stopped");
    session->Start();
    FSession = session;
    return session;
}

TBluetoothLEAdapter& TBluezManager::CurrentAdapter() {
    AdapterPathOrRaise();
    return FAdapter;
}

// Connected means here that BlueZ runs and shows an adapter. It says nothing about a link to a
// device, nor whether the adapter is powered.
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

void TBluezManager::StopSources() {
    // The bus loop posts what it reads to the worker: it stops before the
    // worker does.
    std::shared_ptr<TBusSession> session;
    {
        TLock lock(FSessionMutex);
        session = std::move(FSession);
        ++FStops;
    }
    if (session) session->Stop();
}

void TBluezManager::AfterQuiesce() {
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

// Making the manager does not yet need BlueZ: the bus is opened by the first call that reaches
// Session, and that is where a missing bus shows.
std::unique_ptr<TBluetoothLEManager> CreatePlatformManager() {
    return std::make_unique<bluez::TBluezManager>();
}

}  // namespace pelorin::platform
