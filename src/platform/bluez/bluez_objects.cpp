// The back end's copy of BlueZ's objects: the adapter, BlueZ's presence and
// its GATT objects, read whole by GetManagedObjects and kept current by the
// signals since.
#include <algorithm>

#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_manager.h"
#include "platform/bluez/bluez_text.h"
#include "platform/bluez/bluez_timeouts.h"

namespace pelorin::platform::bluez {

namespace {

// The characteristics' values are left out: they change with every
// notification, and a service discovery starts without them.
void PutGattInterface(TInterfaces& into, const std::string& name, const TProperties& props) {
    auto& kept = into[name];
    for (const auto& [key, value] : props)
        if (!(name == names::GattCharacteristic && key == "Value")) kept[key] = value;
}

}  // namespace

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
        DeliverAll(events);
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

void TBluezManager::ApplyObjectsLocked(const std::vector<TObject>& objects) {
    FSynced = true;
    FGattObjects.clear();
    FGattRead.clear();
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
        if (!props || !IsChildPath(path, FAdapterPath)) continue;
        auto* d = DeviceForPathLocked(path, &*props);
        if (d == nullptr) continue;
        present.push_back(path);
        if (props->Name) d->Name = Utf8ToText(*props->Name);
        if (props->RSSI) d->RSSI = *props->RSSI;
        d->Heard = props->RSSI.has_value();
        // BlueZ signals the advertised fields again only when they change.
        d->Advertisement.Update(*props);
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

std::shared_ptr<const std::vector<TGattObject>> TBluezManager::GattObjectsUnderLocked(
    const std::string& device_path) {
    auto& read = FGattRead[device_path];
    if (read) return read;
    auto out = std::make_shared<std::vector<TGattObject>>();
    const std::string prefix = device_path + "/";
    for (auto it = FGattObjects.lower_bound(prefix);
         it != FGattObjects.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        ReadGattObjects(it->first, it->second, *out);
    read = out;
    return read;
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

void TBluezManager::RefreshLinkMtu(TBusSession& session, const std::string& device_path) {
    // BlueZ keeps a device's GATT objects when its link goes down and, when
    // one comes up again, signals no new MTU: the copy holds the last link's.
    // Every characteristic answers that of the open link.
    std::vector<std::string> characteristics;
    {
        TLock lock(BluezLock());
        const std::string prefix = device_path + "/";
        for (auto it = FGattObjects.lower_bound(prefix);
             it != FGattObjects.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            if (Interface(it->second, names::GattCharacteristic) != nullptr)
                characteristics.push_back(it->first);
    }
    if (characteristics.empty()) return;
    TValue mtu;
    try {
        session.CallAndWait(
            names::Service, characteristics.front(), dbus::names::Properties, "Get",
            [&](TWireWriter& w) { w.String(names::GattCharacteristic).String("MTU"); }, BluezTimeouts().Call,
            [&](const TMessage& reply) {
                auto r = reply.Read("v");
                mtu = ReadVariantValue(r);
            });
    } catch (const TCallError&) {
        return;  // a BlueZ before 5.62 has no such property
    } catch (const TWireError&) {
        return;
    }
    if (!std::holds_alternative<uint16_t>(mtu)) return;
    TLock lock(BluezLock());
    for (const auto& path : characteristics) {
        const auto it = FGattObjects.find(path);
        if (it != FGattObjects.end()) PutGattInterface(it->second, names::GattCharacteristic, {{"MTU", mtu}});
    }
}

void TBluezManager::ForgetGattObjectsLocked(const std::string& path) {
    FGattRead.clear();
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

void TBluezManager::OnBluezGoneLocked(std::vector<std::function<void()>>& events) {
    FOwner.clear();
    FScanning = false;
    FSynced = false;
    FGattObjects.clear();
    FGattRead.clear();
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

void TBluezManager::OnGattInterfacesAdded(const std::string& path, const TInterfaces& interfaces) {
    TLock lock(BluezLock());
    for (const auto& [name, props] : interfaces) {
        if (!IsGattInterface(name)) continue;
        PutGattInterface(FGattObjects[path], name, props);
        FGattRead.clear();
    }
}

void TBluezManager::OnGattProperties(const std::string& path, const std::string& interface,
                                     const TProperties& props) {
    TLock lock(BluezLock());
    const auto it = FGattObjects.find(path);
    if (it == FGattObjects.end() || it->second.count(interface) == 0) return;
    PutGattInterface(it->second, interface, props);
    // The link's MTU, a value and the notifying state are not read for a
    // snapshot: they change on every connect and with every value.
    for (const auto& [key, value] : props)
        if (key != "MTU" && key != "Value" && key != "Notifying") FGattRead.clear();
}

void TBluezManager::OnInterfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces,
                                        std::vector<std::function<void()>>& events) {
    TForgottenDevices<TBluezDevice> forgotten;  // released after the lock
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
            FGattRead.clear();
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
