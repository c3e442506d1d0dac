// The platform contract suite: what the library relies on from a radio back
// end, checked against the abstract platform interface. The suite's tests are
// value-parameterised by a world driver factory; a back end instantiates them
// with its own driver:
//
//   INSTANTIATE_TEST_SUITE_P(MyRadio, PlatformContract, ::testing::Values(MyWorldDriverFactory()),
//                            pelorin::test::DriverName);
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bluetooth_le.h"
#include "support/wait.h"
#include "world_driver.h"

namespace pelorin::test {

using namespace pelorin::platform;

// ASCII text as platform text.
inline TText Text(const std::string& ascii) {
    return TText(ascii.begin(), ascii.end());
}

enum class TEventKind {
    Advertisement,
    End,
    Connect,
    Disconnect,
    ServicesDiscovered,
    Read,
    Write,
    DescriptorRead,
    DescriptorWrite
};

// One event as its handler saw it. It holds the device it names, as the
// library does with a device it keeps.
struct TSeenEvent {
    TSeenEvent(TEventKind kind, TBluetoothLEDevice* device = nullptr)
        : Kind(kind),
          Thread(std::this_thread::get_id()),
          Device(device),
          Hold(device != nullptr ? device->shared_from_this() : nullptr) {}
    TEventKind Kind;
    std::thread::id Thread;
    TBluetoothLEDevice* Device = nullptr;
    std::shared_ptr<TBluetoothLEDevice> Hold;
    TBluetoothGattCharacteristic* Characteristic = nullptr;
    TBluetoothGattDescriptor* Descriptor = nullptr;
    TBluetoothGattStatus Status = 0;
    int32_t Rssi = 0;
    // An advertisement's data as the handler saw it (its bytes copied), when
    // the radio passed any.
    std::shared_ptr<const TScanResponse> Advertisement;
    TBytes Value;                    // the characteristic's (or descriptor's) value inside the handler
    TBluetoothLEDeviceList Devices;  // the end-of-run list
    const TBluetoothGattServiceList* Services = nullptr;
    size_t ServiceCount = 0;
};

// Records every platform event it is bound to; tests wait on it.
class TEventLog {
   public:
    using THook = std::function<void(const TSeenEvent&)>;

    std::vector<TSeenEvent> Of(TEventKind kind) const {
        std::lock_guard lock(FMutex);
        std::vector<TSeenEvent> out;
        for (const auto& e : FEvents)
            if (e.Kind == kind) out.push_back(e);
        return out;
    }
    size_t Count(TEventKind kind) const { return Of(kind).size(); }
    bool WaitCount(TEventKind kind, size_t count, std::chrono::milliseconds deadline = DefaultDeadline) {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, deadline, [&] {
            size_t n = 0;
            for (const auto& e : FEvents) n += e.Kind == kind ? 1 : 0;
            return n >= count;
        });
    }
    // Runs `hook` inside every handler of `kind`, after the event is recorded.
    void SetHook(TEventKind kind, THook hook) {
        std::lock_guard lock(FMutex);
        FHooks[size_t(kind)] = std::move(hook);
    }

    void OnAdvertisement(TBluetoothLEManager&, TBluetoothLEDevice& device, int32_t rssi,
                         const TScanResponse* response) {
        TSeenEvent e(TEventKind::Advertisement, &device);
        e.Rssi = rssi;
        if (response != nullptr) {
            auto copy = std::make_shared<TScanResponse>(*response);
            if (response->Data) copy->Data = std::make_shared<const TByteVector>(*response->Data);
            e.Advertisement = std::move(copy);
        }
        Add(std::move(e));
    }
    void OnEnd(TBluetoothLEManager&, const TBluetoothLEDeviceList& devices) {
        TSeenEvent e(TEventKind::End);
        e.Devices = devices;
        Add(std::move(e));
    }
    void OnConnect(TBluetoothLEDevice& device) { Add(TSeenEvent(TEventKind::Connect, &device)); }
    void OnDisconnect(TBluetoothLEDevice& device) { Add(TSeenEvent(TEventKind::Disconnect, &device)); }
    void OnServices(TBluetoothLEDevice& device, const TBluetoothGattServiceList& services) {
        TSeenEvent e(TEventKind::ServicesDiscovered, &device);
        e.Services = &services;
        e.ServiceCount = services.size();
        Add(std::move(e));
    }
    void OnRead(TBluetoothLEDevice& device, TBluetoothGattCharacteristic& c, TBluetoothGattStatus status) {
        Add(WithValue(TEventKind::Read, device, c, status));
    }
    void OnWrite(TBluetoothLEDevice& device, TBluetoothGattCharacteristic& c, TBluetoothGattStatus status) {
        Add(WithValue(TEventKind::Write, device, c, status));
    }
    void OnDescriptorRead(TBluetoothLEDevice& device, TBluetoothGattDescriptor& d,
                          TBluetoothGattStatus status) {
        Add(WithValue(TEventKind::DescriptorRead, device, d, status));
    }
    void OnDescriptorWrite(TBluetoothLEDevice& device, TBluetoothGattDescriptor& d,
                           TBluetoothGattStatus status) {
        Add(WithValue(TEventKind::DescriptorWrite, device, d, status));
    }

