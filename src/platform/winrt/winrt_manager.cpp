#include "platform/winrt/winrt_manager.h"

#include <combaseapi.h>

#include <optional>

#include "platform/service_filter.h"
#include "platform/winrt/winrt_device.h"

namespace pelorin::platform::winrt {

namespace {

constexpr char16_t AdapterClass[] = u"Windows.Devices.Bluetooth.BluetoothAdapter";
constexpr char16_t WatcherClass[] =
    u"Windows.Devices.Bluetooth.Advertisement.BluetoothLEAdvertisementWatcher";

}  // namespace

void TDeliverValue::operator()(const TNotifiedValue& value) const {
    value.Device->RaiseValue(*value.Subscription, value.Value);
}

TWinrtManager::TWinrtManager() = default;

TWinrtManager::~TWinrtManager() {
    // Only a test frees the manager (the DLL leaves it on the heap at
    // unload), never from the entry point.
    Quiesce();
    ShutDownRuns();
}

void TWinrtManager::JoinMta() {
    TLock lock(FMtaMutex);
    if (FInMta) return;
    // This thread is the library's own and in no apartment: the call makes
    // the MTA and puts this thread (and every other such thread) in it.
    Check(CoIncrementMTAUsage(&FMtaCookie), "CoIncrementMTAUsage");
    FInMta = true;
}

TComPtr<abi::IBluetoothAdapter> TWinrtManager::DefaultAdapter() {
    auto statics = ActivationFactory<abi::IBluetoothAdapterStatics>(AdapterClass);
    TComPtr<abi::IAsyncOperation<abi::IBluetoothAdapter*>> op;
    Check(statics->GetDefaultAsync(op.Put()), "BluetoothAdapter.GetDefaultAsync");
    auto adapter = AwaitObject(op, "BluetoothAdapter.GetDefaultAsync");
    if (!adapter) throw EBluetoothError("no Bluetooth adapter");
    boolean low_energy = 0, central = 0;
    Check(adapter->get_IsLowEnergySupported(&low_energy), "BluetoothAdapter.IsLowEnergySupported");
    Check(adapter->get_IsCentralRoleSupported(&central), "BluetoothAdapter.IsCentralRoleSupported");
    if (!low_energy) throw EBluetoothError("the adapter does not do Bluetooth LE");
    if (!central) throw EBluetoothError("the adapter does not do the central role");
    return adapter;
}

TBluetoothLEAdapter& TWinrtManager::CurrentAdapter() {
    RunInMta([this] { DefaultAdapter(); });
    return FAdapter;
}

std::shared_ptr<TBluetoothLEDevice> TWinrtManager::DeviceFromAddress(uint64_t address) {
    if (address > LargestAddress) {
        RunInMta([this] { DefaultAdapter(); });
        return nullptr;
    }
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<TWinrtDevice> device;
    {
        TLock lock(FDevicesMutex);
        device = FDevices.Sighted(IdentifierOf(address), now,
                                  [&] { return std::make_shared<TWinrtDevice>(*this, address); });
    }
    const bool found = RunInMta([&] {
        DefaultAdapter();
        return device->Locate();
    });
    return found ? device : nullptr;
}

TBluetoothConnectionState TWinrtManager::ConnectionState() {
    try {
        RunInMta([this] { DefaultAdapter(); });
        return TBluetoothConnectionState::Connected;
    } catch (const EBluetoothError&) {
        return TBluetoothConnectionState::Disconnected;
    }
}

bool TWinrtManager::EnableBluetooth() {
    try {
        RunInMta([this] {
            auto adapter = DefaultAdapter();
            TComPtr<abi::IAsyncOperation<abi::IRadio*>> radio_op;
            Check(adapter->GetRadioAsync(radio_op.Put()), "BluetoothAdapter.GetRadioAsync");
            auto radio = AwaitObject(radio_op, "BluetoothAdapter.GetRadioAsync");
            if (!radio) throw EBluetoothError("the adapter has no radio");
            TComPtr<abi::IAsyncOperation<abi::RadioAccessStatus>> set_op;
            Check(radio->SetStateAsync(abi::RadioState::On, set_op.Put()), "Radio.SetStateAsync");
            (void)Await(set_op, "Radio.SetStateAsync");  // the answer means nothing
        });
        return true;
    } catch (...) {
        return false;
    }
}

void TWinrtManager::PrepareScan(uint32_t /*timeout_ms*/) {
    RunInMta([this] { DefaultAdapter(); });
}

void TWinrtManager::BeginScan(const std::shared_ptr<const TScanRun>& run) {
    // A run replaced by this one leaves its watcher behind.
    StopWatcher();
    // A run of 0 ms ends at once: it hears nothing.
    if (run->TimeoutMs == 0) return;
    const uint64_t number = run->Number;
    RunInMta([this, number] {
        TWatcher w;
        w.Run = number;
        w.StopAsked = std::make_shared<std::atomic<bool>>(false);
        w.Watcher = ActivateInstance(WatcherClass).As<abi::IBluetoothLEAdvertisementWatcher>();
        if (!w.Watcher) throw EBluetoothError("the advertisement watcher lacks its interface");
        Check(w.Watcher->put_ScanningMode(abi::BluetoothLEScanningMode::Active), "put_ScanningMode");
        // Extended advertisements are received only when asked for (Windows
        // 10 2004 and later; older systems have no such advertisements).
        if (auto watcher2 = w.Watcher.As<abi::IBluetoothLEAdvertisementWatcher2>())
            watcher2->put_AllowExtendedAdvertisements(1);
        // The handlers may run before add_X returns, and while the watcher
        // is being stopped: they take only the run lock and the device lock.
        auto received = MakeEventHandler<abi::IBluetoothLEAdvertisementWatcher*,
                                         abi::IBluetoothLEAdvertisementReceivedEventArgs*>(
            [this, number](abi::IBluetoothLEAdvertisementWatcher*,
                           abi::IBluetoothLEAdvertisementReceivedEventArgs* args) {
                OnReceived(number, args);
            });
        auto stop_asked = w.StopAsked;
        auto stopped = MakeEventHandler<abi::IBluetoothLEAdvertisementWatcher*,
                                        abi::IBluetoothLEAdvertisementWatcherStoppedEventArgs*>(
            [this, number, stop_asked](abi::IBluetoothLEAdvertisementWatcher*,
                                       abi::IBluetoothLEAdvertisementWatcherStoppedEventArgs* args) {
                if (!stop_asked->load()) OnStopped(number, args);
            });
        Check(w.Watcher->add_Received(received.Get(), &w.Received), "add_Received");
        Check(w.Watcher->add_Stopped(stopped.Get(), &w.Stopped), "add_Stopped");
        const auto started = w.Watcher;
        {
            TLock lock(FWatcherMutex);
            std::swap(FWatcher, w);
        }
        try {
            Check(started->Start(), "BluetoothLEAdvertisementWatcher.Start");
        } catch (...) {
            StopWatcher();
            throw;
        }
        if (w.Watcher) {  // a watcher that a racing start put there meanwhile
            w.StopAsked->store(true);
            w.Watcher->Stop();
            w.Watcher->remove_Received(w.Received);
            w.Watcher->remove_Stopped(w.Stopped);
        }
    });
}

void TWinrtManager::EndScan() noexcept {
    StopWatcher();
}

void TWinrtManager::StopWatcher() noexcept {
    ForgetHeld();
    TWatcher w;
    {
        TLock lock(FWatcherMutex);
        std::swap(FWatcher, w);
    }
    if (!w.Watcher) return;
    try {
        RunInMta([&w] {
            w.StopAsked->store(true);
            w.Watcher->Stop();
            w.Watcher->remove_Received(w.Received);
            w.Watcher->remove_Stopped(w.Stopped);
            w.Watcher.Reset();
        });
    } catch (...) {
        // The watcher stops with its last reference all the same.
    }
}

void TWinrtManager::OnReceived(uint64_t run, abi::IBluetoothLEAdvertisementReceivedEventArgs* args) {
    TReceivedPacket packet;
    if (!RunActive(run) || !ReadPacket(args, packet)) return;
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<TWinrtDevice> device;
    std::vector<std::shared_ptr<TWinrtDevice>> forgotten;  // released after the lock
    {
        TLock lock(FDevicesMutex);
        device = FDevices.Sighted(IdentifierOf(packet.Address), now,
                                  [&] { return std::make_shared<TWinrtDevice>(*this, packet.Address); });
        device->Sighted(packet.Name, packet.NameShortened, packet.Rssi);
        FDevices.SweepIfDue(now, &MayForget, forgotten);
    }
    std::vector<std::pair<int32_t, std::shared_ptr<const TScanResponse>>> events;
    bool held = false;
    {
        TLock lock(FHeldMutex);
        if (FHeldRun != run) {
            FHeld.clear();
            FPassed.clear();
            FHeldRun = run;
        }
        std::optional<THeld> before;
        if (auto it = FHeld.find(packet.Address); it != FHeld.end()) {
            before = std::move(it->second);
            FHeld.erase(it);
        }
        if (packet.ScanResponse) {
            events.emplace_back(packet.Rssi, Combine(before ? &before->Advertisement : nullptr, &packet));
        } else {
            if (before)
                events.emplace_back(before->Advertisement.Rssi, Combine(&before->Advertisement, nullptr));
            if (packet.Scannable) {
                FHeld[packet.Address] = THeld{device, std::move(packet), now};
                held = true;
            } else {
                events.emplace_back(packet.Rssi, Combine(&packet, nullptr));
            }
        }
    }
    for (auto& [rssi, response] : events) Report(run, device, rssi, std::move(response));
    if (held) WakeRunTimer(run);  // its due time
}

void TWinrtManager::Report(uint64_t run, const std::shared_ptr<TWinrtDevice>& device, int32_t rssi,
                           std::shared_ptr<const TScanResponse> response) {
    const auto active = ActiveRun();
    if (!active || active->Number != run) return;
    if (!active->FilterUUIDs.empty()) {
        TLock lock(FHeldMutex);
        if (FHeldRun != run) return;
        if (!FPassed.contains(device->Address())) {
            if (!PassesServiceFilter(*response, active->FilterUUIDs)) return;
            FPassed.insert(device->Address());
        }
    }
    if (!ListInRun(run, *device)) return;
    PostEvent(
        [this, device, run, rssi, response] { RaiseAdvertisement(run, *device, rssi, response.get()); });
}

TRadioManager::TClock::time_point TWinrtManager::RunTick(const TScanRun& run) {
    const auto now = TClock::now();
    auto next = TClock::time_point::max();
    std::vector<THeld> due;
    {
        TLock lock(FHeldMutex);
        if (FHeldRun != run.Number) return next;
        for (auto it = FHeld.begin(); it != FHeld.end();) {
            if (now - it->second.Since >= HoldFor) {
                due.push_back(std::move(it->second));
                it = FHeld.erase(it);
            } else {
                next = std::min(next, it->second.Since + HoldFor);
                ++it;
            }
        }
    }
    // No scan response came: the advertisement goes on alone.
    for (auto& h : due)
        Report(run.Number, h.Device, h.Advertisement.Rssi, Combine(&h.Advertisement, nullptr));
    return next;
}

void TWinrtManager::ForgetHeld() noexcept {
    std::unordered_map<uint64_t, THeld> dropped;  // released after the lock
    TLock lock(FHeldMutex);
    dropped.swap(FHeld);
    FPassed.clear();
}

void TWinrtManager::OnStopped(uint64_t run, abi::IBluetoothLEAdvertisementWatcherStoppedEventArgs* args) {
    // The watcher stopped by itself (the radio went off, or was taken, as
    // args->get_Error tells): the run hears nothing more and ends, with its
    // event. The end goes through the event thread, after the advertisements
    // the watcher reported before it stopped.
    (void)args;
    PostEvent([this, run] { EndRunSoon(run); });
}

void TWinrtManager::ForgetUnheldDevices() {
    std::vector<std::shared_ptr<TWinrtDevice>> forgotten;  // released after the lock
    TLock lock(FDevicesMutex);
    std::vector<TText> keys;
    FDevices.ForEach([&keys](TWinrtDevice& device) { keys.push_back(device.Identifier()); });
    for (const auto& key : keys)
        FDevices.ForgetNow(
            key, [](const TWinrtDevice&) { return true; }, forgotten);
}

bool TWinrtManager::MayForget(const TWinrtDevice& device) {
    return !device.LinkOpen();
}

void TWinrtManager::StopBackEndThreads(std::vector<TRadioThread>& threads) {
    FCalls.Stop(threads);
    FEvents.Stop(threads);
    FWorkers.Stop(threads);
    FDelivery.Stop(threads);
}

void TWinrtManager::AfterQuiesce() {
    ForgetHeld();
    // A thread that Quiesce could not join (one raising an event into the
    // host) may still call the Windows Runtime: the MTA is held until none is
    // left, and let go by a later Quiesce.
    if (RunningRadioThreads() > (IsRadioThread() ? 1 : 0)) return;
    TLock lock(FMtaMutex);
    if (!FInMta) return;
    FInMta = false;
    CoDecrementMTAUsage(std::exchange(FMtaCookie, nullptr));
}

}  // namespace pelorin::platform::winrt

namespace pelorin::platform {

std::unique_ptr<TBluetoothLEManager> CreatePlatformManager() {
    return std::make_unique<winrt::TWinrtManager>();
}

}  // namespace pelorin::platform
