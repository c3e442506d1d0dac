// The BlueZ back end's D-Bus readers over any bytes: a message that breaks
// the format is refused with TWireError, nothing is read past the input,
// and what reads as a message writes and reads back the same.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bluez/bluez_read.h"
#include "platform/bluez/dbus/dbus_message.h"
#include "platform/bluez/dbus/dbus_values.h"

using namespace pelorin::platform::bluez;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The body as the back end reads the messages it handles.
void ReadBody(const TMessage& m) {
    if (m.Signature == "sa{sv}as") {
        auto r = m.ReadAny();
        r.String();
        auto copy = r;
        TDeviceProperties device;
        ReadDeviceProperties(r, device);
        ReadInvalidatedDeviceProperties(r, device);
        ReadValueOnlyChange(copy);
    } else if (m.Signature == "a{oa{sa{sv}}}") {
        ReadManagedObjects(m);
    } else if (m.Signature == "oa{sa{sv}}") {
        auto r = m.ReadAny();
        r.String();
        TObjectInterfaces interfaces;
        ReadObjectInterfaces(r, interfaces);
    } else {
        auto r = m.ReadAny();
        r.Skip(m.Signature);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // A copy of exactly the input's size, so that a read past it is reported.
    auto copy = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    if (size > 0) std::memcpy(copy.get(), input, size);
    const uint8_t* data = copy.get();
    if (size < MessageHeaderBytes) return 0;
    try {
        const size_t whole = MessageSize(data);
        if (whole > size) return 0;
        const auto m = ParseMessage(data, whole);
        Check(m.Body >= data && m.Body + m.BodySize <= data + whole);
        ReadBody(m);
        // A call with the same path, names and body lays out to a message
        // that reads back the same.
        if (m.Type == TMessageType::MethodCall && !m.BigEndian) {
            const std::vector<uint8_t> body(m.Body, m.Body + m.BodySize);
            const auto again =
                MethodCallBytes(m.Serial, {m.Destination, m.Path, m.Interface, m.Member}, m.Signature, body);
            const auto n = ParseMessage(again.data(), again.size());
            Check(n.Path == m.Path && n.Member == m.Member && n.Interface == m.Interface &&
                  n.Destination == m.Destination && n.Signature == m.Signature && n.BodySize == m.BodySize &&
                  std::memcmp(n.Body, m.Body, m.BodySize) == 0);
        }
    } catch (const TWireError&) {
    }
    return 0;
}
