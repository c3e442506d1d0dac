// The manager of the BlueZ back end: the bus session, the adapter, the
// device objects and the discovery runs.
//
// State is guarded by one lock (BluezLock()). Signal handlers run on the bus loop
// thread, update state under the lock and post the events they cause to the
// event thread, which raises them in order without any lock held. No bus
// call is made while the lock is held. The runs themselves are the shared
// machinery's (radio_manager.h); BluezLock() is taken before its run lock.
//
// One file per job: the session, event delivery and the adapter
// (bluez_manager.cpp), signal decoding (bluez_signals.cpp), the copy of
// BlueZ's objects (bluez_objects.cpp), the device cache
// (bluez_device_cache.cpp), scans and finding a forgotten device again
// (bluez_scan.cpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/bluez/bluez_gatt.h"
#include "platform/bluez/bluez_lock.h"
#include "platform/bluez/bluez_names.h"
#include "platform/bluez/bluez_read.h"
#include "platform/bluez/dbus/bus_session.h"
#include "platform/device_cache.h"
#include "platform/radio_manager.h"
#include "platform/work_queue.h"

namespace pelorin::platform::bluez {

class TBluezDevice;
class TBluezCharacteristic;

class TBluezAdapter final : public TBluetoothLEAdapter {};

class TBluezManager final : public TRadioManager {
   public:
    TBluezManager();
    ~TBluezManager() override;

    TBluetoothLEAdapter& CurrentAdapter() override;
    TBluetoothConnectionState ConnectionState() override;
    bool EnableBluetooth() override;
    // The device of BlueZ's object at the path the address gives; when BlueZ
    // has none, the bounded scan of Rediscover looks for it (bluez_scan.cpp).
    std::shared_ptr<TBluetoothLEDevice> DeviceFromAddress(uint64_t address) override;

    // For the devices.
    std::shared_ptr<TBusSession> Session();  // raises without a bus
    // Signalled under BluezLock() when device connection states,
    // ServicesResolved or BlueZ's presence change.
    std::condition_variable& StateChanged() { return FStateChanged; }
    bool BluezPresentLocked() const REQUIRES(BluezLock()) { return !FOwner.empty(); }
    // Raises `event` on the event thread, after every event handed over
    // before it.
    void Deliver(std::function<void()> event);
    // Delivers each of `events` in turn, and empties it.
    void DeliverAll(std::vector<std::function<void()>>& events);
    // Routes the characteristics' notified values to them.
    void RegisterCharacteristicsLocked(
        TBluezDevice& device, const std::vector<std::shared_ptr<TBluezCharacteristic>>& characteristics)
        REQUIRES(BluezLock());
    // Reads BlueZ's object list (on the loop thread, in order with the
    // signals); from then on the signals keep the back end's copy current.
    void Refresh(TBusSession& session);
    // Whether the copy of BlueZ's objects is current (Refresh has read them
    // since BlueZ last appeared).
    bool SyncedLocked() const REQUIRES(BluezLock()) { return FSynced; }
    // The device object path that BlueZ gives the device of `identifier`
    // under the adapter (empty without an adapter).
    std::string AdapterDevicePath(const TText& identifier) {
        TLock lock(BluezLock());
        return DevicePathLocked(identifier);
    }
    // Scans (bounded by the Rediscover time-out) until BlueZ shows a device
    // object at `path` again; true when it did. On the caller's thread.
    bool Rediscover(const std::string& path);
    // The GATT objects under a device object, from the copy.
    std::shared_ptr<const std::vector<TGattObject>> GattObjectsUnderLocked(const std::string& device_path)
        REQUIRES(BluezLock());
    // The ATT MTU of the device's link as BlueZ's characteristics under the
    // device object last told it (their MTU property); 0 when none does.
    uint16_t LinkMtuLocked(const std::string& device_path) const REQUIRES(BluezLock());
    // Reads the MTU of the device's link from BlueZ into the copy of its
    // objects (BlueZ does not signal it when a link comes up again).
    void RefreshLinkMtu(TBusSession& session, const std::string& device_path) EXCLUDES(BluezLock());

   private:
    void PrepareScan(uint32_t timeout_ms) override;
    void BeginScan(const std::shared_ptr<const TScanRun>& run) override;
    void EndScan() noexcept override;
    void StopSources() override;
    void StopBackEndThreads(std::vector<TRadioThread>& threads) override;
    void AfterQuiesce() override;
    bool BackEndThreadsRunning() const override;

    // The events made on the loop thread go to the event thread.
    void FlushEvents();

    // Signal decoding (bluez_signals.cpp), on the loop thread.
    void OnSignal(const TMessage& msg);
    void OnBusLost();
    void OnCharacteristicProperties(const std::string& path, const TProperties& props,
                                    std::vector<std::function<void()>>& events);
    void OnCharacteristicValue(std::string_view path, TBytesView bytes,
                               std::vector<std::function<void()>>& events);

    // The copy of BlueZ's objects (bluez_objects.cpp).
    void OnBluezGoneLocked(std::vector<std::function<void()>>& events) REQUIRES(BluezLock());
    void OnGattInterfacesAdded(const std::string& path, const TInterfaces& interfaces);
    void OnGattProperties(const std::string& path, const std::string& interface, const TProperties& props);
    // Drops the GATT objects at and under `path`.
    void ForgetGattObjectsLocked(const std::string& path) REQUIRES(BluezLock());
    void OnInterfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces,
                             std::vector<std::function<void()>>& events);
    void ApplyObjectsLocked(const std::vector<TObject>& objects) REQUIRES(BluezLock());
    std::string AdapterPathOrRaise();

