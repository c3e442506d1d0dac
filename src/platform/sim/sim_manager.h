// The virtual radio: the platform manager of the Pelorin64Sim library.
//
// Threads, as the Windows back end raises events: advertisements on one
// advertisement worker; the end of a run on that run's timer thread (or on
// the caller's thread inside CancelDiscovery); link changes on a connection
// thread; read and write completions on a small worker pool; notified values
// on one delivery thread. Service discovery runs on the caller's thread.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/device_cache.h"
#include "platform/sim/sim_delivery.h"
#include "platform/sim/sim_runtime.h"
#include "platform/sim/sim_world.h"

namespace pelorin::platform::sim {

class TSimDevice;
class TSimCharacteristic;

// One discovery run.
struct TScanRun {
    uint64_t Id = 0;
    bool Unlimited = false;
    std::chrono::steady_clock::time_point Deadline{};
    std::vector<TBluetoothUUID> Filter;
    // Guarded by the world lock.
    bool Ended = false;
    TBluetoothLEDeviceList Devices;
    // The time-out's end event is being raised, on this thread.
    bool EndRaising = false;
    std::thread::id EndThread;
    // The timer's wake-ups.
    std::mutex TimerMutex;
    std::condition_variable TimerWake;
    bool TimerStop = false;
    bool TimerRecheck = false;

    void StopTimer();
    void WakeTimer();
};

class TSimManager final : public TBluetoothLEManager {
   public:
    TSimManager();
    ~TSimManager() override;

    TBluetoothLEAdapter& CurrentAdapter() override;
    TBluetoothConnectionState ConnectionState() override;
    bool EnableBluetooth() override { return false; }
    bool StartDiscovery(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                        bool force_connect) override;
    bool CancelDiscovery() override;
    void Quiesce() override;
    bool HasRunningThreads() const override;

    // The following need the world lock.

    // True while a run is going on.
    bool ScanningLocked() const { return FRun && !FRun->Ended; }
    // Queues `count` advertisements of the peripheral for the running scan.
    bool AdvertiseLocked(const std::shared_ptr<TWorldPeripheral>& peripheral, uint32_t count);
    // A peripheral appeared or started advertising during a run.
    void PeripheralAppearedLocked(const std::shared_ptr<TWorldPeripheral>& peripheral);
    // The radio's device for the identifier, or null.
    std::shared_ptr<TSimDevice> FindDeviceLocked(const TText& identifier) const;
    // The link of a device went up or down.
    void PostLinkChange(TSimDevice& device, bool up);
    // Stores a written value in the echo target and notifies it.
    void EchoLocked(TWorldPeripheral& peripheral, const TWorldCharacteristic& written, const TBytes& value);
    // Notifies the value when the characteristic is subscribed.
    bool NotifyLocked(TWorldCharacteristic& characteristic, TBytes value);
    TDeliveryQueue& Deliveries() { return FDeliveries; }

    // Any thread, any lock.
    void PostCompletion(TTaskQueue::TTask task) { FCompletions.Post(std::move(task)); }

   private:
    // The device of the peripheral (made when the radio has none), seen at `now`.
    std::shared_ptr<TSimDevice> DeviceForLocked(const std::shared_ptr<TWorldPeripheral>& peripheral,
                                                std::chrono::steady_clock::time_point now);
    // On the advertisement worker, under the world lock: forgets the devices
    // that nothing else holds, that have no link open and that the radio has
    // not seen lately, at most once in a sweep interval. What they held is
    // handed back, to be dropped after the lock.
    void ForgetUnseenLocked(std::chrono::steady_clock::time_point now,
                            std::vector<std::shared_ptr<TSimDevice>>& forgotten,
                            std::vector<std::shared_ptr<const TBluetoothGattCharacteristicList>>& retired);
    void DeliverAdvertisements(const std::shared_ptr<TWorldPeripheral>& peripheral,
                               const std::shared_ptr<TScanRun>& run, uint32_t count);
    void RunTimer(const std::shared_ptr<TScanRun>& run);
    // Stops every queue and hands over their threads and the run timers', to
    // be joined or detached by the caller.
    std::vector<TRadioThread> StopThreads();
    // Schedules the periodic advertisements that are due; returns when the next is.
    std::chrono::steady_clock::time_point AdvertiseDueLocked(const std::shared_ptr<TScanRun>& run);
    void EndByTimeout(const std::shared_ptr<TScanRun>& run);

    TBluetoothLEAdapter FAdapter;
    TTaskQueue FAdvertisements{1};
    TTaskQueue FConnections{1};
    TTaskQueue FCompletions{4};
    TDeliveryQueue FDeliveries;

    // Guarded by the world lock.
    TDeviceCache<TText, TSimDevice> FDevices;
    std::shared_ptr<TScanRun> FRun;
    uint64_t FRunCount = 0;

    // Run timers not joined yet.
    // Signalled (under the world lock) when a time-out's end event has been
    // raised: a cancel or a new start waits for it, so that the end of a run
    // never arrives after the caller has moved on to the next run.
    std::condition_variable FEndRaised;
    void AwaitEndLocked(std::unique_lock<std::mutex>& world_lock, const std::shared_ptr<TScanRun>& run);
    std::mutex FTimersMutex;
    std::vector<TRadioThread> FTimers;
};

}  // namespace pelorin::platform::sim
