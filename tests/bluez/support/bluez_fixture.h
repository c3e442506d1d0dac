// A BlueZ back end of its own on a private bus with the mock, and a recorder
// of every event the back end raises.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bluez/bluez_manager.h"
#include "platform/bluez/bluez_timeouts.h"
#include "support/bluez_idle.h"
#include "support/mock_bluez.h"
#include "support/real_bluez.h"
#include "support/wait.h"

namespace pelorin::test {

using namespace pelorin::platform;

// Gives each test its own bus, mock BlueZ and manager, and records the events that the manager and
// attached devices raise. Handlers run on whichever thread raises the event and store their data
// under one mutex; those with a signal notify it afterwards. The test thread waits on that signal
// and then copies the data out through Locked. A completion is kept with its thread and, for
// reads, a copy of the value.
struct TValueEvent {
    TBluetoothGattCharacteristic* Characteristic;
    TBluetoothGattStatus Status;
    std::vector<uint8_t> Value;
    std::thread::id Thread;
};

struct TDescriptorEvent {
    TBluetoothGattDescriptor* Descriptor;
    TBluetoothGattStatus Status;
    std::vector<uint8_t> Value;
    std::thread::id Thread;
};

// Records the events of the manager and of the devices it is attached to,
// and holds every device it has seen.
class TRecorder {
   public:
    void AttachManager(TBluetoothLEManager& m) {
        m.OnDiscoverLEDevice.Bind<&TRecorder::Advertised>(this);
        m.OnDiscoveryEnd.Bind<&TRecorder::Ended>(this);
    }
    void AttachDevice(TBluetoothLEDevice& d) {
        d.OnConnect.Bind<&TRecorder::Connected>(this);
        d.OnDisconnect.Bind<&TRecorder::Disconnected>(this);
        d.OnServicesDiscovered.Bind<&TRecorder::Discovered>(this);
        d.OnCharacteristicRead.Bind<&TRecorder::Read>(this);
        d.OnCharacteristicWrite.Bind<&TRecorder::Written>(this);
        d.OnDescriptorRead.Bind<&TRecorder::DescriptorRead>(this);
        d.OnDescriptorWrite.Bind<&TRecorder::DescriptorWritten>(this);
    }

    void Advertised(TBluetoothLEManager&, TBluetoothLEDevice& d, int32_t rssi, const TScanResponse*) {
        {
            std::lock_guard lock(M);
            Adverts.push_back({&d, rssi});
            Held.push_back(d.shared_from_this());
        }
        AdvertSignal.Notify();
    }
    void Ended(TBluetoothLEManager&, const TBluetoothLEDeviceList& list) {
        {
            std::lock_guard lock(M);
            Ends.push_back(list);
            EndThreads.push_back(std::this_thread::get_id());
        }
        EndSignal.Notify();
    }
    void Connected(TBluetoothLEDevice&) {
        {
            std::lock_guard lock(M);
            Links.push_back(true);
            LinkThreads.push_back(std::this_thread::get_id());
        }
        LinkSignal.Notify();
    }
    void Disconnected(TBluetoothLEDevice&) {
        {
            std::lock_guard lock(M);
            Links.push_back(false);
            LinkThreads.push_back(std::this_thread::get_id());
        }
        LinkSignal.Notify();
    }
    void Discovered(TBluetoothLEDevice&, const TBluetoothGattServiceList& list) {
        std::lock_guard lock(M);
        DiscoveredCount++;
        DiscoveredSize = list.size();
        DiscoveredThread = std::this_thread::get_id();
    }
    void Read(TBluetoothLEDevice&, TBluetoothGattCharacteristic& c, TBluetoothGattStatus status) {
        {
            std::lock_guard lock(M);
            Reads.push_back({&c, status, *c.GetValue(), std::this_thread::get_id()});
        }
        ReadSignal.Notify();
    }
    void Written(TBluetoothLEDevice&, TBluetoothGattCharacteristic& c, TBluetoothGattStatus status) {
        {
            std::lock_guard lock(M);
            Writes.push_back({&c, status, {}, std::this_thread::get_id()});
        }
        WriteSignal.Notify();
    }
    void DescriptorRead(TBluetoothLEDevice&, TBluetoothGattDescriptor& d, TBluetoothGattStatus status) {
        {
            std::lock_guard lock(M);
            DescriptorReads.push_back({&d, status, *d.GetValue(), std::this_thread::get_id()});
        }
        DescriptorReadSignal.Notify();
    }
    void DescriptorWritten(TBluetoothLEDevice&, TBluetoothGattDescriptor& d, TBluetoothGattStatus status) {
        {
            std::lock_guard lock(M);
            DescriptorWrites.push_back({&d, status, *d.GetValue(), std::this_thread::get_id()});
        }
        DescriptorWriteSignal.Notify();
    }

    // Returns a copy made under the lock, so later events cannot change it. Pass a member of this
    // recorder, and never call it while holding M, which is not recursive.
    template <class T>
    T Locked(const T& field) {
        std::lock_guard lock(M);
        return field;
    }

