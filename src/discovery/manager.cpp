#include "discovery/manager.h"

#include <exception>
#include <memory>
#include <optional>

#include "abi/host_array.h"
#include "abi/records.h"
#include "device/shared_ble_device.h"
#include "discovery/identifier.h"

using pelorin::platform::TBluetoothConnectionState;
using pelorin::platform::TBluetoothLEDevice;
using pelorin::platform::TBluetoothLEDeviceList;
using pelorin::platform::TBluetoothLEManager;
using pelorin::platform::TScanResponse;
using pelorin::platform::TText;

namespace {

// Managers made by Make and not yet freed.
std::atomic<int> LiveManagers{0};

// Depth of the managers' discovery handlers on the current thread. The
// platform's threads are not stopped from inside one of its own events.
thread_local int HandlerDepth = 0;
// The last manager was freed inside a discovery handler on this thread: the
// stop waits until the export whose platform call raised that event returns
// (a host thread then); on the platform's own threads it is skipped.
thread_local bool QuiescePending = false;

struct THandlerMark {
    THandlerMark() { ++HandlerDepth; }
    ~THandlerMark() { --HandlerDepth; }
    THandlerMark(const THandlerMark&) = delete;
    THandlerMark& operator=(const THandlerMark&) = delete;
};

// With no manager left, the platform's threads are stopped (they start again
// on demand).
void QuiesceWhenNoneLeft() noexcept {
    if (LiveManagers.load() != 0 || !TBluetoothLEManager::Exists()) return;
    if (HandlerDepth > 0) {
        QuiescePending = true;
        return;
    }
    QuiescePending = false;
    try {
        TBluetoothLEManager::Current().Quiesce();
    } catch (...) {
    }
}

// Ends an export's call into the platform that may raise events on the
// calling thread: runs a stop that a free inside those events left pending.
struct TPlatformCall {
    TPlatformCall() = default;
    ~TPlatformCall() {
        if (QuiescePending && HandlerDepth == 0) QuiesceWhenNoneLeft();
    }
    TPlatformCall(const TPlatformCall&) = delete;
    TPlatformCall& operator=(const TPlatformCall&) = delete;
};

}  // namespace

TPelorin::TPelorin() {
    FBluetoothManagerLE = &TBluetoothLEManager::Current();
    try {
        FRadioAdapter = &FBluetoothManagerLE->CurrentAdapter();
        FRadioAdapterFound = true;
    } catch (...) {
        FRadioAdapterFound = false;
    }
    if (FBluetoothManagerLE->ConnectionState() == TBluetoothConnectionState::Disconnected) {
        (void)FBluetoothManagerLE->EnableBluetooth();
    }
}

TPelorin::~TPelorin() {
    FStopDeviceDiscovery.store(true);
    auto& platform = *FBluetoothManagerLE;
    // The run is this manager's to end only while its handlers are the
    // platform's current ones. They are detached first, so the end that the
    // cancel raises reaches nobody: a free makes no end callback.
    const bool run_is_ours = platform.OnDiscoveryEnd.IsAssignedTo(this) && FDiscoveryInProgress.load();
    platform.OnDiscoverLEDevice.Detach(this);
    platform.OnDiscoveryEnd.Detach(this);
    if (run_is_ours) {
        try {
            platform.CancelDiscovery();
        } catch (...) {
        }
    }
    FFilterList.clear();
    try {
        ClearDeviceList();
    } catch (...) {
    }
}

TPelorin* TPelorin::Make() noexcept {
    TPelorin* made = nullptr;
    try {
        auto manager = std::make_unique<TPelorin>();
        if (manager->FRadioAdapterFound) {
            LiveManagers.fetch_add(1);
            made = manager.release();
        }
    } catch (...) {
    }
    if (made == nullptr) QuiesceWhenNoneLeft();
    return made;
}

void TPelorin::Free(TPelorin* manager) noexcept {
    if (manager == nullptr) return;
    delete manager;
    LiveManagers.fetch_sub(1);
    QuiesceWhenNoneLeft();
}

