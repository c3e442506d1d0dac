// One duplicate advertisement through the live handler: the platform
// manager's slot, the name read and filter test, the identifier conversion
// and the known-device check, with 1 to 100,000 devices listed and filters of
// 0, 1 and 8 fragments. Beside it, the same steps with a linear scan of the
// listed devices in place of the manager's index: of a vector of their IDs,
// and of their device objects.
//
// The duplicate is the device in the middle of the list: in a room where
// every device advertises as often as the others, that is where a scan finds
// the average one. Then the same with the advertisement's data, to a host's
// advertisement callback and without one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "device/shared_ble_device.h"
#include "discovery/identifier.h"
#include "discovery/name_filter.h"
#include "live_room.h"

namespace pelorin::bench {
namespace {

using platform::TBluetoothLEManager;
using platform::TScanResponse;

void ListedAndFragments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"listed", "fragments"});
    for (const int64_t fragments : {0, 1, 8})
        for (const int64_t listed : {1, 100, 10'000, 100'000}) b->Args({listed, fragments});
}

void BM_DuplicateAdvertisement(benchmark::State& state) {
    const auto listed = size_t(state.range(0));
    TLiveRoom room(listed, int(state.range(1)));
    if (!room.Ready()) return state.SkipWithError("the manager did not start a live run");
    room.AdvertiseAll();
    if (room.Reported() != listed) return state.SkipWithError("not every device was reported once");
    TBenchDevice& duplicate = room.Device(listed / 2);
    for (auto _ : state) room.Advertise(duplicate);
    if (room.Reported() != listed) return state.SkipWithError("a duplicate advertisement was reported");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DuplicateAdvertisement)->Apply(ListedAndFragments);

// A legacy advertisement of 31 bytes and its scan response of 31, as a radio
// passes them with the event.
const TScanResponse& FullAdvertisement() {
    static const TScanResponse* made = [] {
        auto* r = new TScanResponse;
        std::vector<uint8_t> data = {0x02, 0x01, 0x06, 0x1B, 0xFF, 0x59, 0x00};
        data.resize(31, 0xA5);
        const uint8_t name[] = {0x1E, 0x09};
        data.insert(data.end(), std::begin(name), std::end(name));
        data.resize(62, 'n');
        r->Data = std::make_shared<const std::vector<uint8_t>>(std::move(data));
        r->ScanResponseAt = 31;
        r->HasScanResponse = true;
        r->Connectable = true;
        return r;
    }();
    return *made;
}

