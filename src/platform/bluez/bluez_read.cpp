#include "platform/bluez/bluez_read.h"

#include <cstring>

namespace pelorin::platform::bluez {

namespace {

// sdbus-c++ keeps its message in a protected member; a pointer to that member,
// formed in a class derived from Message, reaches it in any message.
struct TMessageAccess : sdbus::Message {
    static constexpr auto Member = &TMessageAccess::msg_;
};

int Check(int r) {
    if (r < 0) throw TReadError(std::string("malformed message: ") + std::strerror(-r));
    return r;
}

bool Enter(sd_bus_message* m, char type, const char* contents) {
    return Check(sd_bus_message_enter_container(m, type, contents)) > 0;
}

void Exit(sd_bus_message* m) {
    Check(sd_bus_message_exit_container(m));
}

void Skip(sd_bus_message* m, const char* types) {
    Check(sd_bus_message_skip(m, types));
}

// The signature inside the variant at the position.
const char* VariantContents(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    Check(sd_bus_message_peek_type(m, &type, &contents));
    if (type != SD_BUS_TYPE_VARIANT || contents == nullptr) throw TReadError("a variant was expected");
    return contents;
}

// Enters the variant at the position when it holds `signature`; else skips it.
bool EnterVariantOf(sd_bus_message* m, const char* signature) {
    if (std::strcmp(VariantContents(m), signature) != 0) {
        Skip(m, "v");
        return false;
    }
    return Enter(m, SD_BUS_TYPE_VARIANT, signature);
}

std::string ReadString(sd_bus_message* m, char type = SD_BUS_TYPE_STRING) {
    const char* s = nullptr;
    Check(sd_bus_message_read_basic(m, type, &s));
    return s != nullptr ? std::string(s) : std::string();
}

std::vector<uint8_t> ReadBytes(sd_bus_message* m) {
    const void* data = nullptr;
    size_t size = 0;
    Check(sd_bus_message_read_array(m, SD_BUS_TYPE_BYTE, &data, &size));
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// A variant of `signature` read by `read`; absent for another type.
template <class T, class TRead>
void VariantValue(sd_bus_message* m, const char* signature, std::optional<T>& into, TRead read) {
    if (!EnterVariantOf(m, signature)) return;
    into = read();
    Exit(m);
}

template <class T>
T ReadBasic(sd_bus_message* m, char type) {
    T value{};
    Check(sd_bus_message_read_basic(m, type, &value));
    return value;
}

// A dictionary of byte arrays (a{qv} or a{sv}, each value an ay) inside the
// variant at the position.
template <class TKey, class TReadKey>
void ByteDictionary(sd_bus_message* m, const char* signature, const char* entry, const char* members,
                    std::optional<std::map<TKey, std::vector<uint8_t>>>& into, TReadKey read_key) {
    if (!EnterVariantOf(m, signature)) return;
    auto& dict = into.emplace();
    Enter(m, SD_BUS_TYPE_ARRAY, entry);
    while (Enter(m, SD_BUS_TYPE_DICT_ENTRY, members)) {
        TKey key = read_key();
        if (EnterVariantOf(m, "ay")) {
            dict[std::move(key)] = ReadBytes(m);
            Exit(m);
        }
        Exit(m);
    }
    Exit(m);
    Exit(m);
}

bool Is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

}  // namespace

sd_bus_message* RawMessage(sdbus::Message& message) {
    return static_cast<sd_bus_message*>(message.*TMessageAccess::Member);
}

void ReadDeviceProperties(sd_bus_message* m, TDeviceProperties& into) {
    Enter(m, SD_BUS_TYPE_ARRAY, "{sv}");
    while (Enter(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) {
        const char* key = nullptr;
        Check(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key));
        if (Is(key, "RSSI")) {
            VariantValue(m, "n", into.RSSI, [&] { return ReadBasic<int16_t>(m, SD_BUS_TYPE_INT16); });
        } else if (Is(key, "Name")) {
            VariantValue(m, "s", into.Name, [&] { return ReadString(m); });
        } else if (Is(key, "Address")) {
            VariantValue(m, "s", into.Address, [&] { return ReadString(m); });
        } else if (Is(key, "Connected")) {
            VariantValue(m, "b", into.Connected, [&] { return ReadBasic<int>(m, SD_BUS_TYPE_BOOLEAN) != 0; });
        } else if (Is(key, "ServicesResolved")) {
            VariantValue(m, "b", into.ServicesResolved,
                         [&] { return ReadBasic<int>(m, SD_BUS_TYPE_BOOLEAN) != 0; });
        } else if (Is(key, "TxPower")) {
            VariantValue(m, "n", into.TxPower, [&] { return ReadBasic<int16_t>(m, SD_BUS_TYPE_INT16); });
        } else if (Is(key, "AdvertisingFlags")) {
            VariantValue(m, "ay", into.AdvertisingFlags, [&] { return ReadBytes(m); });
        } else if (Is(key, "UUIDs")) {
            VariantValue(m, "as", into.UUIDs, [&] {
                std::vector<std::string> uuids;
                Enter(m, SD_BUS_TYPE_ARRAY, "s");
                const char* s = nullptr;
                while (Check(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &s)) > 0) uuids.emplace_back(s);
                Exit(m);
                return uuids;
            });
        } else if (Is(key, "ManufacturerData")) {
            ByteDictionary<uint16_t>(m, "a{qv}", "{qv}", "qv", into.ManufacturerData,
                                     [&] { return ReadBasic<uint16_t>(m, SD_BUS_TYPE_UINT16); });
        } else if (Is(key, "ServiceData")) {
            ByteDictionary<std::string>(m, "a{sv}", "{sv}", "sv", into.ServiceData,
                                        [&] { return ReadString(m); });
        } else {
            Skip(m, "v");
        }
        Exit(m);
    }
    Exit(m);
}

void ReadInvalidatedDeviceProperties(sd_bus_message* m, TDeviceProperties& into) {
    Enter(m, SD_BUS_TYPE_ARRAY, "s");
    const char* name = nullptr;
    while (Check(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name)) > 0)
        if (Is(name, "RSSI")) into.RSSIInvalidated = true;
    Exit(m);
}

