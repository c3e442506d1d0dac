// TPelorin: the manager object behind a manager handle. It binds the library
// to the process-wide platform manager, keeps the host's two discovery
// callbacks, runs discoveries and owns the device objects they make.
//
// Threads. The host's threads call the exports; the platform raises the
// discovery events on its own threads (advertisements on a worker, the end
// of a run on the run's timer thread, or on the caller's thread inside a
// cancel). Starts and the free of one manager are serialised by FRunLock.
// The device list, its indexes and the filter are guarded by FLock; flags,
// the reference, the run number and the callback slots are atomics. No lock
// is held while the host or the platform is called.
//
// A start or the free first detaches this manager's handlers from the
// platform's slots, which waits for handlers still working on the list on
// other threads. A handler stops working on the manager before it calls the
// host (LeaveReceiver), and never touches the manager again after that: the
// host may start a new run or free the manager inside its callback, also
// while another callback of the same manager runs on another thread, and
// neither waits for the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "abi/failure_note.h"
#include "discovery/name_filter.h"
#include "pelorin64.h"
#include "platform/bluetooth_le.h"
#include "platform/thread_safety.h"

struct TSharedBLEdevice;

// The manager's device objects, in the order in which they were made.
using TBLE_devlist = std::vector<TSharedBLEdevice*>;

struct TPelorin {
   public:
    // Takes the process-wide platform manager and checks for an adapter.
    // Raises what the platform raises other than a missing adapter.
    TPelorin();
    // Detaches this manager's handlers from the platform manager, ends its
    // run if that is still the run going on (without an end callback; never
    // another manager's run), frees the filter and every device object, in
    // list order. Never raises.
    ~TPelorin();
    TPelorin(const TPelorin&) = delete;
    TPelorin& operator=(const TPelorin&) = delete;

    // BLEmanager_create: a new manager, or null when no adapter was found or
    // the platform failed. Never raises.
    static TPelorin* Make() noexcept;
    // BLEmanager_free: destroys the manager. Null does nothing. Never raises.
    static void Free(TPelorin* manager) noexcept;

    // The assign exports.
    void AssignOnNewDeviceFound(TUEOnNewDiscoveredDevice callback) {
        FUEOnNewDiscoveredDevice.store(callback);
    }
    void AssignOnDiscoveryEnd(TUEOnDiscoveryEnd callback) { FUEOnDiscoveryEnd.store(callback); }
    void AssignOnAdvertisement(TUEOnAdvertisement callback) { FUEOnAdvertisement.store(callback); }

    // The services of the next runs' filter: `count` UUIDs at `uuids`
    // (copied), none for no filter. False, with the filter unchanged, for a
    // null pointer with a non-zero count or a count above
    // PELORIN_SERVICE_FILTER_MAX. Any thread.
    bool SetServiceFilter(const TGUID* uuids, uint64_t count);

    // Discovery runs. `filter` is a host TUEstring buffer (256 bytes) or
    // null for no filter. Raise what the platform raises.
    void StartDiscoveryLive(void* ref, uint32_t timeout_ms, const void* filter);
    void StartDiscoveryInBackground(void* ref, uint32_t timeout_ms, const void* filter);
    void StopDiscovery();

    // BLEmanager_DeviceFromAddress: the record of this manager's device for
    // the 48-bit address, listed like a discovered device (without the name
    // filter); null when the radio neither knows nor finds the device, and
    // for an address above 48 bits. Raises what the platform raises.
    PUE_dev_rec DeviceFromAddress(uint64_t address);

    // The device list.
    // True when a device with this ID is listed (or being listed). Constant time.
    bool DeviceKnown(uint64_t id) const;
    // A copy of the list, for reading.
    TBLE_devlist DeviceList() const;

    bool RadioAdapterFound() const { return FRadioAdapterFound; }

    // BLEmanager_GetLastFailure: the last failure of a start or stop; false
    // when there was none. Any thread.
    bool LastFailure(TUE_failure_rec& out) const { return FFailure.CopyTo(out); }
    // Inside the catch of a failed start or stop (the manager is alive then:
    // a failed start or cancel raised no end): notes what it raised.
    void NoteRunFailure() noexcept {
        FFailure.Note(PELORIN_FAILED_START, pelorin::ReasonOfCurrentException());
    }

