// Scans: a run's discovery started and stopped on BlueZ, the devices heard
// reported to the run, the bounded scan that finds a device again when
// BlueZ has forgotten it, and a device by its address.
#include "platform/bluez/bluez_device.h"
#include "platform/bluez/bluez_manager.h"
#include "platform/bluez/bluez_text.h"
#include "platform/bluez/bluez_timeouts.h"
#include "platform/platform_text.h"
#include "platform/service_filter.h"

namespace pelorin::platform::bluez {

void TBluezManager::PrepareScan(uint32_t /*timeout_ms*/) {
    AdapterPathOrRaise();
}

void TBluezManager::BeginScan(const std::shared_ptr<const TScanRun>& run) {
    // The run takes advertisements from before StartDiscovery answers. A run
    // of 0 ms ends at once: it hears nothing.
    if (run->TimeoutMs == 0) return;
    std::string adapter;
    std::vector<std::function<void()>> heard;
    {
        TLock lock(BluezLock());
        adapter = FAdapterPath;
        if (!FScanning) HeardLocked(*run, heard);
    }
    DeliverAll(heard);
    try {
        StartScan(*Session(), adapter, run->FilterUUIDs);
    } catch (const TCallError& e) {
        throw EBluetoothError("the scan cannot be started: " + BluezFailure(e.Name, e.Message, false).Text);
    }
    TLock lock(BluezLock());
    FScanning = true;
}

void TBluezManager::HeardLocked(const TScanRun& run, std::vector<std::function<void()>>& events) {
    // A device that BlueZ heard in a discovery already under way (another
    // program's) may not advertise anything new for a while: it counts as
    // seen when the run starts, before what BlueZ signals from then on.
    // BlueZ drops every RSSI when its discovery stops, so these are devices
    // heard in that discovery. BlueZ's filter reaches only what it signals:
    // the run's service filter is applied here.
    for (auto& [path, entry] : FDevicesByPath) {
        auto& d = *entry.Device;
        if (!d.Heard) continue;
        auto data = AdvertisementLocked(d);
        if (PassesServiceFilter(*data, run.FilterUUIDs))
            SightedLocked(d, run.Number, std::move(data), events);
    }
}

namespace {

// What the scan asks BlueZ for. Under any discovery filter BlueZ signals
// the RSSI of every advertisement; without one only an RSSI that moved by 8
// dBm or more, so a device that stays where it is would seem to fall
// silent. DuplicateData makes this a filter on every adapter (Transport
// "le" is none on an LE-only one) and repeats manufacturer and service data
// at every advertisement. No RSSI entry: BlueZ hands it to the kernel as a
// threshold, and the kernel then drops every report that carries no RSSI
// (127, "not available"), which some controllers send for every
// advertisement. (Pathloss would drop devices that advertise no TX power.)
void WriteScanFilter(TWireWriter& w, const std::vector<TBluetoothUUID>& uuids) {
    w.Array("{sv}", [&] {
        w.Entry([&] { w.String("DuplicateData").Variant("b", [&] { w.Bool(true); }); });
        w.Entry([&] { w.String("Transport").Variant("s", [&] { w.String("le"); }); });
        // A run's service filter: BlueZ reports only devices that advertise
        // one of these services.
        if (!uuids.empty()) {
            w.Entry([&] {
                w.String("UUIDs").Variant("as", [&] {
                    w.Array("s", [&] {
                        for (const auto& u : uuids) w.String(UUIDText(u));
                    });
                });
            });
        }
    });
}

}  // namespace

void TBluezManager::StartScan(TBusSession& session, const std::string& adapter,
                              const std::vector<TBluetoothUUID>& uuids) {
    const auto t = BluezTimeouts().Call;
    try {
        session.CallAndWait(names::Service, adapter, names::Adapter, "SetDiscoveryFilter",
                            [&](TWireWriter& w) { WriteScanFilter(w, uuids); }, t, {});
    } catch (const TCallError&) {
        // An older BlueZ without these filter keys still scans.
    }
    try {
        session.CallAndWait(names::Service, adapter, names::Adapter, "StartDiscovery", {}, t, {});
    } catch (const TCallError& e) {
        if (e.Name != "org.bluez.Error.InProgress") throw;  // already scanning for us
    }
}

void TBluezManager::EndScan() noexcept {
    std::string adapter;
    {
        TLock lock(BluezLock());
        FScanning = false;
        if (FOwner.empty() || FAdapterPath.empty()) return;  // BlueZ or the adapter went away
        if (FRediscovering > 0) return;  // a service discovery scans on; it stops the scan
        adapter = FAdapterPath;
    }
    const auto t = BluezTimeouts().Call;
    try {
        auto session = Session();
        try {
            session->CallAndWait(names::Service, adapter, names::Adapter, "StopDiscovery", {}, t, {});
        } catch (const TCallError&) {
            // Not scanning any more (or BlueZ went away): the run ends all the same.
        }
        // BlueZ keeps a client's filter for its next discovery: it goes with the run.
        session->CallAndWait(names::Service, adapter, names::Adapter, "SetDiscoveryFilter", WriteNoProperties,
                             t, {});
    } catch (...) {
    }
}

bool TBluezManager::Rediscover(const std::string& path) {
    auto session = Session();
    const auto t = BluezTimeouts();
    std::string adapter;
    {
        TLock lock(BluezLock());
        if (FDevicesByPath.count(path) > 0) return true;
        adapter = FAdapterPath;
        ++FRediscovering;
    }
    bool found = false;
    try {
        // Joins a scan of a run that is under way (BlueZ answers InProgress).
        StartScan(*session, adapter);
        TUniqueLock lock(BluezLock());
        const auto deadline = std::chrono::steady_clock::now() + t.Rediscover;
        while (FDevicesByPath.count(path) == 0 && !FOwner.empty()) {
            if (!lock.WaitUntil(FStateChanged, deadline)) break;
        }
        found = FDevicesByPath.count(path) > 0;
    } catch (const TCallError&) {
        // The scan could not start: the device stays unreachable.
    }
    bool stop;
    {
        TLock lock(BluezLock());
        stop = --FRediscovering == 0 && !ActiveRun();
    }
    if (stop) EndScan();
    return found;
}

std::shared_ptr<TBluetoothLEDevice> TBluezManager::DeviceFromAddress(uint64_t address) {
    AdapterPathOrRaise();  // with the copy of BlueZ's objects current
    if (address > LargestAddress) return nullptr;
    std::string path;
    {
        TLock lock(BluezLock());
        path = DevicePathLocked(AddressIdentifier(address));
    }
    if (path.empty()) throw EBluetoothError("no Bluetooth adapter is present");
    if (!Rediscover(path)) return nullptr;
    TLock lock(BluezLock());
    const auto found = FDevicesByPath.find(path);
    if (found == FDevicesByPath.end()) return nullptr;
    *found->second.LastSeen = std::chrono::steady_clock::now();
    return found->second.Device->Shared();
}

std::shared_ptr<TScanResponse> TBluezManager::AdvertisementLocked(const TBluezDevice& d) {
    // BlueZ merges an advertisement and its scan response: the data is
    // reported as one advertisement without a scan response.
    auto data = std::make_shared<TScanResponse>();
    auto bytes = d.Advertisement.Encode();
    data->ScanResponseAt = bytes.size();
    data->Data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    if (d.Advertisement.TxPower) data->TxPower = *d.Advertisement.TxPower;
    data->Connectable = true;  // BlueZ does not tell; it lists devices it may connect to
    return data;
}

void TBluezManager::SightedLocked(TBluezDevice& d, uint64_t run, std::shared_ptr<const TScanResponse> data,
                                  std::vector<std::function<void()>>& events) {
    if (!ListInRun(run, d)) return;
    if (!data) data = AdvertisementLocked(d);
    events.push_back([this, held = d.Shared(), value = d.RSSI, run, data = std::move(data)] {
        RaiseAdvertisement(run, *held, value, data.get());
    });
}

}  // namespace pelorin::platform::bluez
