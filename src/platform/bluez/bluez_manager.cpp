#include "platform/bluez/bluez_manager.h"

#include <algorithm>

#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_text.h"
#include "platform/bluez/bluez_timeouts.h"
#include "platform/service_filter.h"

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

bool IsChildOf(std::string_view path, std::string_view parent) {
    return !parent.empty() && path.size() > parent.size() + 1 &&
           path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

void PostAll(TBluezManager& m, std::vector<std::function<void()>>& events) {
    for (auto& e : events) m.Deliver(std::move(e));
    events.clear();
}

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
    {
        TLock lock(FSessionMutex);
        if (FSession && FSession->IsAlive()) return FSession;
        broken = std::move(FSession);
        try {
            session = std::make_shared<TBusSession>(
                MatchRules(), [this](const TMessage& msg) { OnSignal(msg); }, [this] { OnBusLost(); },
                [this] { FlushEvents(); });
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

void TBluezManager::Refresh(TBusSession& session) {
    const auto t = BluezTimeouts().Call;
    try {
        session.CallAndWait(
            names::BusName, names::BusPath, names::BusName, "GetNameOwner",
            [](TWireWriter& w) { w.String(names::Service); }, t,
            [this](const TMessage& reply) {
                std::string owner(reply.Read("s").String());
                TLock lock(BluezLock());
                FOwner = std::move(owner);
            });
    } catch (const TCallError& e) {
        std::vector<std::function<void()>> events;
        {
            TLock lock(BluezLock());
            if (!FOwner.empty()) OnBluezGoneLocked(events);
        }
        PostAll(*this, events);
        FStateChanged.notify_all();
        if (e.Name == "org.freedesktop.DBus.Error.NameHasNoOwner") return;
        throw EBluetoothError("the bus does not answer: " + e.Message);
    }
    try {
        session.CallAndWait(names::Service, "/", names::ObjectManager, "GetManagedObjects", {}, t,
                            [this](const TMessage& reply) {
                                const auto objects = ReadManagedObjects(reply);
                                TLock lock(BluezLock());
                                ApplyObjectsLocked(objects);
                            });
    } catch (const TCallError& e) {
        throw EBluetoothError("BlueZ does not list its objects: " + e.Message);
    }
    FStateChanged.notify_all();
}

static bool IsGattInterface(const std::string& name) {
    return name == names::GattService || name == names::GattCharacteristic || name == names::GattDescriptor;
}

// The characteristics' values are left out: they change with every
// notification, and a service discovery starts without them.
static void PutGattInterface(TInterfaces& into, const std::string& name, const TProperties& props) {
    auto& kept = into[name];
    for (const auto& [key, value] : props)
        if (!(name == names::GattCharacteristic && key == "Value")) kept[key] = value;
}

void TBluezManager::ApplyObjectsLocked(const std::vector<TObject>& objects) {
    FSynced = true;
    FGattObjects.clear();
    for (const auto& [path, interfaces] : objects)
        for (const auto& [name, props] : interfaces.Gatt) PutGattInterface(FGattObjects[path], name, props);
    FAdapterPath.clear();
    for (const auto& [path, interfaces] : objects) {
        if (interfaces.Adapter) {
            FAdapterPath = path;
            break;
        }
    }
    std::vector<std::string_view> present;  // sorted below
    present.reserve(objects.size());
    for (const auto& [path, interfaces] : objects) {
        const auto& props = interfaces.Device;
        if (!props || !IsChildOf(path, FAdapterPath)) continue;
        auto* d = DeviceForPathLocked(path, &*props);
        if (d == nullptr) continue;
        present.push_back(path);
        if (props->Name) d->Name = Utf8ToText(*props->Name);
        if (props->RSSI) d->RSSI = *props->RSSI;
        d->Heard = props->RSSI.has_value();
        d->Connected = props->Connected.value_or(false);
        d->ServicesResolved = props->ServicesResolved.value_or(false);
    }
    std::sort(present.begin(), present.end());
    for (auto it = FDevicesByPath.begin(); it != FDevicesByPath.end();) {
        if (!std::binary_search(present.begin(), present.end(), std::string_view(it->first))) {
            auto* d = it->second.Device;
            d->Path.clear();
            d->Connected = d->ServicesResolved = false;
            it = FDevicesByPath.erase(it);
        } else {
            ++it;
        }
    }
}

TBluezDevice* TBluezManager::DeviceForPathLocked(std::string_view path, const TDeviceProperties* props) {
    const auto now = std::chrono::steady_clock::now();
    if (auto it = FDevicesByPath.find(path); it != FDevicesByPath.end()) {
        *it->second.LastSeen = now;
        return it->second.Device;
    }
    std::optional<std::string> id;
    if (props != nullptr && props->Address) id = AddressToIdentifier(*props->Address);
    if (!id) id = PathToIdentifier(path);
    if (!id) return nullptr;  // no address that makes an identifier: not reported
    const auto key = Utf8ToText(*id);
    const auto& slot = FDevices.Sighted(key, now, [&] { return std::make_shared<TBluezDevice>(*this, *id); });
    if (!slot->Path.empty() && slot->Path != path) FDevicesByPath.erase(slot->Path);
    slot->Path = path;
    slot->Heard = false;
    FDevicesByPath.insert_or_assign(slot->Path, TPathEntry{slot.get(), FDevices.LastSeenOf(key)});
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

TManagedObjects TBluezManager::GattObjectsUnderLocked(const std::string& device_path) const {
    TManagedObjects out;
    const std::string prefix = device_path + "/";
    for (auto it = FGattObjects.lower_bound(prefix);
         it != FGattObjects.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        out.insert(*it);
    return out;
}

uint16_t TBluezManager::LinkMtuLocked(const std::string& device_path) const {
    // Every characteristic of a device carries the same MTU, that of the link
    // (BlueZ 5.62 and later; earlier ones have no such property).
    const std::string prefix = device_path + "/";
    for (auto it = FGattObjects.lower_bound(prefix);
         it != FGattObjects.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const auto* props = Interface(it->second, names::GattCharacteristic);
        if (props == nullptr) continue;
        // The ATT MTU is at least 23: anything less is not one.
        if (const auto mtu = Property<uint16_t>(*props, "MTU"); mtu && *mtu >= 23) return *mtu;
    }
    return 0;
}

void TBluezManager::ForgetGattObjectsLocked(const std::string& path) {
    FGattObjects.erase(path);
    const std::string prefix = path + "/";
    auto it = FGattObjects.lower_bound(prefix);
    while (it != FGattObjects.end() && it->first.compare(0, prefix.size(), prefix) == 0)
        it = FGattObjects.erase(it);
}

std::string TBluezManager::AdapterPathOrRaise() {
    auto session = Session();
    bool synced;
    {
        TLock lock(BluezLock());
        synced = FSynced;
    }
    // With a current copy of BlueZ's objects, a ping is enough: its answer
    // comes after every signal BlueZ sent before it, so the copy is as
    // current as BlueZ is once it is in.
    bool pinged = false;
    if (synced) {
        try {
            session->CallAndWait(names::Service, "/", "org.freedesktop.DBus.Peer", "Ping", {},
                                 BluezTimeouts().Call, {});
            TLock lock(BluezLock());
            pinged = FSynced;
        } catch (const TCallError&) {
            // BlueZ went away (or does not answer): the list is read afresh.
        }
    }
    if (!pinged) Refresh(*session);
    TLock lock(BluezLock());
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

void TBluezManager::PrepareScan(uint32_t /*timeout_ms*/) {
    AdapterPathOrRaise();
}

void TBluezManager::BeginScan(const std::shared_ptr<const TScanRun>& run) {
    // The run takes advertisements from before StartDiscovery answers. A run
    // of 0 ms ends at once: it hears nothing.
    if (run->TimeoutMs == 0) return;
    std::string adapter;
    std::vector<std::function<void()>> heard;
    {
        TLock lock(BluezLock());
        adapter = FAdapterPath;
        if (!FScanning) HeardLocked(*run, heard);
    }
    PostAll(*this, heard);
    try {
        StartScan(*Session(), adapter, run->FilterUUIDs);
    } catch (const TCallError& e) {
        throw EBluetoothError("the scan cannot be started: " + e.Message);
    }
    TLock lock(BluezLock());
    FScanning = true;
}

void TBluezManager::HeardLocked(const TScanRun& run, std::vector<std::function<void()>>& events) {
    // A device that BlueZ heard in a discovery already under way (another
    // program's) may not advertise anything new for a while: it counts as
    // seen when the run starts, before what BlueZ signals from then on.
    // BlueZ drops every RSSI when its discovery stops, so these are devices
    // heard in that discovery. BlueZ's filter reaches only what it signals:
    // the run's service filter is applied here.
    for (auto& [path, entry] : FDevicesByPath) {
        auto& d = *entry.Device;
        if (!d.Heard) continue;
        auto data = AdvertisementLocked(d);
        if (PassesServiceFilter(*data, run.FilterUUIDs))
            SightedLocked(d, run.Number, std::move(data), events);
    }
}

namespace {

// What the scan asks BlueZ for. RSSI makes BlueZ signal the RSSI of every
// advertisement: without an RSSI or Pathloss entry it signals an RSSI only
// when it moved by 8 dBm or more, so a device that stays where it is would
// seem to fall silent. -127 is the lowest RSSI BlueZ accepts, and its
// filter passes a device whose RSSI is at or above it, which every valid
// RSSI is: no weak device is dropped. (Pathloss would drop devices that
// advertise no TX power.) DuplicateData repeats manufacturer and service
// data at every advertisement.
void WriteScanFilter(TWireWriter& w, const std::vector<TBluetoothUUID>& uuids) {
    w.Array("{sv}", [&] {
        w.Entry([&] { w.String("DuplicateData").Variant("b", [&] { w.Bool(true); }); });
        w.Entry([&] { w.String("RSSI").Variant("n", [&] { w.Int16(-127); }); });
        w.Entry([&] { w.String("Transport").Variant("s", [&] { w.String("le"); }); });
        // A run's service filter: BlueZ reports only devices that advertise
        // one of these services.
        if (!uuids.empty()) {
            w.Entry([&] {
                w.String("UUIDs").Variant("as", [&] {
                    w.Array("s", [&] {
                        for (const auto& u : uuids) w.String(UUIDText(u));
                    });
                });
            });
        }
    });
}

}  // namespace

void TBluezManager::StartScan(TBusSession& session, const std::string& adapter,
                              const std::vector<TBluetoothUUID>& uuids) {
    const auto t = BluezTimeouts().Call;
    try {
        session.CallAndWait(names::Service, adapter, names::Adapter, "SetDiscoveryFilter",
                            [&](TWireWriter& w) { WriteScanFilter(w, uuids); }, t, {});
    } catch (const TCallError&) {
        // An older BlueZ without these filter keys still scans.
    }
    try {
        session.CallAndWait(names::Service, adapter, names::Adapter, "StartDiscovery", {}, t, {});
    } catch (const TCallError& e) {
        if (e.Name != "org.bluez.Error.InProgress") throw;  // already scanning for us
    }
}

void TBluezManager::EndScan() noexcept {
    std::string adapter;
    {
        TLock lock(BluezLock());
        FScanning = false;
        if (FOwner.empty() || FAdapterPath.empty()) return;  // BlueZ or the adapter went away
        if (FRediscovering > 0) return;  // a service discovery scans on; it stops the scan
        adapter = FAdapterPath;
    }
    const auto t = BluezTimeouts().Call;
    try {
        auto session = Session();
        try {
            session->CallAndWait(names::Service, adapter, names::Adapter, "StopDiscovery", {}, t, {});
        } catch (const TCallError&) {
            // Not scanning any more (or BlueZ went away): the run ends all the same.
        }
        // BlueZ keeps a client's filter for its next discovery: it goes with the run.
        session->CallAndWait(names::Service, adapter, names::Adapter, "SetDiscoveryFilter", WriteNoProperties,
                             t, {});
    } catch (...) {
    }
}

std::string TBluezManager::DevicePathLocked(const TText& identifier) const {
    if (FAdapterPath.empty() || identifier.size() != 12) return {};
    std::string path = FAdapterPath + "/dev_";
    for (size_t i = 0; i < identifier.size(); ++i) {
        if (i > 0 && i % 2 == 0) path.push_back('_');
        path.push_back(char(identifier[i]));
    }
    return path;
}

bool TBluezManager::Rediscover(const std::string& path) {
    auto session = Session();
    const auto t = BluezTimeouts();
    std::string adapter;
    {
        TLock lock(BluezLock());
        if (FDevicesByPath.count(path) > 0) return true;
        adapter = FAdapterPath;
        ++FRediscovering;
    }
    bool found = false;
    try {
        // Joins a scan of a run that is under way (BlueZ answers InProgress).
        StartScan(*session, adapter);
        TUniqueLock lock(BluezLock());
        const auto deadline = std::chrono::steady_clock::now() + t.Rediscover;
        while (FDevicesByPath.count(path) == 0 && !FOwner.empty()) {
            if (!lock.WaitUntil(FStateChanged, deadline)) break;
        }
        found = FDevicesByPath.count(path) > 0;
    } catch (const TCallError&) {
        // The scan could not start: the device stays unreachable.
    }
    bool stop;
    {
        TLock lock(BluezLock());
        stop = --FRediscovering == 0 && !ActiveRun();
    }
    if (stop) EndScan();
    return found;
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
    // BlueZ is looked at afresh when the threads start again.
    TLock lock(BluezLock());
    FOwner.clear();
    FSynced = false;
}

bool TBluezManager::BackEndThreadsRunning() const {
    TLock lock(FSessionMutex);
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

void TBluezManager::OnSignal(const TMessage& msg) {
    // The loop thread's, kept from signal to signal (PostAll empties it).
    thread_local std::vector<std::function<void()>> events;
    const std::string_view interface = msg.Interface;
    const std::string_view member = msg.Member;
    const std::string_view signal_path = msg.Path;
    try {
        if (interface == names::Properties && member == "PropertiesChanged") {
            auto r = msg.Read("sa{sv}as");
            const std::string_view changed_interface = r.String();
            if (changed_interface == names::Device) {
                TDeviceProperties changed;
                ReadDeviceProperties(r, changed);
                ReadInvalidatedDeviceProperties(r, changed);
                OnDeviceProperties(signal_path, changed, false, events);
            } else if (changed_interface == names::GattCharacteristic) {
                // A notified value changes Value alone: read in place.
                auto value_reader = r;
                if (const auto value = ReadValueOnlyChange(value_reader)) {
                    OnCharacteristicValue(signal_path, *value, events);
                } else {
                    const TProperties changed = ReadProperties(r);
                    const std::string path(signal_path);
                    if (changed.size() > 1 || changed.count("Value") == 0)
                        OnGattProperties(path, std::string(changed_interface), changed);
                    OnCharacteristicProperties(path, changed, events);
                }
            } else if (IsGattInterface(std::string(changed_interface))) {
                const TProperties changed = ReadProperties(r);
                OnGattProperties(std::string(signal_path), std::string(changed_interface), changed);
            }
        } else if (interface == names::ObjectManager && member == "InterfacesAdded") {
            auto r = msg.Read("oa{sa{sv}}");
            const std::string path(r.String());
            TObjectInterfaces interfaces;
            ReadObjectInterfaces(r, interfaces);
            if (interfaces.Adapter) {
                TLock lock(BluezLock());
                if (FAdapterPath.empty()) FAdapterPath = path;
            }
            OnGattInterfacesAdded(path, interfaces.Gatt);
            if (interfaces.Device) OnDeviceProperties(path, *interfaces.Device, true, events);
        } else if (interface == names::ObjectManager && member == "InterfacesRemoved") {
            auto r = msg.Read("oas");
            const std::string path(r.String());
            const auto removed = ReadStrings(r);
            OnInterfacesRemoved(path, removed, events);
        } else if (interface == names::BusName && member == "NameOwnerChanged") {
            auto r = msg.Read("sss");
            const std::string name(r.String());
            r.String();
            const std::string new_owner(r.String());
            if (name == names::Service) {
                TLock lock(BluezLock());
                if (new_owner.empty()) {
                    OnBluezGoneLocked(events);
                } else {
                    // A new BlueZ: its objects are read at the next start.
                    if (!FOwner.empty()) OnBluezGoneLocked(events);
                    FOwner = new_owner;
                    FSynced = false;
                }
            }
        }
    } catch (...) {
        // A signal of an unexpected shape changes nothing.
    }
    FStateChanged.notify_all();
    PostAll(*this, events);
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

void TBluezManager::OnBusLost() {
    std::vector<std::function<void()>> events;
    {
        TLock lock(BluezLock());
        OnBluezGoneLocked(events);
    }
    FStateChanged.notify_all();
    PostAll(*this, events);
}

void TBluezManager::OnBluezGoneLocked(std::vector<std::function<void()>>& events) {
    FOwner.clear();
    FScanning = false;
    FSynced = false;
    FGattObjects.clear();
    FAdapterPath.clear();
    for (auto& [path, entry] : FDevicesByPath) {
        auto* device = entry.Device;
        SetConnectedLocked(*device, false, events);
        device->ServicesResolved = false;
        device->Path.clear();
    }
    FDevicesByPath.clear();
    FCharacteristicsByPath.clear();
    if (auto run = ActiveRun()) EndRunSoon(run->Number);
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

void TBluezManager::OnDeviceProperties(std::string_view path, const TDeviceProperties& props, bool added,
                                       std::vector<std::function<void()>>& events) {
    std::vector<std::shared_ptr<TBluezDevice>> forgotten;  // released after the lock
    TLock lock(BluezLock());
    if (!FAdapterPath.empty() && !IsChildOf(path, FAdapterPath)) return;  // another adapter's
    auto* d = DeviceForPathLocked(path, added ? &props : nullptr);
    if (d == nullptr) return;
    if (props.Name) d->Name = Utf8ToText(*props.Name);
    if (props.Connected) SetConnectedLocked(*d, *props.Connected, events);
    if (props.ServicesResolved) d->ServicesResolved = *props.ServicesResolved;
    // A sighting: an advertisement's RSSI (the filter has BlueZ signal every
    // one), or its manufacturer or service data (repeated at every
    // advertisement), with the last RSSI.
    if (props.RSSI) {
        d->RSSI = *props.RSSI;
        d->Heard = true;
    } else if (props.RSSIInvalidated) {
        d->Heard = false;
    }
    d->Advertisement.Update(props);
    if (props.RSSI || props.ManufacturerData || props.ServiceData) {
        if (auto run = ActiveRun()) SightedLocked(*d, run->Number, nullptr, events);
        // Advertisements pace the forgetting of devices that BlueZ dropped.
        FDevices.SweepIfDue(std::chrono::steady_clock::now(), &MayForgetLocked, forgotten);
        ForgottenLocked(forgotten);
    }
}

std::shared_ptr<TScanResponse> TBluezManager::AdvertisementLocked(const TBluezDevice& d) {
    // BlueZ merges an advertisement and its scan response: the data is
    // reported as one advertisement without a scan response.
    auto data = std::make_shared<TScanResponse>();
    auto bytes = d.Advertisement.Encode();
    data->ScanResponseAt = bytes.size();
    data->Data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    if (d.Advertisement.TxPower) data->TxPower = *d.Advertisement.TxPower;
    data->Connectable = true;  // BlueZ does not tell; it lists devices it may connect to
    return data;
}

void TBluezManager::SightedLocked(TBluezDevice& d, uint64_t run, std::shared_ptr<const TScanResponse> data,
                                  std::vector<std::function<void()>>& events) {
    if (!ListInRun(run, d)) return;
    if (!data) data = AdvertisementLocked(d);
    events.push_back([this, held = d.Shared(), value = d.RSSI, run, data = std::move(data)] {
        RaiseAdvertisement(run, *held, value, data.get());
    });
}

void TBluezManager::OnCharacteristicProperties(const std::string& path, const TProperties& props,
                                               std::vector<std::function<void()>>& events) {
    const auto bytes = Property<std::vector<uint8_t>>(props, "Value");
    if (bytes) OnCharacteristicValue(path, TBytesView{bytes->data(), bytes->size()}, events);
}

void TBluezManager::OnCharacteristicValue(std::string_view path, TBytesView bytes,
                                          std::vector<std::function<void()>>& events) {
    TLock lock(BluezLock());
    const auto it = FCharacteristicsByPath.find(path);
    if (it == FCharacteristicsByPath.end() || !it->second->NotifyOn) return;
    auto value = std::make_shared<const std::vector<uint8_t>>(bytes.Data, bytes.Data + bytes.Size);
    auto& c = it->second;
    if (c->ReadsInFlight > 0) {
        c->Held.push_back(std::move(value));
        return;
    }
    events.push_back([d = c->Device().Shared(), c, value] { d->RaiseValue(c, value, GattSuccess); });
}

void TBluezManager::OnGattInterfacesAdded(const std::string& path, const TInterfaces& interfaces) {
    TLock lock(BluezLock());
    for (const auto& [name, props] : interfaces)
        if (IsGattInterface(name)) PutGattInterface(FGattObjects[path], name, props);
}

void TBluezManager::OnGattProperties(const std::string& path, const std::string& interface,
                                     const TProperties& props) {
    TLock lock(BluezLock());
    const auto it = FGattObjects.find(path);
    if (it == FGattObjects.end() || it->second.count(interface) == 0) return;
    PutGattInterface(it->second, interface, props);
}

void TBluezManager::OnInterfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces,
                                        std::vector<std::function<void()>>& events) {
    std::vector<std::shared_ptr<TBluezDevice>> forgotten;  // released after the lock
    TLock lock(BluezLock());
    for (const auto& i : interfaces) {
        if (i == names::Adapter || i == names::Device) {
            // BlueZ removes the objects under them too.
            ForgetGattObjectsLocked(path);
        } else if (IsGattInterface(i)) {
            const auto it = FGattObjects.find(path);
            if (it != FGattObjects.end()) {
                it->second.erase(i);
                if (it->second.empty()) FGattObjects.erase(it);
            }
        }
        if (i == names::Adapter && path == FAdapterPath) {
            FAdapterPath.clear();
            if (auto run = ActiveRun()) EndRunSoon(run->Number);
        } else if (i == names::Device) {
            const auto it = FDevicesByPath.find(path);
            if (it == FDevicesByPath.end()) continue;
            auto* d = it->second.Device;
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