    std::mutex M;
    std::vector<std::pair<TBluetoothLEDevice*, int32_t>> Adverts;
    std::vector<std::shared_ptr<TBluetoothLEDevice>> Held;  // as the library holds the devices it keeps
    std::vector<TBluetoothLEDeviceList> Ends;
    std::vector<std::thread::id> EndThreads;
    std::vector<bool> Links;
    std::vector<std::thread::id> LinkThreads;
    int DiscoveredCount = 0;
    size_t DiscoveredSize = 0;
    std::thread::id DiscoveredThread;
    std::vector<TValueEvent> Reads;
    std::vector<TValueEvent> Writes;
    std::vector<TDescriptorEvent> DescriptorReads;
    std::vector<TDescriptorEvent> DescriptorWrites;
    TSignal AdvertSignal, EndSignal, LinkSignal, ReadSignal, WriteSignal;
    TSignal DescriptorReadSignal, DescriptorWriteSignal;
};

inline bluez::TBluezTimeouts Timeouts(int call, int connect, int resolve, int request, int notify,
                                      int rediscover) {
    bluez::TBluezTimeouts t;
    t.Call = std::chrono::milliseconds(call);
    t.Connect = std::chrono::milliseconds(connect);
    t.Resolve = std::chrono::milliseconds(resolve);
    t.Request = std::chrono::milliseconds(request);
    t.Notify = std::chrono::milliseconds(notify);
    t.Rediscover = std::chrono::milliseconds(rediscover);
    return t;
}

// Short waits, so that a device that never resolves fails a test quickly.
inline bluez::TBluezTimeouts TestTimeouts() {
    return Timeouts(3000, 3000, 1000, 5000, 3000, 1500);
}

// Real bluetoothd over emulated controllers under TCG: a connect takes tens
// of milliseconds, resolving the services a few hundred, and a device BlueZ
// forgot is heard again at the next scan start.
inline bluez::TBluezTimeouts RealTimeouts() {
    return Timeouts(10000, 10000, 10000, 10000, 10000, 12000);
}

// A running BlueZ with adapter hci0 and a back end of the test's own: the
// mock on a private bus, or in the real-stack mode (RealBluez) real
// bluetoothd on the system bus with the test peripheral.
class TBluezTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (RealBluez()) {
            bluez::SetBluezTimeouts(RealTimeouts());
            Adapter = RealAdapter;
            Manager = std::make_unique<bluez::TBluezManager>();
            Events.AttachManager(*Manager);
            return;
        }
        bluez::SetBluezTimeouts(TestTimeouts());
        Bus = std::make_unique<TPrivateBus>();
        Mock = std::make_unique<TMockBluez>(*Bus);
        Mock->Start();
        Adapter = Mock->AddAdapter("hci0");
        Manager = std::make_unique<bluez::TBluezManager>();
        Events.AttachManager(*Manager);
    }
    void TearDown() override {
        // The recorder's handlers may still be returning when a test has seen
        // what it waited for; a manager going meanwhile would leave the
        // thread raising them (which its stop does not join) in freed memory.
        WaitBluezIdle(DefaultDeadline, Manager.get());
        Manager.reset();
        Mock.reset();
        Bus.reset();
    }

    // Runs a scan until `device` (an address) has advertised; its object.
    TBluetoothLEDevice& Find(const std::string& device_path, int16_t rssi = -50) {
        // Makes the wait below count from here: after one earlier advertisement it waits for the
        // second.
        const int before = Events.AdvertSignal.Count();
        Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false);
        Mock->Advertise(device_path, rssi);
        EXPECT_TRUE(Events.AdvertSignal.WaitFor(before + 1));
        // Takes the newest entry, so no other device may advertise during this scan.
        auto* d = Events.Locked(Events.Adverts).back().first;
        Manager->CancelDiscovery();
        Events.AttachDevice(*d);
        return *d;
    }

    // Real-stack mode: scans until the test peripheral has advertised; its
    // object, or null after `deadline`. btvirt sends one report per scan
    // start, and the kernel may drop the first: bluetoothd starts its scan
    // again every 10.24 s, so the deadline spans two starts.
    TBluetoothLEDevice* FindPeripheral(
        std::chrono::milliseconds deadline = std::chrono::milliseconds(25000)) {
        const auto identifier = real::Identifier();
        auto seen = [&]() -> TBluetoothLEDevice* {
            for (const auto& [d, rssi] : Events.Locked(Events.Adverts))
                if (d->Identifier() == TText(identifier.begin(), identifier.end())) return d;
            return nullptr;
        };
        Manager->StartDiscovery(0xFFFFFFFFu, nullptr, false);
        real::Poll([&] { return seen() != nullptr; }, deadline);
        Manager->CancelDiscovery();
        auto* d = seen();
        if (d != nullptr) Events.AttachDevice(*d);
        return d;
    }

    std::unique_ptr<TPrivateBus> Bus;
    std::unique_ptr<TMockBluez> Mock;
    std::string Adapter;
    std::unique_ptr<bluez::TBluezManager> Manager;
    TRecorder Events;
};

}  // namespace pelorin::test
