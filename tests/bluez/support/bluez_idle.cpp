#include "support/bluez_idle.h"

#include <algorithm>

#include "platform/bluez/bluez_manager.h"
#include "platform/radio_threads.h"

namespace pelorin::test {

using namespace pelorin::platform;

bool WaitBluezIdle(std::chrono::milliseconds deadline, bluez::TBluezManager* manager) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    const auto left = [&] {
        const auto rest =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return std::max(rest, std::chrono::milliseconds(1));
    };
    // Requests answered and their events raised.
    if (!WaitForIdle(uint32_t(left().count()))) return false;
    if (manager == nullptr) {
        if (!TBluetoothLEManager::Exists()) return true;
        manager = dynamic_cast<bluez::TBluezManager*>(&TBluetoothLEManager::Current());
    }
    if (manager == nullptr || !manager->HasRunningThreads()) return true;
    // BlueZ answers a ping after every signal it sent before it, on the same
    // connection: once the answer is in, those signals have been handled.
    try {
        manager->Session()->CallAndWait(bluez::names::Service, "/", "org.freedesktop.DBus.Peer", "Ping", {},
                                        left(), {});
    } catch (...) {
        // No bus or no BlueZ: there is nothing to hear from.
    }
    return WaitForIdle(uint32_t(left().count()));
}

}  // namespace pelorin::test
