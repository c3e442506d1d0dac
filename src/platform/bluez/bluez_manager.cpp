#include "platform/bluez/bluez_manager.h"

#include <algorithm>
#include <future>

#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_text.h"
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

bool IsChildOf(const std::string& path, const std::string& parent) {
    return !parent.empty() && path.size() > parent.size() + 1 &&
           path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

void PostAll(TBluezManager& m, std::vector<std::function<void()>>& events) {
    for (auto& e : events) m.Deliver(std::move(e));
    events.clear();
}

}  // namespace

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
    JoinTimers(true);
}

std::shared_ptr<TBusSession> TBluezManager::Session() {
    std::shared_ptr<TBusSession> broken;
    std::shared_ptr<TBusSession> session;
    {
        std::lock_guard lock(FSessionMutex);
        if (FSession && FSession->IsAlive()) return FSession;
        broken = std::move(FSession);
        try {
            session = std::make_shared<TBusSession>(
                MatchRules(), [this](sdbus::Message& msg) { OnSignal(msg); }, [this] { OnBusLost(); });
        } catch (const TCallError& e) {
            throw EBluetoothError("no system bus: " + e.Message);
        }
        session->Start();
        FSession = session;
    }
    // A broken session's loop has ended; it goes here, off the loop thread.
    broken.reset();
    return session;
}

void TBluezManager::Refresh(TBusSession& session, const std::function<void(const TManagedObjects&)>& found) {
    const auto t = BluezTimeouts().Call;
    try {
        session.CallAndWait(
            names::BusName, names::BusPath, names::BusName, "GetNameOwner",
            [](sdbus::MethodCall& c) { c << names::Service; }, t,
            [this](sdbus::MethodReply& reply) {
                std::string owner;
                reply >> owner;
                std::lock_guard lock(FLock);
                FOwner = owner;
            });
    } catch (const TCallError& e) {
        std::vector<std::function<void()>> events;
        {
            std::lock_guard lock(FLock);
            if (!FOwner.empty()) OnBluezGoneLocked(events);
        }
        PostAll(*this, events);
        FStateChanged.notify_all();
        if (e.Name == "org.freedesktop.DBus.Error.NameHasNoOwner") return;
        throw EBluetoothError("the bus does not answer: " + e.Message);
    }
    try {
        session.CallAndWait(names::Service, "/", names::ObjectManager, "GetManagedObjects", {}, t,
                            [this, &found](sdbus::MethodReply& reply) {
                                TManagedObjects objects;
                                reply >> objects;
                                {
                                    std::lock_guard lock(FLock);
                                    ApplyObjectsLocked(objects);
                                }
                                if (found) found(objects);
                            });
    } catch (const TCallError& e) {
        throw EBluetoothError("BlueZ does not list its objects: " + e.Message);
    }
    FStateChanged.notify_all();
}

void TBluezManager::ApplyObjectsLocked(const TManagedObjects& objects) {
    FAdapterPath.clear();
    for (const auto& [path, interfaces] : objects) {
        if (Interface(interfaces, names::Adapter) != nullptr) {
            FAdapterPath = path;
            break;
        }
    }
    std::set<std::string> present;
    for (const auto& [path, interfaces] : objects) {
        const auto* props = Interface(interfaces, names::Device);
        if (props == nullptr || !IsChildOf(path, FAdapterPath)) continue;
        auto* d = DeviceForPathLocked(path, props);
        if (d == nullptr) continue;
        present.insert(path);
        if (auto name = Property<std::string>(*props, "Name")) d->Name = Utf8ToText(*name);
        if (auto rssi = Property<int16_t>(*props, "RSSI")) d->RSSI = *rssi;
        d->Connected = Property<bool>(*props, "Connected").value_or(false);
        d->ServicesResolved = Property<bool>(*props, "ServicesResolved").value_or(false);
    }
    for (auto it = FDevicesByPath.begin(); it != FDevicesByPath.end();) {
        if (present.count(it->first) == 0) {
            it->second->Path.clear();
            it->second->Connected = it->second->ServicesResolved = false;
            it = FDevicesByPath.erase(it);
        } else {
            ++it;
        }
    }
}