void TPelorin::StartDiscoveryLive(void* ref, uint32_t timeout_ms, const void* filter) {
    StartDiscovery(ref, timeout_ms, filter, true);
}

void TPelorin::StartDiscoveryInBackground(void* ref, uint32_t timeout_ms, const void* filter) {
    StartDiscovery(ref, timeout_ms, filter, false);
}

void TPelorin::StartDiscovery(void* ref, uint32_t timeout_ms, const void* filter, bool live) {
    auto& platform = *FBluetoothManagerLE;
    const TText filter_text = filter != nullptr ? pelorin::ReadHostUEstring(filter) : TText();

    // No handler of this manager may work on the list while it is released:
    // detaching waits for their calls on other threads (a call on this
    // thread, the host's callback that started this run, touches nothing
    // afterwards).
    const bool had_live = platform.OnDiscoverLEDevice.IsAssignedTo(this);
    const bool had_end = platform.OnDiscoveryEnd.IsAssignedTo(this);
    platform.OnDiscoverLEDevice.Detach(this);
    platform.OnDiscoveryEnd.Detach(this);

    FRefToComp.store(ref);
    try {
        ClearDeviceList();
    } catch (...) {
        // The start ends here; the handlers stay as they were.
        if (had_end && !platform.OnDiscoveryEnd.IsAssigned()) {
            platform.OnDiscoveryEnd.Bind<&TPelorin::DiscoveryLEEnd>(this);
        }
        if (had_live && !platform.OnDiscoverLEDevice.IsAssigned()) {
            platform.OnDiscoverLEDevice.Bind<&TPelorin::DiscoverLEDevice>(this);
        }
        throw;
    }
    // The filter is written only here, while no handler of this manager can
    // run, so the handlers read it without the lock.
    FFilterList.clear();
    FillFilterList(filter_text);
    FStopDeviceDiscovery.store(false);
    FLiveRun.store(live);

    platform.OnDiscoveryEnd.Bind<&TPelorin::DiscoveryLEEnd>(this);
    if (live) {
        platform.OnDiscoverLEDevice.Bind<&TPelorin::DiscoverLEDevice>(this);
    } else {
        platform.OnDiscoverLEDevice.Clear();
    }
    FDiscoveryInProgress.store(true);
    // A platform may raise events inside; the host may free this manager
    // there, so nothing of it is touched afterwards.
    const TPlatformCall call;
    (void)platform.StartDiscovery(timeout_ms, nullptr, false);
}

void TPelorin::StopDiscovery() {
    FStopDeviceDiscovery.store(true);
    auto& platform = *FBluetoothManagerLE;
    // Once the stop returns no new-device callback of this manager runs:
    // detaching waits for one still running on another thread.
    platform.OnDiscoverLEDevice.Detach(this);
    // The cancel raises the end on this thread; its callback may free this
    // manager, so nothing of it is touched afterwards.
    if (!FDiscoveryInProgress.load()) return;
    const TPlatformCall call;
    (void)platform.CancelDiscovery();
}

void TPelorin::ClearDeviceList() {
    TBLE_devlist released;
    {
        std::lock_guard lock(FLock);
        released.swap(FDevList);
        FDevIndex.clear();
        FListedPlatformDevices.clear();
    }
    std::exception_ptr first_error;
    for (TSharedBLEdevice* device : released) {
        try {
            TSharedBLEdevice::Free(device);
        } catch (...) {
            if (!first_error) first_error = std::current_exception();
        }
    }
    if (first_error) std::rethrow_exception(first_error);
}

bool TPelorin::DeviceKnown(uint64_t id) const {
    std::lock_guard lock(FLock);
    return FDevIndex.contains(id);
}

void TPelorin::AddDevice(TSharedBLEdevice* device) {
    std::lock_guard lock(FLock);
    FDevList.push_back(device);
    FDevIndex.insert(device->ID());
}

TBLE_devlist TPelorin::DeviceList() const {
    std::lock_guard lock(FLock);
    return FDevList;
}

