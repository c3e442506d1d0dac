// TPelorin: the manager object behind a manager handle. It binds the library
// to the process-wide platform manager, keeps the host's two discovery
// callbacks, runs discoveries and owns the device objects they make.
//
// Threads. The host's threads call the exports; the platform raises the
// discovery events on its own threads (advertisements on a worker, the end
// of a run on the run's timer thread, or on the caller's thread inside a
// cancel). The device list, its ID index and the filter list are guarded by
// FLock; flags, the reference and the callback slots are atomics. No lock is
// held while the host or the platform is called. A start or a free first
// detaches this manager's handlers from the platform's slots, which waits
// for their calls running on other threads, so no handler works on a list
// that is being released; after calling a host callback a handler never
// touches the manager again (the host may have freed it inside the callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "discovery/name_filter.h"
#include "pelorin64.h"
#include "platform/bluetooth_le.h"

struct TSharedBLEdevice;

// The manager's device objects, in the order in which they were made.
using TBLE_devlist = std::vector<TSharedBLEdevice*>;

struct TPelorin {
   public:
    // The constructor (the object's Create): takes the process-wide platform
    // manager and checks for an adapter. Raises what the platform raises
    // other than a missing adapter.
    TPelorin();
    // Destroy: detaches this manager's handlers from the platform manager,
    // ends its run if that is the platform's current one (no end callback is
    // made), frees the filter list and every device object, in list order.
    // Never raises.
    ~TPelorin();
    TPelorin(const TPelorin&) = delete;
    TPelorin& operator=(const TPelorin&) = delete;

    // BLEmanager_create: a new manager, or null when no adapter was found or
    // the platform failed. Never raises.
    static TPelorin* Make() noexcept;
    // BLEmanager_free: destroys the manager; when it was the last one of the
    // process (and this is not one of its own discovery handlers), the
    // platform's threads are stopped. Null does nothing. Never raises.
    static void Free(TPelorin* manager) noexcept;

    // Discovery runs. `filter` is a host TUEstring buffer (256 bytes) or
    // null for no filter. Raise what the platform raises.
    void StartDiscoveryLive(void* ref, uint32_t timeout_ms, const void* filter);
    void StartDiscoveryInBackground(void* ref, uint32_t timeout_ms, const void* filter);
    void StopDiscovery();

    // The device list.
    // Frees every device object in list order and empties the list. Every
    // object is freed; the first error of a platform device that failed to
    // close passes on afterwards.
    void ClearDeviceList();
    // True when a device with this ID is listed (or being listed). Constant time.
    bool DeviceKnown(uint64_t id) const;
    // Appends the device object to the list.
    void AddDevice(TSharedBLEdevice* device);
    // A copy of the list, for reading.
    TBLE_devlist DeviceList() const;
    // Appends the fragments of `text` to the filter list.
    void FillFilterList(std::u16string_view text);
    pelorin::TFilterList FilterList() const;

    bool RadioAdapterFound() const { return FRadioAdapterFound; }
    bool DiscoveryInProgress() const { return FDiscoveryInProgress.load(); }
    bool StopRequested() const { return FStopDeviceDiscovery.load(); }

    // Host callback slots (the assign exports store into them).
    std::atomic<TUEOnNewDiscoveredDevice> FUEOnNewDiscoveredDevice{nullptr};
    std::atomic<TUEOnDiscoveryEnd> FUEOnDiscoveryEnd{nullptr};

   private:
    void StartDiscovery(void* ref, uint32_t timeout_ms, const void* filter, bool live);
    // Claims `id` for `device`, about to be wrapped: false when it is known.
    bool ClaimID(uint64_t id, const pelorin::platform::TBluetoothLEDevice& device);
    void ReleaseClaim(uint64_t id, const pelorin::platform::TBluetoothLEDevice& device);
    // True when a device object of this list wraps `device`.
    bool PlatformDeviceListed(const pelorin::platform::TBluetoothLEDevice& device) const;
    // Name test, conversion and known check of one platform device, then the
    // wrapping; null when the device is not new or does not pass.
    // `rssi` absent: the device's LastRSSI.
    TSharedBLEdevice* WrapIfNew(pelorin::platform::TBluetoothLEDevice& device, void* ref,
                                std::optional<int32_t> rssi);

    // Platform event handlers.
    void DiscoverLEDevice(pelorin::platform::TBluetoothLEManager& sender,
                          pelorin::platform::TBluetoothLEDevice& device, int32_t rssi,
                          const pelorin::platform::TScanResponse* scan_response);
    void DiscoveryLEEnd(pelorin::platform::TBluetoothLEManager& sender,
                        const pelorin::platform::TBluetoothLEDeviceList& devices);

    // Fields, in the order of the manager's definition.
    std::atomic<void*> FRefToComp{nullptr};
    pelorin::platform::TBluetoothLEManager* FBluetoothManagerLE = nullptr;
    // (FUEOnNewDiscoveredDevice and FUEOnDiscoveryEnd are public above.)
    bool FRadioAdapterFound = false;
    pelorin::platform::TBluetoothLEAdapter* FRadioAdapter = nullptr;
    TBLE_devlist FDevList;
    std::atomic<bool> FStopDeviceDiscovery{false};
    std::atomic<bool> FDiscoveryInProgress{false};
    pelorin::TFilterList FFilterList;

    // Beside the list: its IDs and the platform objects it wraps, so a
    // duplicate advertisement costs the same however many devices are listed;
    // the kind of the last start; the lock.
    std::unordered_set<uint64_t> FDevIndex;
    std::unordered_set<const pelorin::platform::TBluetoothLEDevice*> FListedPlatformDevices;
    std::atomic<bool> FLiveRun{false};
    mutable std::mutex FLock;
};