TBluezDevice* TBluezManager::DeviceForPathLocked(const std::string& path, const TProperties* props) {
    const auto now = std::chrono::steady_clock::now();
    if (auto it = FDevicesByPath.find(path); it != FDevicesByPath.end()) {
        FDevices.Seen(it->second->IdentifierKey(), now);
        return it->second;
    }
    std::optional<std::string> id;
    if (props != nullptr)
        if (auto address = Property<std::string>(*props, "Address")) id = AddressToIdentifier(*address);
    if (!id) id = PathToIdentifier(path);
    if (!id) return nullptr;  // no address that makes an identifier: not reported
    const auto& slot = FDevices.Sighted(*id, now, [&] { return std::make_shared<TBluezDevice>(*this, *id); });
    if (!slot->Path.empty() && slot->Path != path) FDevicesByPath.erase(slot->Path);
    slot->Path = path;
    FDevicesByPath[path] = slot.get();
    return slot.get();
}

bool TBluezManager::MayForgetLocked(const TBluezDevice& device) {
    // While BlueZ shows the device's object, the object is BlueZ's memory of
    // it (BlueZ drops a device it no longer sees) and the next start lists it
    // again: forgetting it would only make a new object without a name.
    return device.Path.empty() && !device.Connected && device.Connecting == 0;
}

void TBluezManager::ForgottenLocked(const std::vector<std::shared_ptr<TBluezDevice>>& forgotten) {
    for (const auto& d : forgotten) {
        if (!d->Gatt) continue;
        // A characteristic refers to its device without holding it.
        for (auto it = FCharacteristicsByPath.begin(); it != FCharacteristicsByPath.end();)
            it = &it->second->Device() == d.get() ? FCharacteristicsByPath.erase(it) : std::next(it);
    }
}

TBluetoothLEAdapter& TBluezManager::CurrentAdapter() {
    AdapterPathOrRaise();
    return FAdapter;
}

std::string TBluezManager::AdapterPathOrRaise() {
    auto session = Session();
    Refresh(*session);
    std::lock_guard lock(FLock);
    if (FOwner.empty()) throw EBluetoothError("BlueZ is not running");
    if (FAdapterPath.empty()) throw EBluetoothError("no Bluetooth adapter");
    return FAdapterPath;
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
                               [](sdbus::MethodCall& c) {
                                   c << names::Adapter << std::string("Powered") << sdbus::Variant(true);
                               },
                               BluezTimeouts().Call, {});
        return true;
    } catch (...) {
        return false;
    }
}

bool TBluezManager::StartDiscovery(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* /*filter_uuids*/,
                                   bool /*force_connect*/) {
    const auto adapter = AdapterPathOrRaise();
    auto session = Session();
    uint64_t run;
    {
        // The run takes advertisements from before StartDiscovery answers.
        // A start during a run replaces that run, which then ends without an
        // event.
        std::unique_lock lock(FLock);
        AwaitEndLocked(lock);
        run = ++FRun.Id;
        FRun.Active = true;
        // A time-out of 0 ends the run at once: it hears nothing.
        FRun.EndNow = timeout_ms == 0;
        FRun.Seen.clear();
        FRun.SeenSet.clear();
    }
    FStateChanged.notify_all();
    try {
        if (timeout_ms != 0) StartScan(*session, adapter);
    } catch (const TCallError& e) {
        {
            std::lock_guard lock(FLock);
            if (FRun.Id == run) FRun.Active = false;
        }
        FStateChanged.notify_all();
        throw EBluetoothError("the scan cannot be started: " + e.Message);
    }
    JoinTimers(false);
    const bool unlimited = timeout_ms == 0xFFFFFFFFu;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(FTimersMutex);
    FTimers.push_back({std::thread([this, run, unlimited, deadline, finished] {
                           TimerMain(run, unlimited, deadline);
                           *finished = true;
                       }),
                       finished});
    return true;
}

void TBluezManager::StartScan(TBusSession& session, const std::string& adapter) {
    const auto t = BluezTimeouts().Call;
    std::map<std::string, sdbus::Variant> filter;
    filter["Transport"] = sdbus::Variant(std::string("le"));
    filter["DuplicateData"] = sdbus::Variant(true);
    try {
        session.CallAndWait(names::Service, adapter, names::Adapter, "SetDiscoveryFilter",
                            [&](sdbus::MethodCall& c) { c << filter; }, t, {});
    } catch (const TCallError&) {
        // An older BlueZ without these filter keys still scans.
    }
    try {
        session.CallAndWait(names::Service, adapter, names::Adapter, "StartDiscovery", {}, t, {});
    } catch (const TCallError& e) {
        if (e.Name != "org.bluez.Error.InProgress") throw;  // already scanning for us
    }
}