   private:
    static TSeenEvent WithValue(TEventKind kind, TBluetoothLEDevice& device, TBluetoothGattCharacteristic& c,
                                TBluetoothGattStatus status) {
        TSeenEvent e(kind, &device);
        e.Characteristic = &c;
        e.Status = status;
        e.Value = c.GetValue();
        return e;
    }
    static TSeenEvent WithValue(TEventKind kind, TBluetoothLEDevice& device, TBluetoothGattDescriptor& d,
                                TBluetoothGattStatus status) {
        TSeenEvent e(kind, &device);
        e.Descriptor = &d;
        e.Characteristic = &d.GetCharacteristic();
        e.Status = status;
        e.Value = d.GetValue();
        return e;
    }
    void Add(TSeenEvent e) {
        THook hook;
        {
            std::lock_guard lock(FMutex);
            FEvents.push_back(e);
            hook = FHooks[size_t(e.Kind)];
        }
        FChanged.notify_all();
        if (hook) hook(e);
    }

    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<TSeenEvent> FEvents;
    THook FHooks[size_t(TEventKind::DescriptorWrite) + 1];
};

class PlatformContract : public ::testing::TestWithParam<TWorldDriverFactory> {
   protected:
    void SetUp() override {
        World = GetParam().Make();
        World->Reset();
    }
    void TearDown() override {
        EXPECT_TRUE(World->WaitIdle(DefaultDeadline)) << "the radio did not fall idle";
        auto& radio = Radio();
        radio.OnDiscoverLEDevice.Detach(&Log);
        radio.OnDiscoveryEnd.Detach(&Log);
        for (auto* d : FHooked) {
            d->OnConnect.Detach(&Log);
            d->OnDisconnect.Detach(&Log);
            d->OnServicesDiscovered.Detach(&Log);
            d->OnCharacteristicRead.Detach(&Log);
            d->OnCharacteristicWrite.Detach(&Log);
            d->OnDescriptorRead.Detach(&Log);
            d->OnDescriptorWrite.Detach(&Log);
        }
        // As when the library frees its last manager: no radio thread outlives the test.
        radio.Quiesce();
        EXPECT_FALSE(radio.HasRunningThreads());
    }

    static TBluetoothLEManager& Radio() { return TBluetoothLEManager::Current(); }

    void HookRadio() {
        Radio().OnDiscoverLEDevice.Bind<&TEventLog::OnAdvertisement>(&Log);
        Radio().OnDiscoveryEnd.Bind<&TEventLog::OnEnd>(&Log);
    }
    void HookDevice(TBluetoothLEDevice& d) {
        d.OnConnect.Bind<&TEventLog::OnConnect>(&Log);
        d.OnDisconnect.Bind<&TEventLog::OnDisconnect>(&Log);
        d.OnServicesDiscovered.Bind<&TEventLog::OnServices>(&Log);
        d.OnCharacteristicRead.Bind<&TEventLog::OnRead>(&Log);
        d.OnCharacteristicWrite.Bind<&TEventLog::OnWrite>(&Log);
        d.OnDescriptorRead.Bind<&TEventLog::OnDescriptorRead>(&Log);
        d.OnDescriptorWrite.Bind<&TEventLog::OnDescriptorWrite>(&Log);
        FHooked.push_back(&d);
    }

    // The device of the run's advertisements with that identifier, or null.
    TBluetoothLEDevice* Seen(const std::string& address) const {
        for (const auto& e : Log.Of(TEventKind::Advertisement))
            if (e.Device->Identifier() == Text(address)) return e.Device;
        return nullptr;
    }

    // Scans until the peripheral has been seen, cancels the scan, and hooks
    // the device's events. Fails the test when it is not seen.
    TBluetoothLEDevice* Find(const std::string& address) {
        HookRadio();
        Radio().StartDiscovery(0xFFFFFFFFu, nullptr, false);
        const bool seen = WaitUntil([&] { return Seen(address) != nullptr; });
        Radio().CancelDiscovery();
        EXPECT_TRUE(seen) << address << " was not seen";
        auto* device = Seen(address);
        if (device != nullptr) HookDevice(*device);
        return device;
    }

    // Find, then a service discovery.
    TBluetoothLEDevice* Connect(const std::string& address) {
        auto* device = Find(address);
        if (device == nullptr) return nullptr;
        EXPECT_NO_THROW(device->DiscoverServices());
        return device;
    }

