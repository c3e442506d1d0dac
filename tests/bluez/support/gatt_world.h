// A device with a small GATT database, added to the mock out of handle order.
#pragma once

#include "support/bluez_fixture.h"

namespace pelorin::test {

// Extends the BlueZ fixture with one device whose three services cover reading, both kinds of
// write and notifying with and without a configuration descriptor. SetUp keeps the mock's paths
// for driving the far side, while tests reach the same characteristics through Connect and then
// Char.
inline const std::string HeartRate = "0000180d-0000-1000-8000-00805f9b34fb";
inline const std::string GenericAccess = "00001800-0000-1000-8000-00805f9b34fb";
inline const std::string Custom = "12345678-9abc-def0-1122-334455667788";
inline const std::string Ccc = "00002902-0000-1000-8000-00805f9b34fb";

class TGattTest : public TBluezTest {
   protected:
    void SetUp() override {
        TBluezTest::SetUp();
        Dev = Mock->AddDevice(Adapter, "C0:FF:EE:00:00:01", "Pulse", 0, false);
        // Added as 0x20, 0x0a, 0x01, so sorting by handle gives index 0 to generic access, 1 to
        // heart rate and 2 to this one.
        const auto custom = Mock->AddService(Dev, 0x20, Custom);
        Command = Mock->AddCharacteristic(custom, 0x22, "12345678-0000-0000-0000-000000000002",
                                          {"write-without-response", "write"});
        // Deliberately has no descriptor, unlike Measurement.
        NoConfig = Mock->AddCharacteristic(custom, 0x21, "12345678-0000-0000-0000-000000000001", {"notify"});
        const auto hr = Mock->AddService(Dev, 0x0a, HeartRate);
        Measurement = Mock->AddCharacteristic(hr, 0x0b, "00002a37-0000-1000-8000-00805f9b34fb", {"notify"});
        Mock->AddDescriptor(Measurement, 0x0d, Ccc);
        Location = Mock->AddCharacteristic(hr, 0x0e, "00002a38-0000-1000-8000-00805f9b34fb", {"read"}, {1});
        const auto ga = Mock->AddService(Dev, 0x01, GenericAccess);
        Name = Mock->AddCharacteristic(ga, 0x03, "00002a00-0000-1000-8000-00805f9b34fb", {"read", "write"},
                                       {'P', 'u'});
    }

    // Finds and connects the device; its services are then in Services().
    TBluetoothLEDevice& Connect() {
        auto& d = Find(Dev);
        EXPECT_TRUE(d.DiscoverServices());
        return d;
    }

    // Requests time out after `timeout`, and the mock answers a request of
    // the device's name (Char(d, 0, 0)) only after 5 s.
    void LeaveNameRequestsUnanswered(std::chrono::milliseconds timeout) {
        auto timeouts = TestTimeouts();
        timeouts.Request = timeout;
        bluez::SetBluezTimeouts(timeouts);
        Mock->SetRequestLatency(Name, 5000);
    }

    // Characteristic `c` of service `s` (handle order).
    static TBluetoothGattCharacteristic& Char(TBluetoothLEDevice& d, size_t s, size_t c) {
        return *(*(*d.Services())[s]->Characteristics())[c];
    }

    std::string Dev, Command, NoConfig, Measurement, Location, Name;
};

}  // namespace pelorin::test