void TBluezManager::TimerMain(uint64_t run, bool unlimited, std::chrono::steady_clock::time_point deadline) {
    TBluetoothLEDeviceList devices;
    bool bluez = false;
    {
        std::unique_lock lock(FLock);
        auto over = [&] { return FRun.Id != run || !FRun.Active || FRun.EndNow; };
        if (unlimited) {
            FStateChanged.wait(lock, over);
        } else {
            FStateChanged.wait_until(lock, deadline, over);
        }
        if (FRun.Id != run || !FRun.Active) return;  // cancelled or replaced
        FRun.Active = false;
        FRun.EndRaising = true;
        FRun.EndThread = std::this_thread::get_id();
        devices = std::move(FRun.Seen);
        FRun.Seen.clear();
        FRun.SeenSet.clear();
        bluez = !FOwner.empty() && !FAdapterPath.empty();
    }
    if (bluez) StopScan();
    RaiseEnd(devices);
    {
        std::lock_guard lock(FLock);
        FRun.EndRaising = false;
    }
    FStateChanged.notify_all();
}

void TBluezManager::AwaitEndLocked(std::unique_lock<std::mutex>& lock) {
    // Never from inside an event handler: not for an end this thread is
    // raising, and not where the end's own handler may be waiting for this
    // thread's handler to return.
    if (!FRun.EndRaising || FRun.EndThread == std::this_thread::get_id() || InsideEvent()) return;
    FStateChanged.wait(lock, [&] { return !FRun.EndRaising; });
}

bool TBluezManager::CancelDiscovery() {
    TBluetoothLEDeviceList devices;
    bool bluez = false;
    {
        std::unique_lock lock(FLock);
        if (!FRun.Active) {
            AwaitEndLocked(lock);
            return false;
        }
        FRun.Active = false;
        devices = std::move(FRun.Seen);
        FRun.Seen.clear();
        FRun.SeenSet.clear();
        bluez = !FOwner.empty() && !FAdapterPath.empty();
    }
    FStateChanged.notify_all();
    if (bluez) StopScan();
    OnDiscoveryEnd.Raise(*this, devices);  // on the caller's thread; what it throws passes on
    return true;
}

void TBluezManager::StopScan() {
    std::string adapter;
    {
        std::lock_guard lock(FLock);
        adapter = FAdapterPath;
    }
    try {
        Session()->CallAndWait(names::Service, adapter, names::Adapter, "StopDiscovery", {},
                               BluezTimeouts().Call, {});
    } catch (...) {
        // Not scanning any more (or BlueZ went away): the run ends all the same.
    }
}

void TBluezManager::RaiseEnd(const TBluetoothLEDeviceList& devices) {
    try {
        OnDiscoveryEnd.Raise(*this, devices);
    } catch (...) {
    }
}

void TBluezManager::RaiseAdvertisement(TBluezDevice& device, int32_t rssi, uint64_t run) {
    {
        std::lock_guard lock(FLock);
        if (FRun.Id != run || !FRun.Active) return;  // the run has ended meanwhile
    }
    try {
        OnDiscoverLEDevice.Raise(*this, device, rssi, nullptr);
    } catch (...) {
    }
}

