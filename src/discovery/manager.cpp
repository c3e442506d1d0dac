#include "discovery/manager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "abi/handle_registry.h"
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

TPelorin::TPelorin() {
    FBluetoothManagerLE = &TBluetoothLEManager::Current();
    try {
        (void)FBluetoothManagerLE->CurrentAdapter();
        FRadioAdapterFound = true;
    } catch (...) {
        FRadioAdapterFound = false;
    }
    if (FBluetoothManagerLE->ConnectionState() == TBluetoothConnectionState::Disconnected) {
        (void)FBluetoothManagerLE->EnableBluetooth();
    }
}

TPelorin::~TPelorin() {
    auto& platform = *FBluetoothManagerLE;
    FStopDeviceDiscovery.store(true);
    // Outside a callback, the free returns only after this manager's
    // callbacks running on other threads have returned.
    platform.OnDiscoverLEDevice.Detach(this);
    platform.OnDiscoveryEnd.Detach(this);
    TBLE_devlist released;
    {
        pelorin::TLock serialised(FRunLock);
        // Again, in case a start on another thread bound them meanwhile;
        // under the lock only for handlers still working on the manager.
        platform.OnDiscoverLEDevice.Detach(this, false);
        platform.OnDiscoveryEnd.Detach(this, false);
        // The run is ended only while it is still the one going on, never a
        // run that another manager started meanwhile, and without an end
        // callback.
        try {
            platform.EndRun(FRun.load());
        } catch (...) {
        }
        released = TakeDeviceList();
    }
    try {
        FreeDevices(released);
    } catch (...) {
    }
}

TPelorin* TPelorin::Make() noexcept {
    try {
        auto manager = std::make_unique<TPelorin>();
        if (manager->FRadioAdapterFound) return manager.release();
    } catch (...) {
    }
    return nullptr;
}

void TPelorin::Free(TPelorin* manager) noexcept {
    delete manager;
}

void TPelorin::StartDiscoveryLive(void* ref, uint32_t timeout_ms, const void* filter) {
    StartDiscovery(ref, timeout_ms, filter, true);
}

void TPelorin::StartDiscoveryInBackground(void* ref, uint32_t timeout_ms, const void* filter) {
    StartDiscovery(ref, timeout_ms, filter, false);
}

void TPelorin::StartDiscovery(void* ref, uint32_t timeout_ms, const void* filter, bool live) {
    auto& platform = *FBluetoothManagerLE;
    auto filter_list = std::make_shared<pelorin::TFilterList>();
    if (filter != nullptr) pelorin::AppendFilterFragments(pelorin::ReadHostUEstring(filter), *filter_list);

    // No handler of this manager may work on the list while it is released.
    // Detaching waits for the handlers running on other threads; inside a
    // callback only for those still working on the manager, not for one that
    // is calling the host (which touches nothing of the manager any more and
    // may itself be starting a run or freeing the manager).
    const bool had_live = platform.OnDiscoverLEDevice.IsAssignedTo(this);
    const bool had_end = platform.OnDiscoveryEnd.IsAssignedTo(this);
    platform.OnDiscoverLEDevice.Detach(this);
    platform.OnDiscoveryEnd.Detach(this);
    TBLE_devlist released;
    {
        pelorin::TLock serialised(FRunLock);
        platform.OnDiscoverLEDevice.Detach(this, false);
        platform.OnDiscoveryEnd.Detach(this, false);
        FRefToComp.store(ref);
        released = TakeDeviceList();
    }
    try {
        FreeDevices(released);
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
    std::vector<pelorin::platform::TBluetoothUUID> services;
    {
        pelorin::TLock serialised(FRunLock);
        {
            pelorin::TLock lock(FLock);
            FFilterList = std::move(filter_list);
            services = FServiceFilter;
        }
        FStopDeviceDiscovery.store(false);
        FLiveRun.store(live);
        platform.OnDiscoveryEnd.Bind<&TPelorin::DiscoveryLEEnd>(this);
        // Also in background: the advertisement callback may be set at any
        // time during the run.
        platform.OnDiscoverLEDevice.Bind<&TPelorin::DiscoverLEDevice>(this);
        FDiscoveryInProgress.store(true);
    }
    // The platform writes the run's number as the run begins, before any
    // event of it. The run's events may free this manager on another thread
    // from here on, so nothing of it is touched afterwards.
    (void)platform.StartRun(timeout_ms, services.empty() ? nullptr : &services, &FRun);
}

bool TPelorin::SetServiceFilter(const TGUID* uuids, uint64_t count) {
    if (count > PELORIN_SERVICE_FILTER_MAX || (uuids == nullptr && count > 0)) return false;
    std::vector<pelorin::platform::TBluetoothUUID> services;
    services.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        TGUID uuid;
        // The host's array may be unaligned.
        std::memcpy(&uuid, reinterpret_cast<const unsigned char*>(uuids) + i * sizeof uuid, sizeof uuid);
        services.push_back(pelorin::FromTGUID(uuid));
    }
    pelorin::TLock lock(FLock);
    FServiceFilter = std::move(services);
    return true;
}

