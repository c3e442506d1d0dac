/*
 * Turns property values on the wire into values that own their data. A property set is an array of
 * entries, each a key followed by a variant, and the variant's signature picks the reader call.
 * Texts and bytes are copied, since the reader hands out views into the message.
 */
#include "platform/bluez/dbus/dbus_values.h"

namespace pelorin::platform::dbus {

TValue ReadVariantValue(TWireReader& r) {
    const auto sig = r.BeginVariant();
    if (sig.size() == 1) {
        switch (sig[0]) {
            case 'b':
                return r.Bool();
            case 'y':
                return r.Byte();
            case 'n':
                return r.Int16();
            case 'q':
                return r.UInt16();
            case 'i':
                return r.Int32();
            case 'u':
                return r.UInt32();
            case 's':
                return std::string(r.String());
            case 'o':
                return TObjectPath{std::string(r.String())};
            default:
                break;
        }
    } else if (sig == "ay") {
        const auto bytes = r.Bytes();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    } else if (sig == "as") {
        return ReadStrings(r);
    }
    // BeginVariant took only the signature, so a value of a type not kept, such as 'x' or "a{sv}",
    // must still be passed over or the next key would be read from its bytes.
    r.Skip(sig);
    return std::monostate{};
}

TProperties ReadProperties(TWireReader& r) {
    TProperties props;
    const size_t end = r.BeginArray('{');
    while (r.More(end)) {
        r.BeginStruct();
        std::string key(r.String());
        // A key that comes twice keeps its last value.
        props[std::move(key)] = ReadVariantValue(r);
    }
    r.EndArray(end);
    return props;
}

std::vector<std::string> ReadStrings(TWireReader& r) {
    std::vector<std::string> out;
    const size_t end = r.BeginArray('s');
    while (r.More(end)) out.emplace_back(r.String());
    r.EndArray(end);
    return out;
}

void WriteNoProperties(TWireWriter& w) {
    w.Array("{sv}", [] {});
}

}  // namespace pelorin::platform::dbus