    static TBluetoothGattCharacteristic& CharacteristicOf(TBluetoothLEDevice& device, size_t service,
                                                          size_t characteristic) {
        auto services = device.Services();
        return *services->at(service)->Characteristics()->at(characteristic);
    }

    static TBytes Bytes(const TByteVector& v) { return std::make_shared<const TByteVector>(v); }

    std::unique_ptr<TWorldDriver> World;
    TEventLog Log;
    const std::thread::id Self = std::this_thread::get_id();

   private:
    std::vector<TBluetoothLEDevice*> FHooked;
};

// Property bits as the platform reports them.
inline constexpr uint8_t Read = PropertyBit(TBluetoothProperty::Read);
inline constexpr uint8_t Write = PropertyBit(TBluetoothProperty::Write);
inline constexpr uint8_t WriteNoResponse = PropertyBit(TBluetoothProperty::WriteNoResponse);
inline constexpr uint8_t Notify = PropertyBit(TBluetoothProperty::Notify);
inline constexpr uint8_t Indicate = PropertyBit(TBluetoothProperty::Indicate);

inline const std::string Custom = "12345678-9ABC-DEF0-1234-56789ABCDEF0";
inline const std::string CustomChar = "12345678-9ABC-DEF0-1234-56789ABCDEF1";

// A suite over one peripheral with a standard and a custom service:
// service 0 Heart Rate (0: measurement, notify; 1: body sensor location,
// read), service 1 custom (0: read, write, write without response,
// indicate).
class ConnectedContract : public PlatformContract {
   protected:
    void SetUp() override {
        PlatformContract::SetUp();
        P = World->AddPeripheral("A00000000001", "Alpha", -40);
        const int hr = World->AddService(P, "180D");
        World->AddCharacteristic(P, hr, "2A37", Notify, true);
        World->AddCharacteristic(P, hr, "2A38", Read, false);
        const int custom = World->AddService(P, Custom);
        World->AddCharacteristic(P, custom, CustomChar, Read | Write | WriteNoResponse | Indicate, true);
    }
    int P = -1;
};

// The suite of advertisement data, service filters and the MTU, for a back
// end whose world driver scripts them (contract_advertising.cpp).
class AdvertisingContract : public PlatformContract {};

// The suite of descriptors, for a back end whose world driver scripts them
// (TWorldDriver::AddDescriptor, DescriptorValue; contract_descriptors.cpp).
// Over ConnectedContract's peripheral with, as the radio lists them:
// service 0, characteristic 0 (notify): 0 configuration, 1 user description
// "Beats", 2 a custom descriptor; characteristic 1 (read, no configuration
// descriptor): 0 presentation format; service 1, characteristic 0: 0
// configuration, 1 user description "Echo".
class DescriptorContract : public ConnectedContract {
   protected:
    void SetUp() override {
        ConnectedContract::SetUp();
        Added = {
            World->AddDescriptor(P, 0, 0, "2901", Beats),
            World->AddDescriptor(P, 0, 0, CustomDescriptor, {0x00}),
            World->AddDescriptor(P, 0, 1, "2904", Format),
            World->AddDescriptor(P, 1, 0, "2901", {'E', 'c', 'h', 'o'}),
        };
    }
    static inline const std::string CustomDescriptor = "12345678-9ABC-DEF0-1234-56789ABCDEF2";
    static inline const TByteVector Beats = {'B', 'e', 'a', 't', 's'};
    static inline const TByteVector Format = {0x04, 0x00, 0xAD, 0x27, 0x01, 0x00, 0x00};
    // The positions AddDescriptor answered.
    std::vector<int> Added;
};

inline std::string DriverName(const ::testing::TestParamInfo<TWorldDriverFactory>& info) {
    return info.param.Name;
}

}  // namespace pelorin::test

// Instantiates the advertising suite for a back end whose world scripts
// advertisement data and the MTU.
#define PELORIN_INSTANTIATE_ADVERTISING_CONTRACT(prefix, factory)                     \
    INSTANTIATE_TEST_SUITE_P(prefix, AdvertisingContract, ::testing::Values(factory), \
                             ::pelorin::test::DriverName)

// Instantiates the descriptor suite for a back end whose world scripts
// descriptors.
#define PELORIN_INSTANTIATE_DESCRIPTOR_CONTRACT(prefix, factory)                     \
    INSTANTIATE_TEST_SUITE_P(prefix, DescriptorContract, ::testing::Values(factory), \
                             ::pelorin::test::DriverName)

// Instantiates every suite of the contract for one back end.
#define PELORIN_INSTANTIATE_PLATFORM_CONTRACT(prefix, factory)                      \
    INSTANTIATE_TEST_SUITE_P(prefix, PlatformContract, ::testing::Values(factory),  \
                             ::pelorin::test::DriverName);                          \
    INSTANTIATE_TEST_SUITE_P(prefix, ConnectedContract, ::testing::Values(factory), \
                             ::pelorin::test::DriverName)