void ReadObjectInterfaces(sdbus::Message& message, TObjectInterfaces& into) {
    auto* m = RawMessage(message);
    Enter(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    while (Enter(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) {
        const char* name = nullptr;
        Check(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name));
        if (Is(name, names::Device.c_str())) {
            ReadDeviceProperties(m, into.Device.emplace());
        } else if (Is(name, names::GattService.c_str()) || Is(name, names::GattCharacteristic.c_str()) ||
                   Is(name, names::GattDescriptor.c_str())) {
            // Few and read whole: the services of a discovery are built from them.
            std::string kept(name);
            message >> into.Gatt[kept];
        } else {
            if (Is(name, names::Adapter.c_str())) into.Adapter = true;
            Skip(m, "a{sv}");
        }
        Exit(m);
    }
    Exit(m);
}

std::vector<TObject> ReadManagedObjects(sdbus::Message& reply) {
    auto* m = RawMessage(reply);
    std::vector<TObject> objects;
    Enter(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    while (Enter(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) {
        auto& object = objects.emplace_back();
        object.Path = ReadString(m, SD_BUS_TYPE_OBJECT_PATH);
        ReadObjectInterfaces(reply, object.Interfaces);
        Exit(m);
    }
    Exit(m);
    return objects;
}

std::optional<TBytesView> ReadValueOnlyChange(sd_bus_message* m) {
    std::optional<TBytesView> value;
    if (!Enter(m, SD_BUS_TYPE_ARRAY, "{sv}")) return std::nullopt;
    while (Enter(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) {
        const char* key = nullptr;
        Check(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key));
        if (value || !Is(key, "Value") || !Is(VariantContents(m), "ay")) return std::nullopt;
        Enter(m, SD_BUS_TYPE_VARIANT, "ay");
        const void* data = nullptr;
        size_t size = 0;
        Check(sd_bus_message_read_array(m, SD_BUS_TYPE_BYTE, &data, &size));
        value = TBytesView{static_cast<const uint8_t*>(data), size};
        Exit(m);
        Exit(m);
    }
    Exit(m);
    return value;
}

}  // namespace pelorin::platform::bluez