// A duplicate advertisement with its data: without the advertisement
// callback (what every advertisement costs when the host does not ask for
// them), and with it, the data handed to the host's callback.
void BM_DuplicateAdvertisementData(benchmark::State& state) {
    const auto listed = size_t(state.range(0));
    const bool delivered = state.range(1) != 0;
    TLiveRoom room(listed, 1, delivered);
    if (!room.Ready()) return state.SkipWithError("the manager did not start a live run");
    const TScanResponse& data = FullAdvertisement();
    for (size_t i = 0; i < room.Size(); ++i) room.Advertise(room.Device(i), &data);
    if (room.Reported() != listed) return state.SkipWithError("not every device was reported once");
    TBenchDevice& duplicate = room.Device(listed / 2);
    const uint64_t before = room.Advertisements();
    for (auto _ : state) room.Advertise(duplicate, &data);
    if (room.Reported() != listed) return state.SkipWithError("a duplicate advertisement was reported");
    const uint64_t handed = room.Advertisements() - before;
    if (handed != (delivered ? uint64_t(state.iterations()) : 0))
        return state.SkipWithError("the host's advertisement callback did not see each advertisement once");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DuplicateAdvertisementData)
    ->ArgNames({"listed", "delivered"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({10'000, 0})
    ->Args({10'000, 1});

// How a reference knows its devices: by a linear scan of a vector of their
// IDs (the cheapest scan there is), or of device objects as a manager's
// device list holds them (each ID read from its object, as a scan of the
// list itself does).
class TScanIDs {
   public:
    bool Contains(uint64_t id) const { return std::find(FIDs.begin(), FIDs.end(), id) != FIDs.end(); }
    void Add(uint64_t id, TBluetoothLEDevice&, const TText&) { FIDs.push_back(id); }

   private:
    std::vector<uint64_t> FIDs;
};

class TScanDeviceList {
   public:
    TScanDeviceList() = default;
    TScanDeviceList(const TScanDeviceList&) = delete;
    TScanDeviceList& operator=(const TScanDeviceList&) = delete;
    ~TScanDeviceList() {
        for (TSharedBLEdevice* d : FDevices) TSharedBLEdevice::Free(d);
    }
    bool Contains(uint64_t id) const {
        return std::any_of(FDevices.begin(), FDevices.end(),
                           [id](const TSharedBLEdevice* d) { return d->ID() == id; });
    }
    void Add(uint64_t id, TBluetoothLEDevice& device, const TText& name) {
        FDevices.push_back(WrapPlatformDevice(device, nullptr, id, -50, name));
    }

   private:
    std::vector<TSharedBLEdevice*> FDevices;
};

// A reference manager: a handler of the same shape behind a slot of the same
// kind, taking the same steps as the manager's, but knowing devices by a
// linear scan under a lock.
template <class TList>
class TLinearScanManager {
   public:
    explicit TLinearScanManager(int fragments) : FPlatform(TBluetoothLEManager::Current()) {
        AppendFilterFragments(RoomFilter(fragments), FFilter);
        FSlot.template Bind<&TLinearScanManager::DiscoverLEDevice>(this);
    }
    void Advertise(TBenchDevice& device) { FSlot.Raise(FPlatform, device, -50, nullptr); }
    // Lists a device without a scan (the setup would otherwise take time
    // quadratic in the devices listed).
    void List(TBenchDevice& device) {
        const auto id = TryIdentifierToID(device.Identifier());
        if (!id) return;
        std::lock_guard lock(FLock);
        FList.Add(*id, device, device.DeviceName());
        ++FReported;
    }
    uint64_t Reported() const { return FReported; }

   private:
    void DiscoverLEDevice(TBluetoothLEManager&, TBluetoothLEDevice& device, int32_t, const TScanResponse*) {
        if (FStop.load()) return;
        const TUEOnNewDiscoveredDevice report = FReport.load();
        if (report == nullptr) return;
        const TText name = device.DeviceName();
        if (!PassesNameFilter(FFilter, name)) return;
        const auto id = TryIdentifierToID(device.Identifier());
        if (!id) return;
        {
            std::lock_guard lock(FLock);
            if (FList.Contains(*id)) return;
            FList.Add(*id, device, name);
        }
        report(this, nullptr);
    }
    static void PELORIN_CALL OnFound(void* ref, PUE_dev_rec) {
        ++static_cast<TLinearScanManager*>(ref)->FReported;
    }

    TBluetoothLEManager& FPlatform;
    platform::TEventSlot<TBluetoothLEManager&, TBluetoothLEDevice&, int32_t, const TScanResponse*> FSlot;
    TFilterList FFilter;
    std::atomic<bool> FStop{false};
    std::atomic<TUEOnNewDiscoveredDevice> FReport{&OnFound};
    std::mutex FLock;
    TList FList;
    uint64_t FReported = 0;
};

template <class TList>
void BM_DuplicateAdvertisementLinearScan(benchmark::State& state) {
    const auto listed = size_t(state.range(0));
    // Before the manager, so that they outlive the device objects it may make.
    std::vector<std::shared_ptr<TBenchDevice>> devices;
    for (size_t i = 0; i < listed; ++i)
        devices.push_back(std::make_shared<TBenchDevice>(TText(RoomDeviceName), BenchIdentifier(i)));
    TLinearScanManager<TList> manager(int(state.range(1)));
    for (auto& d : devices) manager.List(*d);
    // A device the scan knows is not listed twice.
    manager.Advertise(*devices[0]);
    if (manager.Reported() != listed) return state.SkipWithError("a listed device was listed again");
    TBenchDevice& duplicate = *devices[listed / 2];
    for (auto _ : state) manager.Advertise(duplicate);
    if (manager.Reported() != listed) return state.SkipWithError("a duplicate advertisement was listed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_DuplicateAdvertisementLinearScan, TScanIDs)->Apply(ListedAndFragments);
BENCHMARK_TEMPLATE(BM_DuplicateAdvertisementLinearScan, TScanDeviceList)->Apply(ListedAndFragments);

}  // namespace
}  // namespace pelorin::bench
