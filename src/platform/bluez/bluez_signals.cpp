// BlueZ's signals decoded, on the bus loop thread: each goes to the part of
// the manager it changes (the copy of BlueZ's objects, the devices, the
// characteristics' notified values).
#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_manager.h"

namespace pelorin::platform::bluez {

// Sorts a signal by interface and member, and reads its body with the signature that member
// carries. The handlers change state and append callbacks to events instead of running them, so
// that DeliverAll can run them at the end, when the locks taken here have been released. A signal
// that matches no branch changes nothing.
void TBluezManager::OnSignal(const TMessage& msg) {
    // The loop thread's, kept from signal to signal (DeliverAll empties it).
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
                // Tried on a copy of the reader: when this gives nothing, r still stands at the
                // property dictionary, and ReadProperties can read it from the start.
                if (const auto value = ReadValueOnlyChange(value_reader)) {
                    OnCharacteristicValue(signal_path, *value, events);
                } else {
                    const TProperties changed = ReadProperties(r);
                    const std::string path(signal_path);
                    // The GATT copy is passed over just when Value is the sole change. {Value}
                    // skips it, {Value, Notifying} has two entries and goes to both handlers, and
                    // {Notifying} goes in because it has no Value.
                    if (changed.size() > 1 || changed.count("Value") == 0)
                        OnGattProperties(path, std::string(changed_interface), changed);
                    OnCharacteristicProperties(path, changed, events);
                }
            } else if (IsGattInterface(changed_interface)) {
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
                // The first adapter announced is kept; a later one does not replace a path already
                // set. The lock ends with this block, before the GATT and device handlers run.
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
            // The old owner, read only to move the reader on to the third string.
            r.String();
            const std::string new_owner(r.String());
            if (name == names::Service) {
                TLock lock(BluezLock());
                // An empty new owner means that the name is no longer held. If it passes straight
                // from ":1.5" to ":1.9", no empty owner comes in between, so the other branch
                // first clears what belonged to the old one.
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
    // Reached after an exception too, so events collected before it are delivered now and not left
    // in the thread's vector for the next signal. Waiters are woken whatever the signal was, and
    // must check their own condition again.
    FStateChanged.notify_all();
    DeliverAll(events);
}

void TBluezManager::OnBusLost() {
    std::vector<std::function<void()>> events;
    {
        TLock lock(BluezLock());
        OnBluezGoneLocked(events);
    }
    FStateChanged.notify_all();
    DeliverAll(events);
}

// Does nothing when props holds no Value. The view points into the local bytes, which is enough
// because OnCharacteristicValue copies them before it returns.
void TBluezManager::OnCharacteristicProperties(const std::string& path, const TProperties& props,
                                               std::vector<std::function<void()>>& events) {
    const auto bytes = Property<std::vector<uint8_t>>(props, "Value");
    if (bytes) OnCharacteristicValue(path, TBytesView{bytes->data(), bytes->size()}, events);
}

void TBluezManager::OnCharacteristicValue(std::string_view path, TBytesView bytes,
                                          std::vector<std::function<void()>>& events) {
    TLock lock(BluezLock());
    const auto it = FCharacteristicsByPath.find(path);
    // Values for an unknown path, or for a characteristic whose notifications are not on, are
    // dropped here.
    if (it == FCharacteristicsByPath.end() || !it->second->NotifyOn) return;
    // Copied because the view may point into the message or a caller's local, while the event runs
    // later.
    auto value = std::make_shared<const std::vector<uint8_t>>(bytes.Data, bytes.Data + bytes.Size);
    auto& c = it->second;
    // While a read is in flight the value joins Held, in order of arrival, and no event is raised
    // for it here.
    if (c->ReadsInFlight > 0) {
        c->Held.push_back(std::move(value));
        return;
    }
    // The capture copies the map's pointer, not the reference c, so the event does not depend on
    // the entry still being in FCharacteristicsByPath when it runs.
    events.push_back([d = c->Device().Shared(), c, value] { d->RaiseValue(c, value, GattSuccess); });
}

}  // namespace pelorin::platform::bluez