void TPelorin::StopDiscovery() {
    FStopDeviceDiscovery.store(true);
    auto& platform = *FBluetoothManagerLE;
    // Once the stop returns no new-device callback of this manager works on
    // it: detaching waits for one still doing so on another thread.
    platform.OnDiscoverLEDevice.Detach(this);
    // The cancel raises the end on this thread; its callback may free this
    // manager, so nothing of it is touched afterwards.
    if (!FDiscoveryInProgress.load()) return;
    (void)platform.CancelDiscovery();
}

TBLE_devlist TPelorin::TakeDeviceList() {
    TBLE_devlist released;
    pelorin::TLock lock(FLock);
    released.swap(FDevList);
    FDevIndex.clear();
    FListedPlatformDevices.clear();
    return released;
}

void TPelorin::FreeDevices(const TBLE_devlist& released) {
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
    pelorin::TLock lock(FLock);
    return FDevIndex.contains(id);
}

void TPelorin::AddDevice(TSharedBLEdevice* device) {
    pelorin::TLock lock(FLock);
    FDevList.push_back(device);
    FDevIndex.insert(device->ID());
}

TBLE_devlist TPelorin::DeviceList() const {
    pelorin::TLock lock(FLock);
    return FDevList;
}

bool TPelorin::ClaimID(uint64_t id, const TBluetoothLEDevice& device) {
    pelorin::TLock lock(FLock);
    if (FDevIndex.contains(id)) return false;
    FDevIndex.insert(id);
    FListedPlatformDevices.emplace(&device, nullptr);
    return true;
}

void TPelorin::ReleaseClaim(uint64_t id, const TBluetoothLEDevice& device) {
    pelorin::TLock lock(FLock);
    FDevIndex.erase(id);
    FListedPlatformDevices.erase(&device);
}

TSharedBLEdevice* TPelorin::ListedWithID(uint64_t id) const {
    pelorin::TLock lock(FLock);
    for (TSharedBLEdevice* device : FDevList)
        if (device->ID() == id) return device;
    return nullptr;
}

PUE_dev_rec TPelorin::DeviceFromAddress(uint64_t address) {
    if (address > pelorin::platform::LargestAddress) return nullptr;
    if (TSharedBLEdevice* listed = ListedWithID(address)) return listed->PUErec();
    // The radio may scan for the device meanwhile: no lock is held.
    const auto device = FBluetoothManagerLE->DeviceFromAddress(address);
    if (!device) return nullptr;
    // A start or the free releases the list under this lock: the object made
    // here is in the list it releases, or in the next one.
    pelorin::TLock serialised(FRunLock);
    TSharedBLEdevice* listed = nullptr;
    if (TSharedBLEdevice* made = WrapIfNew(*device, FRefToComp.load(), std::nullopt, &listed, false))
        return made->PUErec();
    if (listed == nullptr) listed = ListedWithID(address);
    return listed != nullptr ? listed->PUErec() : nullptr;
}

TSharedBLEdevice* TPelorin::WrapIfNew(TBluetoothLEDevice& device, void* ref, std::optional<int32_t> rssi,
                                      TSharedBLEdevice** listed, bool filtered) {
    // The platform hands out the same object whenever a device is seen
    // again, and a listed object's ID is listed: whatever its name says now,
    // the steps below would drop it. Dropping it first spares a repeated
    // advertisement the name read, the filter test and the conversion.
    std::shared_ptr<const pelorin::TFilterList> filter;
    {
        pelorin::TLock lock(FLock);
        const auto found = FListedPlatformDevices.find(&device);
        if (found != FListedPlatformDevices.end()) {
            if (listed != nullptr) *listed = found->second;
            return nullptr;
        }
        filter = FFilterList;
    }
    const TText name = device.DeviceName();
    if (filtered && !pelorin::PassesNameFilter(*filter, name)) return nullptr;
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
    {
        pelorin::TLock lock(FLock);
        FListedPlatformDevices[&device] = made;
    }
    return made;
}