void TBluezManager::JoinTimers(bool all) {
    std::vector<TTimer> joinable;
    {
        std::lock_guard lock(FTimersMutex);
        const auto self = std::this_thread::get_id();
        for (auto it = FTimers.begin(); it != FTimers.end();) {
            if (it->Thread.get_id() != self && (all || *it->Finished)) {
                joinable.push_back(std::move(*it));
                it = FTimers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : joinable) t.Thread.join();
}

void TBluezManager::Quiesce() {
    {
        std::lock_guard lock(FLock);
        FRun.Active = false;  // a run still going ends without an event
        FRun.Seen.clear();
        FRun.SeenSet.clear();
    }
    FStateChanged.notify_all();
    JoinTimers(true);
    FWorker.Stop();
    std::shared_ptr<TBusSession> session;
    {
        std::lock_guard lock(FSessionMutex);
        session = std::move(FSession);
    }
    if (session) session->Stop();
    session.reset();
    // BlueZ is looked at afresh when the threads start again.
    std::lock_guard lock(FLock);
    FOwner.clear();
}

bool TBluezManager::WaitIdle(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::shared_ptr<TBusSession> session;
    {
        std::lock_guard lock(FSessionMutex);
        session = FSession;
    }
    if (session && session->IsAlive()) {
        while (session->GatedOutstanding() > 0) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::yield();
        }
        bool bluez;
        {
            std::lock_guard lock(FLock);
            bluez = !FOwner.empty();
        }
        // BlueZ's answer comes after every signal it sent before it.
        if (bluez) {
            try {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                session->CallAndWait(names::Service, "/", "org.freedesktop.DBus.Peer", "Ping", {},
                                     std::max(left, std::chrono::milliseconds(1)), {});
            } catch (const TCallError&) {
            }
        }
    }
    if (!FWorker.IsRunning()) return true;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    FWorker.Post([done] { done->set_value(); });
    return future.wait_until(until) == std::future_status::ready;
}

bool TBluezManager::HasRunningThreads() const {
    {
        std::lock_guard lock(FTimersMutex);
        for (const auto& t : FTimers)
            if (!*t.Finished) return true;
    }
    if (FWorker.IsRunning()) return true;
    std::lock_guard lock(FSessionMutex);
    return FSession && FSession->LoopRunning();
}

void TBluezManager::RegisterCharacteristicsLocked(
    TBluezDevice& device, const std::vector<std::shared_ptr<TBluezCharacteristic>>& characteristics) {
    std::set<std::string> notifying;  // a new discovery on a live link keeps the subscriptions
    for (auto it = FCharacteristicsByPath.begin(); it != FCharacteristicsByPath.end();) {
        if (&it->second->Device() == &device) {
            if (it->second->NotifyOn && device.Connected) notifying.insert(it->first);
            it = FCharacteristicsByPath.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& c : characteristics) {
        c->NotifyOn = notifying.count(c->Path()) > 0;
        FCharacteristicsByPath[c->Path()] = c;
    }
}

// --- signals, on the loop thread ---

void TBluezManager::OnSignal(sdbus::Message& msg) {
    std::vector<std::function<void()>> events;
    const std::string interface = msg.getInterfaceName();
    const std::string member = msg.getMemberName();
    try {
        if (interface == names::Properties && member == "PropertiesChanged") {
            std::string changed_interface;
            TProperties changed;
            msg >> changed_interface >> changed;
            const std::string path = msg.getPath();
            if (changed_interface == names::Device) {
                OnDeviceProperties(path, changed, false, events);
            } else if (changed_interface == names::GattCharacteristic) {
                OnCharacteristicProperties(path, changed, events);
            }
        } else if (interface == names::ObjectManager && member == "InterfacesAdded") {
            sdbus::ObjectPath path;
            TInterfaces interfaces;
            msg >> path >> interfaces;
            if (Interface(interfaces, names::Adapter) != nullptr) {
                std::lock_guard lock(FLock);
                if (FAdapterPath.empty()) FAdapterPath = path;
            }
            if (const auto* props = Interface(interfaces, names::Device))
                OnDeviceProperties(path, *props, true, events);
        } else if (interface == names::ObjectManager && member == "InterfacesRemoved") {
            sdbus::ObjectPath path;
            std::vector<std::string> removed;
            msg >> path >> removed;
            OnInterfacesRemoved(path, removed, events);
        } else if (interface == names::BusName && member == "NameOwnerChanged") {
            std::string name, old_owner, new_owner;
            msg >> name >> old_owner >> new_owner;
            if (name == names::Service) {
                std::lock_guard lock(FLock);
                if (new_owner.empty()) {
                    OnBluezGoneLocked(events);
                } else {
                    // A new BlueZ: its adapter is read at the next start.
                    if (!FOwner.empty()) OnBluezGoneLocked(events);
                    FOwner = new_owner;
                }
            }
        }
    } catch (...) {
        // A signal of an unexpected shape changes nothing.
    }
    FStateChanged.notify_all();
    PostAll(*this, events);
}

void TBluezManager::OnBusLost() {
    std::vector<std::function<void()>> events;
    {
        std::lock_guard lock(FLock);
        OnBluezGoneLocked(events);
    }
    FStateChanged.notify_all();
    PostAll(*this, events);
}

void TBluezManager::OnBluezGoneLocked(std::vector<std::function<void()>>& events) {
    FOwner.clear();
    FAdapterPath.clear();
    for (auto& [path, device] : FDevicesByPath) {
        SetConnectedLocked(*device, false, events);
        device->ServicesResolved = false;
        device->Path.clear();
    }
    FDevicesByPath.clear();
    FCharacteristicsByPath.clear();
    if (FRun.Active) FRun.EndNow = true;
}

void TBluezManager::SetConnectedLocked(TBluezDevice& device, bool connected,
                                       std::vector<std::function<void()>>& events) {
    if (device.Connected == connected) return;
    device.Connected = connected;
    if (!connected) {
        device.ServicesResolved = false;
        device.Closed = true;
        // BlueZ ends the notification sessions with the link.
        if (device.Gatt)
            for (auto& c : device.Gatt->Characteristics) c.NotifyOn = false;
    }
    events.push_back([d = device.Shared(), connected] { d->RaiseConnection(connected); });
}

void TBluezManager::OnDeviceProperties(const std::string& path, const TProperties& props, bool added,
                                       std::vector<std::function<void()>>& events) {
    std::vector<std::shared_ptr<TBluezDevice>> forgotten;  // released after the lock
    std::lock_guard lock(FLock);
    if (!FAdapterPath.empty() && !IsChildOf(path, FAdapterPath)) return;  // another adapter's
    auto* d = DeviceForPathLocked(path, added ? &props : nullptr);
    if (d == nullptr) return;
    if (auto name = Property<std::string>(props, "Name")) d->Name = Utf8ToText(*name);
    if (auto connected = Property<bool>(props, "Connected")) SetConnectedLocked(*d, *connected, events);
    if (auto resolved = Property<bool>(props, "ServicesResolved")) d->ServicesResolved = *resolved;
    // Every advertisement brings a fresh RSSI (the filter asks for duplicates).
    if (auto rssi = Property<int16_t>(props, "RSSI")) {
        d->RSSI = *rssi;
        if (FRun.Active && !FRun.EndNow) {
            if (FRun.SeenSet.insert(d).second) FRun.Seen.push_back(d->Shared());
            const auto run = FRun.Id;
            const int32_t value = *rssi;
            events.push_back(
                [this, held = d->Shared(), value, run] { RaiseAdvertisement(*held, value, run); });
        }
        // Advertisements pace the forgetting of devices that BlueZ dropped.
        FDevices.SweepIfDue(std::chrono::steady_clock::now(), &MayForgetLocked, forgotten);
        ForgottenLocked(forgotten);
    }
}

void TBluezManager::OnCharacteristicProperties(const std::string& path, const TProperties& props,
                                               std::vector<std::function<void()>>& events) {
    auto bytes = Property<std::vector<uint8_t>>(props, "Value");
    if (!bytes) return;
    std::lock_guard lock(FLock);
    const auto it = FCharacteristicsByPath.find(path);
    if (it == FCharacteristicsByPath.end() || !it->second->NotifyOn) return;
    auto value = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
    auto& c = it->second;
    if (c->ReadsInFlight > 0) {
        c->Held.push_back(std::move(value));
        return;
    }
    events.push_back([d = c->Device().Shared(), c, value] { d->RaiseValue(c, value, GattSuccess); });
}

void TBluezManager::OnInterfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces,
                                        std::vector<std::function<void()>>& events) {
    std::vector<std::shared_ptr<TBluezDevice>> forgotten;  // released after the lock
    std::lock_guard lock(FLock);
    for (const auto& i : interfaces) {
        if (i == names::Adapter && path == FAdapterPath) {
            FAdapterPath.clear();
            if (FRun.Active) FRun.EndNow = true;
        } else if (i == names::Device) {
            const auto it = FDevicesByPath.find(path);
            if (it == FDevicesByPath.end()) continue;
            auto* d = it->second;
            SetConnectedLocked(*d, false, events);
            d->ServicesResolved = false;
            d->Path.clear();
            FDevicesByPath.erase(it);
            // A device that nothing holds goes with its object; a held one
            // stays, as its path may come back.
            FDevices.ForgetNow(d->IdentifierKey(), &MayForgetLocked, forgotten);
        } else if (i == names::GattCharacteristic) {
            FCharacteristicsByPath.erase(path);
        }
    }
    ForgottenLocked(forgotten);
}

}  // namespace pelorin::platform::bluez

namespace pelorin::platform {

std::unique_ptr<TBluetoothLEManager> CreatePlatformManager() {
    return std::make_unique<bluez::TBluezManager>();
}

}  // namespace pelorin::platform
