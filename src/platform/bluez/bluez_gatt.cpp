/*
 * Turns BlueZ's GATT objects, as read from D-Bus properties, into a linked tree of services,
 * characteristics and descriptors. ReadGattObjects first flattens interfaces into TGattObject
 * records, and BuildSnapshot then sorts these, groups them by owner path and constructs the tree
 * inside one TGattSnapshot. The tree's own links are plain references and pointers; what callers
 * receive are shared pointers that count the whole snapshot, so holding one object keeps its
 * relatives alive. Membership is fixed once the snapshot is built, while values are swapped under
 * a lock of each object.
 */
#include "platform/bluez/bluez_gatt.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_text.h"
#include "platform/uuid_names.h"

namespace pelorin::platform::bluez {

// Ors together the bit of each known flag; a string that is not in the table adds nothing. For
// example, "read" with "reliable-write" gives Read and ExtendedProps, and repeating a flag changes
// nothing.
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

namespace {

// The value of an object nothing was read from or written to yet: one for
// all, as values are never changed in place.
const TBytes& EmptyValue() {
    static const TBytes empty = std::make_shared<const std::vector<uint8_t>>();
    return empty;
}

}  // namespace

// A null value is replaced by the shared empty one, so FValue is never null. The service is kept
// by reference and must stay at its address for the life of this object.
TBluezCharacteristic::TBluezCharacteristic(TBluezService& service, std::string path, TBluetoothUUID uuid,
                                           TBluetoothPropertyFlags properties, bool has_config, TBytes value)
    : FService(service),
      FPath(std::move(path)),
      FUUID(uuid),
      FName(StandardUUIDName(uuid)),
      FProperties(properties),
      FHasConfig(has_config),
      FValue(value ? std::move(value) : EmptyValue()) {}

TBluetoothGattService& TBluezCharacteristic::GetService() const {
    return FService;
}

// The snapshot refers to its device by plain reference, so holding a characteristic does not by
// itself keep the device alive.
TBluezDevice& TBluezCharacteristic::Device() const {
    return FService.Snapshot().Device;
}

// The aliasing constructor pairs the snapshot's reference count with this object's address. It
// needs a snapshot already owned by a shared_ptr; otherwise shared_from_this throws.
std::shared_ptr<TBluezCharacteristic> TBluezCharacteristic::Shared() {
    return std::shared_ptr<TBluezCharacteristic>(FService.Snapshot().shared_from_this(), this);
}

TBytes TBluezCharacteristic::GetValue() const {
    // The lock covers only the copy of the pointer. The bytes behind it are const, so a caller
    // goes on reading its copy while SetValue puts another in place.
    TLock lock(FValueMutex);
    return FValue;
}

void TBluezCharacteristic::SetValue(TBytes value) {
    if (!value) value = EmptyValue();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

std::shared_ptr<const TBluetoothGattDescriptorList> TBluezCharacteristic::Descriptors() {
    // BlueZ lists the descriptors with the characteristics: the discovery
    // that made this characteristic already has them.
    TLock lock(FListMutex);
    // While some caller still holds the last list, the same one is returned; after that it is
    // built anew. The reference is weak because each entry holds the snapshot, which holds this
    // object: a strong one would be a cycle that never frees.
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
      FValue(EmptyValue()) {}

std::shared_ptr<TBluezDescriptor> TBluezDescriptor::Shared() {
    // The downcast holds because FCharacteristic is a TBluezCharacteristic, whose GetService
    // returns the TBluezService it was built with.
    auto& snapshot = static_cast<TBluezService&>(FCharacteristic.GetService()).Snapshot();
    return std::shared_ptr<TBluezDescriptor>(snapshot.shared_from_this(), this);
}

TBytes TBluezDescriptor::GetValue() const {
    TLock lock(FValueMutex);
    return FValue;
}

void TBluezDescriptor::SetValue(TBytes value) {
    if (!value) value = EmptyValue();
    TLock lock(FValueMutex);
    FValue = std::move(value);
}

TBluezService::TBluezService(TGattSnapshot& snapshot, TBluetoothUUID uuid)
    : FSnapshot(snapshot), FUUID(uuid), FName(StandardUUIDName(uuid)) {}

// Works as TBluezCharacteristic::Descriptors does: one list is shared while anyone holds it, and
// the weak FList avoids a cycle through the snapshot.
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

// Makes a new list on each call and keeps no reference to it, since a stored one would hold the
// snapshot itself.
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

// Null means either that the property is absent or that it holds another type than T, so callers
// treat both alike.
template <class T>
const T* PropertyIn(const TProperties& props, const std::string& name) {
    const auto it = props.find(name);
    return it == props.end() ? nullptr : std::get_if<T>(&it->second);
}

// "/a/b" gives "/a"; "/a" and a path without a slash give an empty view. The result points into
// the argument's characters.
std::string_view Parent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The view points into `o`, or into its path, so it is valid only while that object stays
// unchanged.
std::string_view OwnerOf(const TGattObject& o) {
    return o.Owner.empty() ? Parent(o.Path) : std::string_view(o.Owner);
}

// Handle order: by the handle in the path, then by the path itself.
struct THandleOrder {
    std::optional<uint32_t> Handle;
    const TGattObject* Object;
    // Objects with a handle come before those without. Equal handles, or two missing ones, fall
    // through to the path, which keeps the order strict as std::sort requires.
    bool operator<(const THandleOrder& o) const {
        if (Handle && o.Handle && *Handle != *o.Handle) return *Handle < *o.Handle;
        if (Handle.has_value() != o.Handle.has_value()) return Handle.has_value();
        return Object->Path < o.Object->Path;
    }
};

}  // namespace

void ReadGattObjects(const std::string& path, const TInterfaces& interfaces, std::vector<TGattObject>& out) {
    using TKind = TGattObject::TKind;
    const std::pair<const std::string*, TKind> kinds[] = {{&names::GattService, TKind::Service},
                                                          {&names::GattCharacteristic, TKind::Characteristic},
                                                          {&names::GattDescriptor, TKind::Descriptor}};
    for (const auto& [name, kind] : kinds) {
        const auto* props = Interface(interfaces, *name);
        if (props == nullptr) continue;
        const auto* text = PropertyIn<std::string>(*props, "UUID");
        const auto uuid = text ? ParseUUID(*text) : std::nullopt;
        // An object without a readable UUID is skipped, and BuildSnapshot then leaves out whatever
        // names it as owner.
        if (!uuid) continue;
        TGattObject o{kind, path, {}, *uuid, 0};
        const TObjectPath* owner = nullptr;
        if (kind == TKind::Characteristic) {
            owner = PropertyIn<TObjectPath>(*props, "Service");
            if (const auto* flags = PropertyIn<std::vector<std::string>>(*props, "Flags"))
                o.Properties = FlagsToProperties(*flags);
        } else if (kind == TKind::Descriptor) {
            owner = PropertyIn<TObjectPath>(*props, "Characteristic");
        }
        // Owner is stored only when it differs from the path's parent, which OwnerOf works out
        // again. For "/d/s1/c2", a Service of "/d/s1" stores nothing, while "/d/s9" is kept.
        if (owner && owner->Path != Parent(path)) o.Owner = owner->Path;
        out.push_back(std::move(o));
    }
}

std::shared_ptr<TGattSnapshot> BuildSnapshot(TBluezDevice& device, const std::vector<TGattObject>& objects) {
    using TKind = TGattObject::TKind;
    std::vector<THandleOrder> order;
    order.reserve(objects.size());
    for (const auto& o : objects) order.push_back({PathHandle(o.Path), &o});
    // Sorting once here is enough: the loops below append in this order, so services and each
    // member list inherit it.
    std::sort(order.begin(), order.end());

    // Each object's members, in handle order, by the owner's path.
    std::unordered_map<std::string_view, std::vector<const TGattObject*>> members;
    // The keys are views and the entries pointers into `objects`, which must stay unchanged until
    // the function returns.
    members.reserve(objects.size());
    std::vector<const TGattObject*> services;
    for (const auto& [handle, o] : order) {
        if (o->Kind == TKind::Service)
            services.push_back(o);
        else
            members[OwnerOf(*o)].push_back(o);
    }
    const auto members_of = [&](const TGattObject& o) -> const std::vector<const TGattObject*>& {
        // Static, so that the reference returned for an object without members outlives the call.
        static const std::vector<const TGattObject*> none;
        const auto it = members.find(o.Path);
        return it == members.end() ? none : it->second;
    };

    auto snapshot = std::make_shared<TGattSnapshot>(device);
    for (const auto* s : services) {
        // Appending to a deque does not move its elements, so the references and Members pointers
        // taken here stay valid as more are added.
        auto& service = snapshot->Services.emplace_back(*snapshot, s->UUID);
        service.Members.reserve(members_of(*s).size());
        for (const auto* c : members_of(*s)) {
            // A descriptor that names a service as its owner is passed over here.
            if (c->Kind != TKind::Characteristic) continue;
            const auto& own = members_of(*c);
            // Worked out before the characteristic is constructed, because FHasConfig is const and
            // its descriptors are attached only afterwards.
            const bool has_config = std::any_of(own.begin(), own.end(), [](const TGattObject* d) {
                return d->Kind == TKind::Descriptor && d->UUID == ConfigDescriptorUUID;
            });
            // The values start empty: BlueZ's cached Value may come from
            // another client's read long ago.
            auto& ch = snapshot->Characteristics.emplace_back(service, c->Path, c->UUID, c->Properties,
                                                              has_config, nullptr);
            service.Members.push_back(&ch);
            for (const auto* d : own)
                if (d->Kind == TKind::Descriptor)
                    ch.Members.push_back(&snapshot->Descriptors.emplace_back(ch, d->Path, d->UUID));
        }
    }
    return snapshot;
}

}  // namespace pelorin::platform::bluez