void TPelorin::DiscoverLEDevice(TBluetoothLEManager&, TBluetoothLEDevice& device, int32_t rssi,
                                const TScanResponse* response) {
    // Nothing of a run after its end: DiscoveryLEEnd clears the mark before
    // it waits for the handlers that have not reached the host yet.
    if (FStopDeviceDiscovery.load() || !FDiscoveryInProgress.load()) return;
    // A background run reports new devices at its end only.
    const TUEOnNewDiscoveredDevice report = FLiveRun.load() ? FUEOnNewDiscoveredDevice.load() : nullptr;
    const TUEOnAdvertisement advertised = FUEOnAdvertisement.load();
    if (report == nullptr && advertised == nullptr) return;
    void* const ref = FRefToComp.load();
    if (advertised != nullptr && ref != nullptr) {
        ReportAdvertisement(device, rssi, response, ref, report, advertised);
        return;
    }
    if (report == nullptr) return;
    TSharedBLEdevice* made = WrapIfNew(device, ref, rssi);
    // With a null reference the device stays listed but is not reported.
    if (made == nullptr || ref == nullptr) return;
    const PUE_dev_rec record = made->PUErec();
    // A run that ended while the device was wrapped: its end waits for this
    // handler until it leaves, so the device stays listed but unreported.
    if (!FDiscoveryInProgress.load()) return;
    // The host may start a new run or free this manager inside the callback.
    pelorin::platform::LeaveReceiver();
    report(ref, record);
}

void TPelorin::ReportAdvertisement(TBluetoothLEDevice& device, int32_t rssi, const TScanResponse* response,
                                   void* ref, TUEOnNewDiscoveredDevice report,
                                   TUEOnAdvertisement advertised) {
    TSharedBLEdevice* listed = nullptr;
    TSharedBLEdevice* made = WrapIfNew(device, ref, rssi, &listed);
    TSharedBLEdevice* const object = made != nullptr ? made : listed;
    if (object == nullptr) return;  // its name does not pass, or it is being listed on another thread
    // The device object's record, with this advertisement's RSSI; the
    // object's own record stays as it was when the device was found. Its
    // name ends by unit 63 (records.h), so the units from 64 on are zeros
    // here rather than copied: two short copies instead of one of 280 bytes.
    TUE_dev_rec record;
    constexpr size_t Written =
        offsetof(TUE_dev_rec, name) + sizeof(uint16_t) * (pelorin::UEstringMaxText + 1);
    static_assert(Written <= sizeof record);
    std::memcpy(&record, object->PUErec(), Written);
    std::memset(reinterpret_cast<unsigned char*>(&record) + Written, 0, sizeof record - Written);
    record.RSSI = rssi;
    TUE_adv_rec adv = {};
    adv.TxPower = PELORIN_ADV_TXPOWER_NONE;
    if (response != nullptr) {
        if (response->Data != nullptr && !response->Data->empty()) {
            adv.Data = response->Data->data();
            adv.Count = response->Data->size();
        }
        adv.ScanResponseAt =
            response->HasScanResponse ? std::min<uint64_t>(response->ScanResponseAt, adv.Count) : adv.Count;
        adv.TxPower = response->TxPower;
        adv.Flags = (response->Connectable ? PELORIN_ADV_CONNECTABLE : 0u) |
                    (response->HasScanResponse ? PELORIN_ADV_SCAN_RESPONSE : 0u) |
                    (response->Extended ? PELORIN_ADV_EXTENDED : 0u);
    }
    const PUE_dev_rec found = made != nullptr && report != nullptr ? made->PUErec() : nullptr;
    if (!FDiscoveryInProgress.load()) return;  // the run ended meanwhile, as above
    // The host may start a new run or free this manager inside either callback.
    pelorin::platform::LeaveReceiver();
    if (found != nullptr) {
        report(ref, found);
        // A run started or the manager freed inside that callback: the device
        // handle has died with the run's devices.
        if (!pelorin::IsLiveHandle(record.DevRef)) return;
    }
    advertised(ref, &record, &adv);
}

void TPelorin::DiscoveryLEEnd(TBluetoothLEManager&, const TBluetoothLEDeviceList& devices) {
    // One end callback per run: a second end event of the same run (a stop
    // racing the time-out, the time-out of a run started over) is dropped.
    if (!FDiscoveryInProgress.exchange(false)) return;
    // An advertisement's handler that saw the run going on and has not
    // called the host yet does so before the end (one that sees the mark
    // cleared drops its device); one already in host code goes on alongside.
    FBluetoothManagerLE->OnDiscoverLEDevice.AwaitCallsInto(this);
    void* const ref = FRefToComp.load();
    const TUEOnDiscoveryEnd report = FUEOnDiscoveryEnd.load();
    if (ref == nullptr || report == nullptr) return;
    if (FLiveRun.load()) {
        pelorin::platform::LeaveReceiver();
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
            // Devices whose advertisements the advertisement callback saw
            // are listed already; every device listed in a background run is
            // one of its new devices.
            TSharedBLEdevice* listed = nullptr;
            if (TSharedBLEdevice* made = WrapIfNew(*device, ref, std::nullopt, &listed))
                found[filled++] = *made->PUErec();
            else if (listed != nullptr)
                found[filled++] = *listed->PUErec();
        } catch (...) {
            // A device the platform fails to describe is left out; the run
            // still ends with its one callback.
        }
    }
    // The host may start a new run or free this manager inside the callback;
    // `found` is the handler's own and goes with it.
    pelorin::platform::LeaveReceiver();
    report(ref, found.Data(), filled);
}
