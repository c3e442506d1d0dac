// The device cache: a device object for each identifier BlueZ shows (by
// identifier and by object path), what BlueZ's signals tell of them, and the
// forgetting of those that nothing holds.
#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_manager.h"
#include "platform/bluez/bluez_text.h"

namespace pelorin::platform::bluez {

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

std::string TBluezManager::DevicePathLocked(const TText& identifier) const {
    if (FAdapterPath.empty() || identifier.size() != 12) return {};
    std::string path = FAdapterPath + "/dev_";
    for (size_t i = 0; i < identifier.size(); ++i) {
        if (i > 0 && i % 2 == 0) path.push_back('_');
        path.push_back(char(identifier[i]));
    }
    return path;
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
    TForgottenDevices<TBluezDevice> forgotten;  // released after the lock
    TLock lock(BluezLock());
    if (!FAdapterPath.empty() && !IsChildPath(path, FAdapterPath)) return;  // another adapter's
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

}  // namespace pelorin::platform::bluez
