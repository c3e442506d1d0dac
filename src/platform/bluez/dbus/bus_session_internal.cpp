/*
 * Turns calls into message bytes and error answers into TCallError values, keeping no state
 * between calls.
 */
#include "platform/bluez/dbus/bus_session_internal.h"

namespace pelorin::platform::dbus::session {

TCallError ConnectionClosed() {
    return {"org.freedesktop.DBus.Error.Disconnected", "the bus connection is closed"};
}

// Only a leading string becomes the text: signature "u" leaves it empty, and an unreadable body
// still gives the name.
TCallError ErrorOf(const TMessage& m) {
    std::string text;
    try {
        if (m.Signature.substr(0, 1) == "s") text = std::string(m.ReadAny().String());
    } catch (const TWireError&) {
    }
    return {std::string(m.ErrorName), text};
}

// The arguments are written first, since the header needs the signature they build up.
std::vector<uint8_t> CallBytes(uint32_t serial, const std::string& destination, const std::string& path,
                               const std::string& interface, const std::string& method,
                               const TBusSession::TArgsFn& args) {
    std::vector<uint8_t> body;
    TWireWriter w(body);
    if (args) args(w);
    return MethodCallBytes(serial, {destination, path, interface, method}, w.Signature(), body);
}

}  // namespace pelorin::platform::dbus::session
