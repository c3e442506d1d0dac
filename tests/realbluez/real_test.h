// The real-stack suite's fixture: a back end of the test's own on real
// bluetoothd (the fixture's real-stack mode), the test peripheral started
// and advertising, the air reporting no RSSI; the link is down again when a
// test ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/bluez_fixture.h"
#include "support/real_bluez.h"

namespace pelorin::test {

using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

const milliseconds LinkDeadline{15000};

class TRealTest : public TBluezTest {
   protected:
    void SetUp() override {
        ASSERT_TRUE(RealBluez()) << "runs inside scripts/real-bluez's virtual machine";
        TBluezTest::SetUp();
        real::Ctl({"start"});
        real::Ctl({"advertise", "on"});
        real::Ctl({"rssi", "none"});
    }
    void TearDown() override {
        // The next test's back end starts with the link down (bluetoothd
        // takes about 2 s to close it).
        if (FConnected != nullptr) FConnected->Disconnect();
        EXPECT_TRUE(real::Poll([] { return !real::Linked(); }, milliseconds(15000))) << "the link stayed up";
        TBluezTest::TearDown();
    }

    // Found and its services discovered (the link open).
    TBluetoothLEDevice* Connected() {
        auto* d = FindPeripheral();
        EXPECT_NE(d, nullptr) << "the peripheral was not found";
        if (d == nullptr) return nullptr;
        EXPECT_TRUE(d->DiscoverServices());
        FConnected = d;
        return d;
    }

    // Valid until the device's next service discovery.
    static TBluetoothGattCharacteristic* Char(TBluetoothLEDevice& d, uint16_t uuid) {
        const auto services = d.Services();
        for (const auto& s : *services) {
            const auto characteristics = s->Characteristics();
            for (const auto& c : *characteristics)
                if (c->UUID() == BluetoothUUID16(uuid)) return c.get();
        }
        return nullptr;
    }

    size_t Links() { return Events.Locked(Events.Links).size(); }
    size_t Ends() { return Events.Locked(Events.Ends).size(); }

    static void Power(bool on) {
        ASSERT_EQ(real::Run({"btmgmt", "--index", "0", "power", on ? "on" : "off"}), 0);
    }
    static bool Discovering() {
        return real::Property(RealAdapter, "org.bluez.Adapter1", "Discovering").find("boolean true") !=
               std::string::npos;
    }

    TBluetoothLEDevice* FConnected = nullptr;
};

}  // namespace pelorin::test