   private:
    void StartDiscovery(void* ref, uint32_t timeout_ms, const void* filter, bool live);
    // Appends the device object to the list.
    void AddDevice(TSharedBLEdevice* device);
    // Empties the list and hands over what it held.
    TBLE_devlist TakeDeviceList();
    // Frees the device objects in list order. Every object is freed; the
    // first error of a platform device that failed to close passes on
    // afterwards.
    static void FreeDevices(const TBLE_devlist& devices);
    // Claims `id` for `device`, about to be wrapped: false when it is known.
    bool ClaimID(uint64_t id, const pelorin::platform::TBluetoothLEDevice& device);
    void ReleaseClaim(uint64_t id, const pelorin::platform::TBluetoothLEDevice& device);
    // Name test, conversion and known check of one platform device, then the
    // wrapping; null when the device is not new or does not pass. A device
    // this manager lists already is stored in `*listed` (when not null).
    // `rssi` absent: the device's LastRSSI. `filtered` false: without the
    // name test.
    TSharedBLEdevice* WrapIfNew(pelorin::platform::TBluetoothLEDevice& device, void* ref,
                                std::optional<int32_t> rssi, TSharedBLEdevice** listed = nullptr,
                                bool filtered = true);
    // The listed device object with that ID, or null.
    TSharedBLEdevice* ListedWithID(uint64_t id) const;
    // An advertisement with the advertisement callback set: the new-device
    // callback when the device is new and a live run reports it, then the
    // advertisement callback.
    void ReportAdvertisement(pelorin::platform::TBluetoothLEDevice& device, int32_t rssi,
                             const pelorin::platform::TScanResponse* response, void* ref,
                             TUEOnNewDiscoveredDevice report, TUEOnAdvertisement advertised);

    // Platform event handlers.
    void DiscoverLEDevice(pelorin::platform::TBluetoothLEManager& sender,
                          pelorin::platform::TBluetoothLEDevice& device, int32_t rssi,
                          const pelorin::platform::TScanResponse* scan_response);
    void DiscoveryLEEnd(pelorin::platform::TBluetoothLEManager& sender,
                        const pelorin::platform::TBluetoothLEDeviceList& devices);

    std::atomic<void*> FRefToComp{nullptr};                                 // the ref of the last start
    pelorin::platform::TBluetoothLEManager* FBluetoothManagerLE = nullptr;  // set once, by the constructor
    std::atomic<TUEOnNewDiscoveredDevice> FUEOnNewDiscoveredDevice{nullptr};
    std::atomic<TUEOnDiscoveryEnd> FUEOnDiscoveryEnd{nullptr};
    std::atomic<TUEOnAdvertisement> FUEOnAdvertisement{nullptr};
    bool FRadioAdapterFound = false;  // set once, by the constructor
    std::atomic<bool> FStopDeviceDiscovery{false};
    std::atomic<bool> FDiscoveryInProgress{false};
    std::atomic<bool> FLiveRun{false};  // the kind of the last start
    // The platform's number of this manager's last run, written by the
    // platform as the run becomes the one going on.
    std::atomic<uint64_t> FRun{0};
    pelorin::TLastFailure FFailure;

    // Serialises this manager's starts and its free.
    pelorin::TMutex FRunLock;

    // The list, and beside it its IDs and the platform objects it wraps, so a
    // duplicate advertisement costs the same however many devices are
    // listed (with the device object made for each, null while it is being
    // made); the filter of the current run, replaced as a whole by a start;
    // the services of the next runs' filter.
    mutable pelorin::TMutex FLock;
    TBLE_devlist FDevList GUARDED_BY(FLock);
    std::unordered_set<uint64_t> FDevIndex GUARDED_BY(FLock);
    std::unordered_map<const pelorin::platform::TBluetoothLEDevice*, TSharedBLEdevice*> FListedPlatformDevices
        GUARDED_BY(FLock);
    std::vector<pelorin::platform::TBluetoothUUID> FServiceFilter GUARDED_BY(FLock);
    std::shared_ptr<const pelorin::TFilterList> FFilterList GUARDED_BY(FLock) =
        std::make_shared<const pelorin::TFilterList>();
};
