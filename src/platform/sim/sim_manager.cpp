#include "platform/sim/sim_manager.h"

#include <algorithm>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_gatt.h"

namespace pelorin::platform::sim {

using TClock = std::chrono::steady_clock;

void TScanRun::StopTimer() {
    {
        std::lock_guard lock(TimerMutex);
        TimerStop = true;
    }
    TimerWake.notify_all();
}

void TScanRun::WakeTimer() {
    {
        std::lock_guard lock(TimerMutex);
        TimerRecheck = true;
    }
    TimerWake.notify_all();
}

TSimManager::TSimManager() {
    std::lock_guard lock(World().Mutex);
    World().Radio = this;
}

TSimManager::~TSimManager() {
    std::shared_ptr<TScanRun> run;
    std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>> retired;
    {
        std::lock_guard lock(World().Mutex);
        auto& world = World();
        if (world.Radio == this) world.Radio = nullptr;
        for (auto& p : world.Peripherals) ClearSubscriptions(*p);
        if (FRun) {
            FRun->Ended = true;
            run = FRun;
        }
        FDevices.ForEach([&](TSimDevice& device) {
            auto lists = device.RetireServices();
            for (auto& l : lists) retired.push_back(std::move(l));
        });
    }
    if (run) run->StopTimer();
    // Freed only while no radio thread runs (at unload): nothing may be joined here.
    std::vector<TRadioThread> threads = StopThreads();
    DetachRadioThreads(threads);
}

TBluetoothLEAdapter& TSimManager::CurrentAdapter() {
    std::lock_guard lock(World().Mutex);
    if (!World().AdapterPresent) throw EBluetoothError("no Bluetooth adapter is present");
    return FAdapter;
}

TBluetoothConnectionState TSimManager::ConnectionState() {
    std::lock_guard lock(World().Mutex);
    return World().AdapterPresent ? TBluetoothConnectionState::Connected
                                  : TBluetoothConnectionState::Disconnected;
}

bool TSimManager::StartDiscovery(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                                 bool /*force_connect*/) {
    auto run = std::make_shared<TScanRun>();
    run->Unlimited = timeout_ms == 0xFFFFFFFFu;
    const auto now = TClock::now();
    run->Deadline = now + std::chrono::milliseconds(timeout_ms);
    if (filter_uuids != nullptr) run->Filter = *filter_uuids;
    std::shared_ptr<TScanRun> replaced;
    {
        std::unique_lock lock(World().Mutex);
        auto& world = World();
        AwaitEndLocked(lock, std::shared_ptr<TScanRun>(FRun));
        if (!world.AdapterPresent) throw EBluetoothError("no Bluetooth adapter is present");
        if (TakeFault(world.RadioFaults, PELORIN_SIM_FAULT_SCAN_RAISES))
            throw EBluetoothError("the scan cannot be started");
        // A start during a run replaces that run, which then ends without an event.
        if (FRun && !FRun->Ended) {
            FRun->Ended = true;
            replaced = FRun;
        }
        run->Id = ++FRunCount;
        FRun = run;
        if (timeout_ms != 0) {
            for (auto& p : world.Peripherals) {
                if (p->Removed || !p->Advertising) continue;
                AdvertiseLocked(p, 1);
                if (p->AdvertisingIntervalMs > 0)
                    p->NextAdvertisement = now + std::chrono::milliseconds(p->AdvertisingIntervalMs);
            }
        }
    }
    if (replaced) replaced->StopTimer();
    std::lock_guard lock(FTimersMutex);
    JoinRadioThreads(FTimers, false);
    FTimers.push_back(SpawnRadioThread([this, run] { RunTimer(run); }));
    return true;
}

bool TSimManager::CancelDiscovery() {
    std::shared_ptr<TScanRun> run;
    TBluetoothLEDeviceList devices;
    {
        std::unique_lock lock(World().Mutex);
        if (TakeFault(World().RadioFaults, PELORIN_SIM_FAULT_CANCEL_RAISES))
            throw EBluetoothError("the scan cannot be cancelled");
        if (FRun && FRun->Ended) AwaitEndLocked(lock, std::shared_ptr<TScanRun>(FRun));
        if (!FRun || FRun->Ended) return false;
        run = FRun;
        run->Ended = true;
        devices = std::move(run->Devices);
    }
    run->StopTimer();
    OnDiscoveryEnd.Raise(*this, devices);  // on the caller's thread; what it throws passes on
    return true;
}

void TSimManager::Quiesce() {
    std::shared_ptr<TScanRun> run;
    {
        std::lock_guard lock(World().Mutex);
        if (FRun && !FRun->Ended) FRun->Ended = true;
        run = FRun;
    }
    if (run) run->StopTimer();
    std::vector<TRadioThread> threads = StopThreads();
    // On a radio thread (inside a handler) only finished threads are joined:
    // the others end on their own once their handler has returned.
    JoinRadioThreads(threads, !IsRadioThread());
    if (!threads.empty()) {
        std::lock_guard lock(FTimersMutex);
        for (auto& t : threads) FTimers.push_back(std::move(t));
    }
}

std::vector<TRadioThread> TSimManager::StopThreads() {
    std::vector<TRadioThread> threads;
    FAdvertisements.Stop(threads);
    FConnections.Stop(threads);
    FCompletions.Stop(threads);
    FDeliveries.Stop(threads);
    std::lock_guard lock(FTimersMutex);
    for (auto& t : FTimers) threads.push_back(std::move(t));
    FTimers.clear();
    return threads;
}

bool TSimManager::HasRunningThreads() const {
    return RunningRadioThreads() > 0;
}

bool TSimManager::AdvertiseLocked(const std::shared_ptr<TWorldPeripheral>& peripheral, uint32_t count) {
    if (!ScanningLocked() || peripheral->Removed || !peripheral->Advertising || count == 0) return false;
    FAdvertisements.Post(
        [this, peripheral, run = FRun, count] { DeliverAdvertisements(peripheral, run, count); });
    return true;
}

void TSimManager::PeripheralAppearedLocked(const std::shared_ptr<TWorldPeripheral>& peripheral) {
    if (!ScanningLocked() || peripheral->Removed || !peripheral->Advertising) return;
    AdvertiseLocked(peripheral, 1);
    if (peripheral->AdvertisingIntervalMs > 0) {
        peripheral->NextAdvertisement =
            TClock::now() + std::chrono::milliseconds(peripheral->AdvertisingIntervalMs);
        FRun->WakeTimer();
    }
}

std::shared_ptr<TSimDevice> TSimManager::FindDeviceLocked(const TText& identifier) const {
    return FDevices.Find(identifier);
}

std::shared_ptr<TSimDevice> TSimManager::DeviceForLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                                         TClock::time_point now) {
    return FDevices.Sighted(peripheral->Identifier, now,
                            [&] { return std::make_shared<TSimDevice>(*this, peripheral->Identifier); });
}