    // The device cache (bluez_device_cache.cpp).
    void OnDeviceProperties(std::string_view path, const TDeviceProperties& props, bool added,
                            std::vector<std::function<void()>>& events);
    // `props`, when not null, are the device's whole property set.
    TBluezDevice* DeviceForPathLocked(std::string_view path, const TDeviceProperties* props)
        REQUIRES(BluezLock());
    // A device may be forgotten when BlueZ shows no object for it and no link
    // or connection attempt of it is under way.
    static bool MayForgetLocked(const TBluezDevice& device) REQUIRES(BluezLock());
    // The manager's references to forgotten devices go.
    void ForgottenLocked(const std::vector<std::shared_ptr<TBluezDevice>>& forgotten) REQUIRES(BluezLock());
    void SetConnectedLocked(TBluezDevice& device, bool connected, std::vector<std::function<void()>>& events)
        REQUIRES(BluezLock());
    // The device object path BlueZ gives `identifier` under the adapter.
    std::string DevicePathLocked(const TText& identifier) const REQUIRES(BluezLock());

    // Scans (bluez_scan.cpp).
    // Sightings, at the start of `run`, of the devices BlueZ heard before it.
    void HeardLocked(const TScanRun& run, std::vector<std::function<void()>>& events) REQUIRES(BluezLock());
    // What the device's advertisements carried, as the host sees an advertisement.
    std::shared_ptr<TScanResponse> AdvertisementLocked(const TBluezDevice& d) REQUIRES(BluezLock());
    // A sighting of the device in `run`: listed and reported, with `data` or
    // else what its advertisements carried.
    void SightedLocked(TBluezDevice& d, uint64_t run, std::shared_ptr<const TScanResponse> data,
                       std::vector<std::function<void()>>& events) REQUIRES(BluezLock());
    // Sets the discovery filter (with `uuids`, a run's service filter) and
    // starts BlueZ's discovery. Throws TCallError.
    void StartScan(TBusSession& session, const std::string& adapter,
                   const std::vector<TBluetoothUUID>& uuids = {});

    std::condition_variable FStateChanged;
    // Sessions whose last reference went on their loop thread, until a host
    // call or Quiesce ends them.
    TBusSessionYard FYard;
    TMutex FSetupMutex;  // held while a session is set up; taken before FSessionMutex
                         // Never taken on the loop thread (Session() checks), never held while
    // the bus is waited for.
    mutable TMutex FSessionMutex;
    std::shared_ptr<TBusSession> FSession GUARDED_BY(FSessionMutex);
    uint64_t FStops GUARDED_BY(FSessionMutex) = 0;  // Quiesce's stops of the session
    struct TRunEvent {
        void operator()(std::function<void()>& event) const { event(); }
    };
    TDeliveryQueue<std::function<void()>, TRunEvent> FWorker{TRunEvent{}};  // the event thread
    // Events made on the loop thread wait here (counted as queued radio work)
    // until the loop has handled what has arrived; then they go to the event
    // thread together, so that a burst of signals costs it one wake-up.
    TMutex FPendingMutex;
    std::vector<std::function<void()>> FPending GUARDED_BY(FPendingMutex);
    TBluezAdapter FAdapter;

    std::string FOwner GUARDED_BY(BluezLock());        // BlueZ's unique bus name; empty while none
    std::string FAdapterPath GUARDED_BY(BluezLock());  // empty while no adapter
    TDeviceCache<TText, TBluezDevice> FDevices GUARDED_BY(BluezLock());  // by identifier
    // The devices of FDevices that have a path, each with where FDevices
    // keeps the time it was last seen (a device with a path stays in FDevices).
    struct TPathEntry {
        TBluezDevice* Device;
        std::chrono::steady_clock::time_point* LastSeen;
    };
    std::map<std::string, TPathEntry, std::less<>> FDevicesByPath GUARDED_BY(BluezLock());
    std::map<std::string, std::shared_ptr<TBluezCharacteristic>, std::less<>> FCharacteristicsByPath
        GUARDED_BY(BluezLock());
    // BlueZ's GATT objects (services, characteristics, descriptors; without
    // the characteristics' values), as one GetManagedObjects listed them and
    // the signals since changed them. Valid while FSynced.
    TManagedObjects FGattObjects GUARDED_BY(BluezLock());
    // What the snapshots of a device are built from, by the device's path:
    // its GATT objects as FGattObjects held them when they were last read,
    // until a GATT object is added, removed, or changes what is read of it.
    std::map<std::string, std::shared_ptr<const std::vector<TGattObject>>> FGattRead GUARDED_BY(BluezLock());
    bool FSynced GUARDED_BY(BluezLock()) = false;
    int FRediscovering GUARDED_BY(BluezLock()) = 0;  // scans of Rediscover under way
    // A run's discovery session is open: a run that replaces the run holding
    // it starts with the session (BlueZ answers InProgress).
    bool FScanning GUARDED_BY(BluezLock()) = false;
};

}  // namespace pelorin::platform::bluez
