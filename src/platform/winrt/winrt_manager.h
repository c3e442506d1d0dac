// The manager of the Windows back end: the adapter check, the advertisement
// watcher of a run, the device objects, and the library's own threads.
//
// Threads. No host thread's apartment is ever changed: every Windows Runtime
// call that a host thread asks for runs on a call thread of the library
// (RunInMta), which joined the multithreaded apartment through the
// CoIncrementMTAUsage that the first such call made there; the host thread
// only waits for it. No call waits for a thread behind a slow one: each
// gets a call thread of its own (TCallThreads). Library threads (all radio threads) make their calls
// themselves. Events of the Windows Runtime arrive on its own threads; their
// handlers copy what they need and post the events they cause to the event
// thread (advertisements, connection changes) or the delivery thread
// (notified values), which raise them without any lock held. Read and write
// requests run on the worker pool and raise their completion there.
//
// Advertisements. A scannable advertisement is held until the scan response
// that follows it has come, and then passed on with it as one; the next
// packet of the device, or the run's timer after HoldFor, passes it on
// alone. The run's service filter is decided per device: a device passes
// for the rest of the run once one advertisement (with its scan response)
// has named a service of the filter.
#pragma once

#include <combaseapi.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/device_cache.h"
#include "platform/radio_manager.h"
#include "platform/thread_safety.h"
#include "platform/winrt/winrt_advertising.h"
#include "platform/winrt/winrt_calls.h"
#include "platform/winrt/winrt_com.h"
#include "platform/work_queue.h"

namespace pelorin::platform::winrt {

class TWinrtDevice;
struct TSubscription;

class TWinrtAdapter final : public TBluetoothLEAdapter {};

// A notified value on its way to the delivery thread.
struct TNotifiedValue {
    std::shared_ptr<TWinrtDevice> Device;
    std::shared_ptr<const TSubscription> Subscription;
    TBytes Value;
};

struct TDeliverValue {
    void operator()(const TNotifiedValue& value) const;
};

class TWinrtManager final : public TRadioManager {
   public:
    TWinrtManager();
    ~TWinrtManager() override;

    TBluetoothLEAdapter& CurrentAdapter() override;
    TBluetoothConnectionState ConnectionState() override;
    bool EnableBluetooth() override;
    // The device Windows finds for the address (BluetoothLEDevice.
    // FromBluetoothAddressAsync: paired and connected devices too, also when
    // they do not advertise).
    std::shared_ptr<TBluetoothLEDevice> DeviceFromAddress(uint64_t address) override;

    // Runs `fn` in the multithreaded apartment: here on a library thread,
    // else on a call thread while this thread waits. Passes on what `fn`
    // raises.
    template <class TFn>
    auto RunInMta(TFn&& fn) -> std::invoke_result_t<TFn&> {
        using TResult = std::invoke_result_t<TFn&>;
        if (IsRadioThread()) {
            JoinMta();
            return fn();
        }
        auto task = std::make_shared<std::packaged_task<TResult()>>([this, &fn]() -> TResult {
            JoinMta();
            return fn();
        });
        auto result = task->get_future();
        FCalls.Post([task] { (*task)(); });
        try {
            return result.get();
        } catch (const std::future_error&) {
            throw EBluetoothError("the radio stopped before the call ran");  // Quiesce dropped it
        }
    }

    // Forgets now every device that nothing else holds, however lately it was
    // seen; its link closes as it goes (a test's fresh world: Windows has no
    // word for a device that went away).
    void ForgetUnheldDevices();

    // For the devices, on any thread.
    void PostEvent(std::function<void()> event) { FEvents.Post(std::move(event)); }
    void PostRequest(std::function<void()> request) { FWorkers.Post(std::move(request)); }
    void PostValue(TNotifiedValue value) { FDelivery.Post(std::move(value)); }

    // How long a scannable advertisement waits for its scan response.
    static constexpr std::chrono::milliseconds HoldFor{250};

   private:
    void PrepareScan(uint32_t timeout_ms) override;
    void BeginScan(const std::shared_ptr<const TScanRun>& run) override;
    void EndScan() noexcept override;
    TClock::time_point RunTick(const TScanRun& run) override;
    void StopBackEndThreads(std::vector<TRadioThread>& threads) override;
    void AfterQuiesce() override;

    // The default adapter, checked to do Bluetooth LE in the central role;
    // raises otherwise. On a library thread.
    TComPtr<abi::IBluetoothAdapter> DefaultAdapter();
    // On a library thread: the process's MTA is held (once). Quiesce lets
    // it go only once no other thread of the library is left.
    void JoinMta();
    // Stops and lets go of the watcher, if there is one.
    void StopWatcher() noexcept;
    // On a thread of the Windows Runtime.
    void OnReceived(uint64_t run, abi::IBluetoothLEAdvertisementReceivedEventArgs* args);
    void OnStopped(uint64_t run, abi::IBluetoothLEAdvertisementWatcherStoppedEventArgs* args);
    static bool MayForget(const TWinrtDevice& device);
    // Passes one advertising event of `device` on to the event thread, when
    // it is of the run going on and passes its filter.
    void Report(uint64_t run, const std::shared_ptr<TWinrtDevice>& device, int32_t rssi,
                std::shared_ptr<const TScanResponse> response);
    // Forgets what the held advertisements and the filter kept of a run.
    void ForgetHeld() noexcept;

    TWinrtAdapter FAdapter;
    TCallThreads FCalls;     // calls that host threads ask for, each on a thread at once
    TWorkQueue FEvents{1};   // the event thread
    TWorkQueue FWorkers{4};  // read and write requests
    TDeliveryQueue<TNotifiedValue, TDeliverValue> FDelivery{TDeliverValue{}};

    TMutex FMtaMutex;
    bool FInMta GUARDED_BY(FMtaMutex) = false;
    CO_MTA_USAGE_COOKIE FMtaCookie GUARDED_BY(FMtaMutex) = nullptr;

    // The watcher of the run going on.
    struct TWatcher {
        uint64_t Run = 0;
        TComPtr<abi::IBluetoothLEAdvertisementWatcher> Watcher;
        EventRegistrationToken Received{};
        EventRegistrationToken Stopped{};
        std::shared_ptr<std::atomic<bool>> StopAsked;
    };
    TMutex FWatcherMutex;
    TWatcher FWatcher GUARDED_BY(FWatcherMutex);

    // A scannable advertisement waiting for its scan response.
    struct THeld {
        std::shared_ptr<TWinrtDevice> Device;
        TReceivedPacket Advertisement;
        TClock::time_point Since;
    };
    TMutex FHeldMutex;
    uint64_t FHeldRun GUARDED_BY(FHeldMutex) = 0;                      // the run the two below belong to
    std::unordered_map<uint64_t, THeld> FHeld GUARDED_BY(FHeldMutex);  // by address
    std::unordered_set<uint64_t> FPassed GUARDED_BY(FHeldMutex);       // addresses that passed the filter

    TMutex FDevicesMutex;
    TDeviceCache<TText, TWinrtDevice> FDevices GUARDED_BY(FDevicesMutex);  // by identifier
};

}  // namespace pelorin::platform::winrt