void TSimManager::ForgetUnseenLocked(
    TClock::time_point now, std::vector<std::shared_ptr<TSimDevice>>& forgotten,
    std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>>& retired) {
    const size_t first = forgotten.size();
    FDevices.SweepIfDue(
        now, [](const TSimDevice& d) { return !d.LinkOpenLocked(); }, forgotten);
    // A forgotten device's services refer back to their characteristic lists.
    for (size_t i = first; i < forgotten.size(); ++i)
        for (auto& l : forgotten[i]->RetireServices()) retired.push_back(std::move(l));
}

void TSimManager::PostLinkChange(TSimDevice& device, bool up) {
    FConnections.Post([d = device.Shared(), up] {
        if (up)
            d->OnConnect.Raise(*d);
        else
            d->OnDisconnect.Raise(*d);
    });
}

void TSimManager::EchoLocked(TWorldPeripheral& peripheral, const TWorldCharacteristic& written,
                             const TBytes& value) {
    if (written.EchoService < 0 || size_t(written.EchoService) >= peripheral.Services.size()) return;
    auto& service = *peripheral.Services[size_t(written.EchoService)];
    if (written.EchoCharacteristic < 0 ||
        size_t(written.EchoCharacteristic) >= service.Characteristics.size())
        return;
    auto& target = *service.Characteristics[size_t(written.EchoCharacteristic)];
    target.Value = value;
    NotifyLocked(target, value);
}

bool TSimManager::NotifyLocked(TWorldCharacteristic& characteristic, TBytes value) {
    if (!characteristic.Subscriber) return false;
    FDeliveries.Post({characteristic.SubscriberDevice, characteristic.Subscriber, std::move(value)});
    return true;
}

