// The manager of the BlueZ back end: the bus session, the adapter, the
// device objects and the discovery runs.
//
// State is guarded by one lock (Lock()). Signal handlers run on the bus loop
// thread, update state under the lock and post the events they cause to the
// event worker, which raises them without any lock held. No bus call is made
// while the lock is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/bluetooth_le.h"
#include "platform/bluez/bus_session.h"
#include "platform/bluez/dbus_values.h"
#include "platform/bluez/event_worker.h"
#include "platform/device_cache.h"

namespace pelorin::platform::bluez {

class TBluezDevice;
class TBluezCharacteristic;

class TBluezAdapter final : public TBluetoothLEAdapter {};

class TBluezManager final : public TBluetoothLEManager {
   public:
    TBluezManager();
    ~TBluezManager() override;

    TBluetoothLEAdapter& CurrentAdapter() override;
    TBluetoothConnectionState ConnectionState() override;
    bool EnableBluetooth() override;
    bool StartDiscovery(uint32_t timeout_ms, const std::vector<TBluetoothUUID>* filter_uuids,
                        bool force_connect) override;
    bool CancelDiscovery() override;
    void Quiesce() override;
    bool HasRunningThreads() const override;

    // For tests: waits until BlueZ's signals sent so far have been handled,
    // no request is outstanding and every queued event has been raised.
    bool WaitIdle(std::chrono::milliseconds deadline);

    // For the devices.
    std::shared_ptr<TBusSession> Session();  // raises without a bus
    std::mutex& Lock() { return FLock; }
    std::condition_variable& StateChanged() { return FStateChanged; }
    // Under the lock.
    bool BluezPresentLocked() const { return !FOwner.empty(); }
    void Deliver(std::function<void()> event) { FWorker.Post(std::move(event)); }
    // Under the lock: routes the characteristics' notified values to them.
    void RegisterCharacteristicsLocked(
        TBluezDevice& device, const std::vector<std::shared_ptr<TBluezCharacteristic>>& characteristics);
    // Reads the object list again (on the loop thread, in order with the
    // signals); `found` then sees it.
    void Refresh(TBusSession& session, const std::function<void(const TManagedObjects&)>& found = {});

   private:
    struct TRun {
        uint64_t Id = 0;
        bool Active = false;
        bool EndNow = false;  // BlueZ or the adapter went away
        TBluetoothLEDeviceList Seen;
        std::set<TBluezDevice*> SeenSet;  // the devices of Seen, which holds them
        // A time-out's end event is being raised, on EndThread: a cancel or a
        // new start waits for it (AwaitEndLocked).
        bool EndRaising = false;
        std::thread::id EndThread;
    };
    struct TTimer {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Finished;
    };

    void AwaitEndLocked(std::unique_lock<std::mutex>& lock);
    void OnSignal(sdbus::Message& msg);
    void OnBusLost();
    void OnBluezGoneLocked(std::vector<std::function<void()>>& events);
    void OnDeviceProperties(const std::string& path, const TProperties& props, bool added,
                            std::vector<std::function<void()>>& events);
    void OnCharacteristicProperties(const std::string& path, const TProperties& props,
                                    std::vector<std::function<void()>>& events);
    void OnInterfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces,
                             std::vector<std::function<void()>>& events);
    void ApplyObjectsLocked(const TManagedObjects& objects);
    TBluezDevice* DeviceForPathLocked(const std::string& path, const TProperties* props);
    // Under the lock. A device may be forgotten when BlueZ shows no object
    // for it and no link or connection attempt of it is under way.
    static bool MayForgetLocked(const TBluezDevice& device);
    // Under the lock: the manager's references to forgotten devices go.
    void ForgottenLocked(const std::vector<std::shared_ptr<TBluezDevice>>& forgotten);
    void SetConnectedLocked(TBluezDevice& device, bool connected, std::vector<std::function<void()>>& events);
    void RaiseAdvertisement(TBluezDevice& device, int32_t rssi, uint64_t run);
    void RaiseEnd(const TBluetoothLEDeviceList& devices);
    void TimerMain(uint64_t run, bool unlimited, std::chrono::steady_clock::time_point deadline);
    void StartScan(TBusSession& session, const std::string& adapter);  // throws TCallError
    void StopScan();
    void JoinTimers(bool all);
    std::string AdapterPathOrRaise();

    mutable std::mutex FLock;
    std::condition_variable FStateChanged;  // device connection states, ServicesResolved, the run
    mutable std::mutex FSessionMutex;       // guards FSession; never taken on the loop thread
    std::shared_ptr<TBusSession> FSession;
    TEventWorker FWorker;
    TBluezAdapter FAdapter;

    // Guarded by FLock.
    std::string FOwner;        // BlueZ's unique bus name; empty while none
    std::string FAdapterPath;  // empty while no adapter
    TDeviceCache<std::string, TBluezDevice> FDevices;     // by identifier
    std::map<std::string, TBluezDevice*> FDevicesByPath;  // the devices of FDevices that have a path
    std::map<std::string, std::shared_ptr<TBluezCharacteristic>> FCharacteristicsByPath;
    TRun FRun;

    mutable std::mutex FTimersMutex;
    std::vector<TTimer> FTimers;
};

}  // namespace pelorin::platform::bluez
