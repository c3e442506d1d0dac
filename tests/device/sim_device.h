// Device objects around virtual peripherals, made as the manager makes them:
// a short scan on the process-wide platform manager finds the platform
// device, and WrapPlatformDevice wraps it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/shared_ble_device.h"
#include "pelorin64_sim.h"
#include "support/wait.h"

namespace pelorin::test {

// The platform device whose identifier is `identifier`, found by scanning
// and held from inside its advertisement; null when no advertisement of it
// arrives before the deadline.
inline std::shared_ptr<platform::TBluetoothLEDevice> FindPlatformDevice(const std::u16string& identifier) {
    struct TFinder {
        std::u16string Identifier;
        std::mutex Mutex;
        std::shared_ptr<platform::TBluetoothLEDevice> Found;
        std::shared_ptr<platform::TBluetoothLEDevice> Take() {
            std::lock_guard lock(Mutex);
            return Found;
        }
    } finder{identifier, {}, {}};
    auto& manager = platform::TBluetoothLEManager::Current();
    manager.OnDiscoverLEDevice.Assign(
        &finder, [](void* r, platform::TBluetoothLEManager&, platform::TBluetoothLEDevice& device, int32_t,
                    const platform::TScanResponse*) {
            auto& f = *static_cast<TFinder*>(r);
            if (device.Identifier() != f.Identifier) return;
            std::lock_guard lock(f.Mutex);
            f.Found = device.shared_from_this();
        });
    manager.StartDiscovery(0xFFFFFFFFu, nullptr, false);
    WaitUntil([&] { return finder.Take() != nullptr; });
    manager.OnDiscoverLEDevice.Detach(&finder);
    manager.CancelDiscovery();
    return finder.Take();
}

// One virtual peripheral's GATT database, built through the control
// functions. Positions are those the library will see.
struct TSimPeripheral {
    int Number = -1;
    std::string Identifier;

    static TSimPeripheral Add(const std::string& identifier, const char* name = "dev", int32_t rssi = -50) {
        return {PelorinSim_AddPeripheral(identifier.c_str(), name, rssi, 0), identifier};
    }
    int Service(const char* uuid) const { return PelorinSim_AddService(Number, uuid); }
    int Characteristic(int service, const char* uuid, uint32_t properties, bool cccd = false) const {
        return PelorinSim_AddCharacteristic(Number, service, uuid, properties, cccd ? 1 : 0);
    }
    void SetValue(int s, int c, const std::vector<uint8_t>& v) const {
        PelorinSim_SetValue(Number, s, c, v.data(), v.size());
    }
    int Notify(int s, int c, const std::vector<uint8_t>& v) const {
        return PelorinSim_Notify(Number, s, c, v.data(), v.size());
    }
    std::vector<uint8_t> Value(int s, int c) const {
        std::vector<uint8_t> out(512);
        const int n = PelorinSim_GetValue(Number, s, c, out.data(), out.size());
        out.resize(n < 0 ? 0 : size_t(n));
        return out;
    }
    void Fault(int fault, int times = 1, int arg = 0) const {
        ASSERT_EQ(PelorinSim_InjectFault(Number, fault, arg, times), 1);
    }
};

// Resets the virtual world for each test and frees the devices it made.
class TSimDeviceTest : public ::testing::Test {
   protected:
    void SetUp() override { PelorinSim_Reset(); }
    void TearDown() override {
        for (TSharedBLEdevice* d : FDevices) {
            try {
                TSharedBLEdevice::Free(d);
            } catch (...) {
            }
        }
        EXPECT_EQ(PelorinSim_WaitIdle(5000), 1);
        // Joins the radio's threads, as the last manager's end does.
        platform::TBluetoothLEManager::Current().Quiesce();
    }

    // Wraps the platform device of `p` as the manager would.
    TSharedBLEdevice* Wrap(const TSimPeripheral& p, void* ref_to_comp = nullptr) {
        const std::u16string id(p.Identifier.begin(), p.Identifier.end());
        const auto platform_device = FindPlatformDevice(id);
        EXPECT_NE(platform_device, nullptr) << p.Identifier;
        if (platform_device == nullptr) return nullptr;
        Platform = platform_device;
        TSharedBLEdevice* d = WrapPlatformDevice(*platform_device, ref_to_comp, 0x1234,
                                                 platform_device->LastRSSI(), platform_device->DeviceName());
        FDevices.push_back(d);
        return d;
    }
    // Frees a device made by Wrap before the test ends.
    void Free(TSharedBLEdevice* d) {
        std::erase(FDevices, d);
        TSharedBLEdevice::Free(d);
    }

    // Leaves a device made by Wrap to the test, which frees it itself.
    void Disown(TSharedBLEdevice* d) { std::erase(FDevices, d); }

    std::shared_ptr<platform::TBluetoothLEDevice> Platform;  // of the last Wrap, held by the test

   private:
    std::vector<TSharedBLEdevice*> FDevices;
};

}  // namespace pelorin::test