void TPelorin::FillFilterList(std::u16string_view text) {
    pelorin::AppendFilterFragments(text, FFilterList);
}

pelorin::TFilterList TPelorin::FilterList() const {
    return FFilterList;
}

bool TPelorin::ClaimID(uint64_t id, const TBluetoothLEDevice& device) {
    std::lock_guard lock(FLock);
    if (FDevIndex.contains(id)) return false;
    FDevIndex.insert(id);
    FListedPlatformDevices.insert(&device);
    return true;
}

void TPelorin::ReleaseClaim(uint64_t id, const TBluetoothLEDevice& device) {
    std::lock_guard lock(FLock);
    FDevIndex.erase(id);
    FListedPlatformDevices.erase(&device);
}

bool TPelorin::PlatformDeviceListed(const TBluetoothLEDevice& device) const {
    std::lock_guard lock(FLock);
    return FListedPlatformDevices.contains(&device);
}

TSharedBLEdevice* TPelorin::WrapIfNew(TBluetoothLEDevice& device, void* ref, std::optional<int32_t> rssi) {
    // The platform hands out the same object whenever a device is seen
    // again, and a listed object's ID is listed: whatever its name says now,
    // the steps below would drop it. Dropping it first spares a repeated
    // advertisement the name read, the filter test and the conversion.
    if (PlatformDeviceListed(device)) return nullptr;
    const TText name = device.DeviceName();
    if (!pelorin::PassesNameFilter(FFilterList, name)) return nullptr;
    // A device whose identifier is not hexadecimal is skipped.
    const auto id = pelorin::TryIdentifierToID(device.Identifier());
    if (!id || !ClaimID(*id, device)) return nullptr;
    TSharedBLEdevice* made = nullptr;
    try {
        made = pelorin::WrapPlatformDevice(device, ref, *id, rssi ? *rssi : device.LastRSSI(), name);
    } catch (...) {
        ReleaseClaim(*id, device);
        throw;
    }
    AddDevice(made);
    return made;
}

void TPelorin::DiscoverLEDevice(TBluetoothLEManager&, TBluetoothLEDevice& device, int32_t rssi,
                                const TScanResponse*) {
    THandlerMark mark;
    if (FStopDeviceDiscovery.load()) return;
    const TUEOnNewDiscoveredDevice report = FUEOnNewDiscoveredDevice.load();
    if (report == nullptr) return;
    void* const ref = FRefToComp.load();
    TSharedBLEdevice* made = WrapIfNew(device, ref, rssi);
    // With a null reference the device stays listed but is not reported.
    if (made == nullptr || ref == nullptr) return;
    const PUE_dev_rec record = made->PUErec();
    report(ref, record);
    // The host may have freed this manager inside the callback.
}

void TPelorin::DiscoveryLEEnd(TBluetoothLEManager&, const TBluetoothLEDeviceList& devices) {
    THandlerMark mark;
    // One end callback per run: a second end event of the same run (a stop
    // racing the time-out, the time-out of a run started over) is dropped.
    if (!FDiscoveryInProgress.exchange(false)) return;
    void* const ref = FRefToComp.load();
    const TUEOnDiscoveryEnd report = FUEOnDiscoveryEnd.load();
    if (ref == nullptr || report == nullptr) return;
    if (FLiveRun.load()) {
        report(ref, nullptr, 0);
        return;
    }
    // Room for every device the platform saw, zeroed beyond the filled ones;
    // null when it saw none.
    pelorin::THostArray<TUE_dev_rec> found(devices.size());
    size_t filled = 0;
    for (const auto& device : devices) {
        if (device == nullptr) continue;
        try {
            if (TSharedBLEdevice* made = WrapIfNew(*device, ref, std::nullopt))
                found[filled++] = *made->PUErec();
        } catch (...) {
            // A device the platform fails to describe is left out; the run
            // still ends with its one callback.
        }
    }
    report(ref, found.Data(), filled);
    // The host may have freed this manager inside the callback; `found` is
    // the handler's own and goes with it.
}
