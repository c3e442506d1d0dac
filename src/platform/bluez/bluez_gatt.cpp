#include "platform/bluez/bluez_gatt.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_text.h"
#include "platform/uuid_names.h"

namespace pelorin::platform::bluez {

TBluetoothPropertyFlags FlagsToProperties(const std::vector<std::string>& flags) {
    static const std::map<std::string, TBluetoothProperty> table = {
        {"broadcast", TBluetoothProperty::Broadcast},
        {"read", TBluetoothProperty::Read},
        {"write-without-response", TBluetoothProperty::WriteNoResponse},
        {"write", TBluetoothProperty::Write},
        {"notify", TBluetoothProperty::Notify},
        {"indicate", TBluetoothProperty::Indicate},
        {"authenticated-signed-writes", TBluetoothProperty::SignedWrite},
        {"extended-properties", TBluetoothProperty::ExtendedProps},
        // Members of the extended properties: the characteristic has them.
        {"reliable-write", TBluetoothProperty::ExtendedProps},
        {"writable-auxiliaries", TBluetoothProperty::ExtendedProps},
    };
    TBluetoothPropertyFlags set = 0;
    for (const auto& f : flags) {
        const auto it = table.find(f);
        if (it != table.end()) set |= PropertyBit(it->second);
    }
    return set;
}

TBluezCharacteristic::TBluezCharacteristic(TBluezService& service, std::string path, TBluetoothUUID uuid,
                                           TBluetoothPropertyFlags properties, bool has_config, TBytes value)
    : FService(service),
      FPath(std::move(path)),
      FUUID(uuid),
      FName(StandardUUIDName(uuid)),
      FProperties(properties),
      FHasConfig(has_config),
      FValue(value ? std::move(value) : std::make_shared<const std::vector<uint8_t>>()) {}

TBluetoothGattService& TBluezCharacteristic::GetService() const {
    return FService;
}

TBluezDevice& TBluezCharacteristic::Device() const {
    return FService.Snapshot().Device;
}

std::shared_ptr<TBluezCharacteristic> TBluezCharacteristic::Shared() {
    return std::shared_ptr<TBluezCharacteristic>(FService.Snapshot().shared_from_this(), this);
}

TBytes TBluezCharacteristic::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

void TBluezCharacteristic::SetValue(TBytes value) {
    if (!value) value = std::make_shared<const std::vector<uint8_t>>();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

std::shared_ptr<const TBluetoothGattDescriptorList> TBluezCharacteristic::Descriptors() {
    // BlueZ lists the descriptors with the characteristics: the discovery
    // that made this characteristic already has them.
    TLock lock(FListMutex);
    if (auto list = FList.lock()) return list;
    const auto block = FService.Snapshot().shared_from_this();
    auto list = std::make_shared<TBluetoothGattDescriptorList>();
    list->reserve(Members.size());
    for (auto* d : Members) list->push_back(std::shared_ptr<TBluetoothGattDescriptor>(block, d));
    FList = list;
    return list;
}

TBluezDescriptor::TBluezDescriptor(TBluezCharacteristic& characteristic, std::string path,
                                   TBluetoothUUID uuid)
    : FCharacteristic(characteristic),
      FPath(std::move(path)),
      FUUID(uuid),
      FName(StandardUUIDName(uuid)),
      FValue(std::make_shared<const std::vector<uint8_t>>()) {}

std::shared_ptr<TBluezDescriptor> TBluezDescriptor::Shared() {
    auto& snapshot = static_cast<TBluezService&>(FCharacteristic.GetService()).Snapshot();
    return std::shared_ptr<TBluezDescriptor>(snapshot.shared_from_this(), this);
}

TBytes TBluezDescriptor::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

void TBluezDescriptor::SetValue(TBytes value) {
    if (!value) value = std::make_shared<const std::vector<uint8_t>>();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

TBluezService::TBluezService(TGattSnapshot& snapshot, TBluetoothUUID uuid)
    : FSnapshot(snapshot), FUUID(uuid), FName(StandardUUIDName(uuid)) {}

std::shared_ptr<const TBluetoothGattCharacteristicList> TBluezService::Characteristics() {
    TLock lock(FListMutex);
    if (auto list = FList.lock()) return list;
    const auto block = FSnapshot.shared_from_this();
    auto list = std::make_shared<TBluetoothGattCharacteristicList>();
    list->reserve(Members.size());
    for (auto* c : Members) list->push_back(std::shared_ptr<TBluetoothGattCharacteristic>(block, c));
    FList = list;
    return list;
}

std::shared_ptr<const TBluetoothGattServiceList> TGattSnapshot::ServiceList() {
    const auto block = shared_from_this();
    auto list = std::make_shared<TBluetoothGattServiceList>();
    for (auto& s : Services) list->push_back(std::shared_ptr<TBluetoothGattService>(block, &s));
    return list;
}

std::vector<std::shared_ptr<TBluezCharacteristic>> TGattSnapshot::AllCharacteristics() {
    const auto block = shared_from_this();
    std::vector<std::shared_ptr<TBluezCharacteristic>> out;
    for (auto& c : Characteristics) out.push_back(std::shared_ptr<TBluezCharacteristic>(block, &c));
    return out;
}

namespace {

bool IsChildOf(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() + 1 && path.compare(0, parent.size(), parent) == 0 &&
           path[parent.size()] == '/';
}

// Handle order: by the handle in the path, then by the path itself.
bool HandleLess(const std::string& a, const std::string& b) {
    const auto ha = PathHandle(a), hb = PathHandle(b);
    if (ha && hb && *ha != *hb) return *ha < *hb;
    if (ha.has_value() != hb.has_value()) return ha.has_value();
    return a < b;
}

struct TFound {
    std::string Path;
    const TProperties* Props;
};

void SortByHandle(std::vector<TFound>& v) {
    std::sort(v.begin(), v.end(),
              [](const TFound& a, const TFound& b) { return HandleLess(a.Path, b.Path); });
}

// The object that `props` names under `key` (an object path), or else the
// parent in the path.
bool BelongsTo(const TFound& child, const std::string& key, const std::string& parent) {
    if (auto owner = Property<TObjectPath>(*child.Props, key)) return owner->Path == parent;
    return IsChildOf(child.Path, parent);
}

}  // namespace

std::shared_ptr<TGattSnapshot> BuildSnapshot(TBluezDevice& device, const std::string& device_path,
                                             const TManagedObjects& objects) {
    std::vector<TFound> services, characteristics, descriptors;
    for (const auto& [path, interfaces] : objects) {
        if (!IsChildOf(path, device_path)) continue;
        if (const auto* p = Interface(interfaces, names::GattService)) services.push_back({path, p});
        if (const auto* p = Interface(interfaces, names::GattCharacteristic))
            characteristics.push_back({path, p});
        if (const auto* p = Interface(interfaces, names::GattDescriptor)) descriptors.push_back({path, p});
    }
    SortByHandle(services);
    SortByHandle(characteristics);
    SortByHandle(descriptors);

    auto snapshot = std::make_shared<TGattSnapshot>(device);
    for (const auto& s : services) {
        const auto text = Property<std::string>(*s.Props, "UUID");
        const auto uuid = text ? ParseUUID(*text) : std::nullopt;
        if (!uuid) continue;
        auto& service = snapshot->Services.emplace_back(*snapshot, *uuid);
        for (const auto& c : characteristics) {
            if (!BelongsTo(c, "Service", s.Path)) continue;
            const auto ctext = Property<std::string>(*c.Props, "UUID");
            const auto cuuid = ctext ? ParseUUID(*ctext) : std::nullopt;
            if (!cuuid) continue;
            const auto flags = Property<std::vector<std::string>>(*c.Props, "Flags");
            std::vector<std::pair<const TFound*, TBluetoothUUID>> own;
            bool has_config = false;
            for (const auto& d : descriptors) {
                if (!BelongsTo(d, "Characteristic", c.Path)) continue;
                const auto dtext = Property<std::string>(*d.Props, "UUID");
                const auto duuid = dtext ? ParseUUID(*dtext) : std::nullopt;
                if (!duuid) continue;
                own.emplace_back(&d, *duuid);
                if (*duuid == ConfigDescriptorUUID) has_config = true;
            }
            // The values start empty: BlueZ's cached Value may come from
            // another client's read long ago.
            auto& ch = snapshot->Characteristics.emplace_back(
                service, c.Path, *cuuid, FlagsToProperties(flags.value_or(std::vector<std::string>{})),
                has_config, nullptr);
            service.Members.push_back(&ch);
            for (const auto& [d, duuid] : own)
                ch.Members.push_back(&snapshot->Descriptors.emplace_back(ch, d->Path, duuid));
        }
    }
    return snapshot;
}

}  // namespace pelorin::platform::bluez