void TSimManager::DeliverAdvertisements(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                        const std::shared_ptr<TScanRun>& run, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        std::shared_ptr<TSimDevice> device;
        std::vector<std::shared_ptr<TSimDevice>> forgotten;
        std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>> retired;
        int32_t rssi = 0;
        {
            const auto now = SightingClockNow();
            std::lock_guard lock(World().Mutex);
            if (run->Ended || peripheral->Removed || !peripheral->Advertising) return;
            if (!run->Filter.empty()) {
                bool listed = false;
                for (const auto& s : peripheral->Services)
                    listed = listed ||
                             std::find(run->Filter.begin(), run->Filter.end(), s->UUID) != run->Filter.end();
                if (!listed) return;
            }
            device = DeviceForLocked(peripheral, now);
            device->Advertised(peripheral);
            rssi = peripheral->Rssi;
            if (device->ListedInRun() != run->Id) {
                device->ListedInRun() = run->Id;
                run->Devices.push_back(device);
            }
            ForgetUnseenLocked(now, forgotten, retired);
        }
        retired.clear();
        forgotten.clear();
        try {
            OnDiscoverLEDevice.Raise(*this, *device, rssi, nullptr);
        } catch (...) {
        }
    }
}

TClock::time_point TSimManager::AdvertiseDueLocked(const std::shared_ptr<TScanRun>& run) {
    const auto now = TClock::now();
    auto next = TClock::time_point::max();
    for (auto& p : World().Peripherals) {
        if (p->Removed || !p->Advertising || p->AdvertisingIntervalMs == 0) continue;
        const auto interval = std::chrono::milliseconds(p->AdvertisingIntervalMs);
        if (p->NextAdvertisement <= now) {
            if (FRun == run) AdvertiseLocked(p, 1);
            p->NextAdvertisement += interval;
            if (p->NextAdvertisement <= now) p->NextAdvertisement = now + interval;
        }
        next = std::min(next, p->NextAdvertisement);
    }
    return next;
}

void TSimManager::RunTimer(const std::shared_ptr<TScanRun>& run) {
    for (;;) {
        auto next = TClock::time_point::max();
        {
            std::lock_guard lock(World().Mutex);
            if (run->Ended) return;
            next = AdvertiseDueLocked(run);
        }
        if (!run->Unlimited) next = std::min(next, run->Deadline);
        {
            std::unique_lock lock(run->TimerMutex);
            const auto woken = [&] { return run->TimerStop || run->TimerRecheck; };
            if (next == TClock::time_point::max())
                run->TimerWake.wait(lock, woken);
            else
                run->TimerWake.wait_until(lock, next, woken);
            if (run->TimerStop) return;
            run->TimerRecheck = false;
        }
        if (!run->Unlimited && TClock::now() >= run->Deadline) {
            EndByTimeout(run);
            return;
        }
    }
}

void TSimManager::EndByTimeout(const std::shared_ptr<TScanRun>& run) {
    TBluetoothLEDeviceList devices;
    {
        std::lock_guard lock(World().Mutex);
        if (run->Ended) return;
        run->Ended = true;
        run->EndRaising = true;
        run->EndThread = std::this_thread::get_id();
        devices = std::move(run->Devices);
        WorkPosted(1);
    }
    try {
        OnDiscoveryEnd.Raise(*this, devices);
    } catch (...) {
    }
    {
        std::lock_guard lock(World().Mutex);
        run->EndRaising = false;
    }
    FEndRaised.notify_all();
    WorkDone(1);
}

void TSimManager::AwaitEndLocked(std::unique_lock<std::mutex>& world_lock,
                                 const std::shared_ptr<TScanRun>& run) {
    // Never from inside an event handler: not for an end that this thread
    // itself is raising (a handler that cancels or starts again from inside
    // the end), and not where the end's own handler may be waiting for this
    // thread's handler to return (a free inside the end detaches and waits).
    if (run == nullptr || !run->EndRaising || run->EndThread == std::this_thread::get_id() || InsideEvent())
        return;
    FEndRaised.wait(world_lock, [&] { return !run->EndRaising; });
}

}  // namespace pelorin::platform::sim

namespace pelorin::platform {

std::unique_ptr<TBluetoothLEManager> CreatePlatformManager() {
    return std::make_unique<sim::TSimManager>();
}

}  // namespace pelorin::platform
