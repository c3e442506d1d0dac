/*
 * Walks a D-Bus message once, front to back, and copies out what the back end keeps.
 * ReadManagedObjects reads each object's path and hands its interfaces to ReadObjectInterfaces,
 * which passes a Device1 property set to ReadDeviceProperties. The readers share one position in
 * the message, so a value that is not wanted must still be skipped in full before the next can be
 * read. ReadValueOnlyChange alone copies nothing and may stop midway.
 */
#include "platform/bluez/bluez_read.h"

namespace pelorin::platform::bluez {

namespace {

// A variant of `signature` read by `read`; absent for another type.
template <class T, class TRead>
void VariantValue(TWireReader& r, std::string_view signature, std::optional<T>& into, TRead read) {
    // BeginVariant gives the type the sender put in and leaves the reader at the value. An RSSI of
    // -60 sent as "n" is stored; sent as "i" it is stepped over and the field stays as it was.
    const auto held = r.BeginVariant();
    if (held != signature) {
        r.Skip(held);
        return;
    }
    into = read();
}

std::vector<uint8_t> CopyBytes(TWireReader& r) {
    const auto bytes = r.Bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A dictionary of byte arrays (a{qv} or a{sv}, each value an ay) inside the
// variant at the position; entries whose value is not a byte array are left
// out.
template <class TKey, class TReadKey>
void ByteDictionary(TWireReader& r, std::string_view signature,
                    std::optional<std::map<TKey, std::vector<uint8_t>>>& into, TReadKey read_key) {
    const auto held = r.BeginVariant();
    if (held != signature) {
        r.Skip(held);
        return;
    }
    // Set before any entry is read, so an empty dictionary, or one with no byte arrays, reads as
    // present but empty, not as absent.
    auto& dict = into.emplace();
    const size_t end = r.BeginArray('{');
    while (r.More(end)) {
        r.BeginStruct();
        TKey key = read_key();
        const auto value = r.BeginVariant();
        if (value == "ay") {
            // A key that comes twice keeps its last byte array.
            dict[std::move(key)] = CopyBytes(r);
        } else {
            r.Skip(value);
        }
    }
    r.EndArray(end);
}

}  // namespace

void ReadDeviceProperties(TWireReader& r, TDeviceProperties& into) {
    const size_t end = r.BeginArray('{');
    while (r.More(end)) {
        // A dictionary entry is laid out like a struct, aligned to 8 bytes, so this comes before
        // its key.
        r.BeginStruct();
        const std::string_view key = r.String();
        if (key == "RSSI") {
            VariantValue(r, "n", into.RSSI, [&] { return r.Int16(); });
        } else if (key == "Name") {
            VariantValue(r, "s", into.Name, [&] { return std::string(r.String()); });
        } else if (key == "Address") {
            VariantValue(r, "s", into.Address, [&] { return std::string(r.String()); });
        } else if (key == "Connected") {
            VariantValue(r, "b", into.Connected, [&] { return r.Bool(); });
        } else if (key == "ServicesResolved") {
            VariantValue(r, "b", into.ServicesResolved, [&] { return r.Bool(); });
        } else if (key == "TxPower") {
            VariantValue(r, "n", into.TxPower, [&] { return r.Int16(); });
        } else if (key == "AdvertisingFlags") {
            VariantValue(r, "ay", into.AdvertisingFlags, [&] { return CopyBytes(r); });
        } else if (key == "UUIDs") {
            VariantValue(r, "as", into.UUIDs, [&] { return ReadStrings(r); });
        } else if (key == "ManufacturerData") {
            ByteDictionary<uint16_t>(r, "a{qv}", into.ManufacturerData, [&] { return r.UInt16(); });
        } else if (key == "ServiceData") {
            ByteDictionary<std::string>(r, "a{sv}", into.ServiceData,
                                        [&] { return std::string(r.String()); });
        } else {
            r.Skip("v");
        }
    }
    r.EndArray(end);
}

void ReadInvalidatedDeviceProperties(TWireReader& r, TDeviceProperties& into) {
    const size_t end = r.BeginArray('s');
    // Every name is read, to move past it; the flag is only ever set here, and an RSSI value
    // already in the struct stays.
    while (r.More(end))
        if (r.String() == "RSSI") into.RSSIInvalidated = true;
    r.EndArray(end);
}

void ReadObjectInterfaces(TWireReader& r, TObjectInterfaces& into) {
    const size_t end = r.BeginArray('{');
    while (r.More(end)) {
        r.BeginStruct();
        const std::string_view name = r.String();
        if (name == names::Device) {
            // The interface counts as present even with no properties: ApplyObjectsLocked takes an
            // object for a device by this alone.
            ReadDeviceProperties(r, into.Device.emplace());
        } else if (name == names::GattService || name == names::GattCharacteristic ||
                   name == names::GattDescriptor) {
            // Few and read whole: the services of a discovery are built from them.
            into.Gatt[std::string(name)] = ReadProperties(r);
        } else {
            // Of the adapter only its presence is kept; its properties are skipped like those of
            // an unknown interface.
            if (name == names::Adapter) into.Adapter = true;
            r.Skip("a{sv}");
        }
    }
    r.EndArray(end);
}

std::vector<TObject> ReadManagedObjects(const TMessage& reply) {
    auto r = reply.Read("a{oa{sa{sv}}}");
    std::vector<TObject> objects;
    const size_t end = r.BeginArray('{');
    while (r.More(end)) {
        r.BeginStruct();
        auto& object = objects.emplace_back();
        object.Path = std::string(r.String());
        ReadObjectInterfaces(r, object.Interfaces);
    }
    r.EndArray(end);
    return objects;
}

std::optional<TBytesView> ReadValueOnlyChange(TWireReader& r) {
    std::optional<TBytesView> value;
    const size_t end = r.BeginArray('{');
    while (r.More(end)) {
        r.BeginStruct();
        const std::string_view key = r.String();
        // A second entry ends the read, whatever its key: Value alone gives its bytes, Value
        // followed by Notifying gives nothing.
        if (value || key != "Value") return std::nullopt;
        if (r.BeginVariant() != "ay") return std::nullopt;
        const auto bytes = r.Bytes();
        // The view holds only while the message does. An empty byte array gives a view of size 0,
        // whereas a change with no entries gives no view.
        value = TBytesView{bytes.data(), bytes.size()};
    }
    r.EndArray(end);
    return value;
}

}  // namespace pelorin::platform::bluez
