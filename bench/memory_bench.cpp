// Heap bytes the library holds per listed device and per service table
// entry, the allocations of its two hot paths, and its heap over a day of
// scanning, measured by counting the process's operator new and delete
// (heap_counter.cpp) and malloc's in-use bytes around the work. Each
// benchmark runs once; its figures are counters.
//
// The platform objects (devices, services, characteristics) are made before
// the first count, so what is counted is the library's: device objects, the
// device list and its ID index, the service table and its index, and the
// temporary text that the platform interface returns by value.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "abi/records.h"
#include "device/shared_ble_device.h"
#include "fake_radio.h"
#include "heap_counter.h"
#include "live_room.h"
#include "pelorin64_sim.h"
#include "support/sim_radio_probe.h"

namespace pelorin::bench {
namespace {

// Serves both as the divisor of the per-event figures and as the exact count of values the host
// must see. A single stray allocation in a run shows as 0.0001 per event.
constexpr int64_t RepeatedEvents = 10'000;

// Divides as doubles, so costs below one survive: 5,000 allocations over 10,000 events give 0.5.
// The count must not be zero.
void Per(benchmark::State& state, const char* name, int64_t amount, int64_t count) {
    state.counters[name] = double(amount) / double(count);
}

void BM_HeapPerListedDevice(benchmark::State& state) {
    const auto listed = size_t(state.range(0));
    TLiveRoom room(listed, 1);
    if (!room.Ready()) return state.SkipWithError("the manager did not start a live run");
    for (auto _ : state) {
        // The room's manager is already running here, so its fixed cost stays out of the
        // per-device figures.
        const THeapUse before = HeapUse();
        room.AdvertiseAll();
        const THeapUse used = HeapUse() - before;
        Per(state, "bytes_per_device", used.Bytes, int64_t(listed));
        Per(state, "blocks_per_device", used.Blocks, int64_t(listed));
        Per(state, "malloc_bytes_per_device", used.MallocBytes, int64_t(listed));
    }
    if (room.Reported() != listed) return state.SkipWithError("not every device was reported once");
}
// A second iteration would find every device already listed and overwrite the counters with the
// cost of duplicates.
BENCHMARK(BM_HeapPerListedDevice)->ArgName("listed")->Arg(10'000)->Arg(100'000)->Iterations(1);

void BM_HeapPerDuplicateAdvertisement(benchmark::State& state) {
    const auto listed = size_t(state.range(0));
    TLiveRoom room(listed, 1);
    if (!room.Ready()) return state.SkipWithError("the manager did not start a live run");
    // Lists every device before the count starts, so each advertisement measured below is a
    // repeat.
    room.AdvertiseAll();
    TBenchDevice& duplicate = room.Device(listed / 2);
    for (auto _ : state) {
        const THeapUse before = HeapUse();
        for (int64_t i = 0; i < RepeatedEvents; ++i) room.Advertise(duplicate);
        const THeapUse used = HeapUse() - before;
        // News also counts temporaries that were freed again, while Bytes shows only what is still
        // held after the last event. A path that allocates and frees one string per event reads 1
        // here and 0 below.
        Per(state, "news_per_advertisement", used.News, RepeatedEvents);
        Per(state, "bytes_kept_per_advertisement", used.Bytes, RepeatedEvents);
    }
    if (room.Reported() != listed) return state.SkipWithError("a duplicate advertisement was reported");
}
BENCHMARK(BM_HeapPerDuplicateAdvertisement)->ArgName("listed")->Arg(10'000)->Iterations(1);

// The host's side of a connect: its address goes in as the reference, and the callbacks below
// count into it.
struct TTableSeen {
    uint64_t Tables = 0;
    uint64_t Values = 0;
};
void PELORIN_CALL OnServicesDiscovered(void* devref, TServicesList) {
    ++static_cast<TTableSeen*>(devref)->Tables;
}
void PELORIN_CALL OnNotify(void* devref, uint16_t, uint8_t, const uint8_t*, uint64_t) {
    ++static_cast<TTableSeen*>(devref)->Values;
}

void BM_HeapPerServiceTable(benchmark::State& state) {
    const auto services = uint32_t(state.range(0)), characteristics = uint32_t(state.range(1));
    const auto owner =
        std::make_shared<TBenchDevice>(u"Bench Sensor", BenchIdentifier(0), services, characteristics);
    TBenchDevice& platform = *owner;
    TSharedBLEdevice* const device =
        WrapPlatformDevice(platform, nullptr, 0xC0DE00000000ull, -50, u"Bench Sensor");
    TTableSeen seen;
    BLEdevice_AssignOnServicesDiscovered(device, &OnServicesDiscovered);
    for (auto _ : state) {
        const THeapUse before = HeapUse();
        const bool connected = BLEdevice_Connect(device, &seen) == 1;
        const THeapUse used = HeapUse() - before;
        if (!connected || seen.Tables != 1) {
            state.SkipWithError("the connect did not hand over a table");
            break;
        }
        const int64_t entries = int64_t(services) * characteristics;
        state.counters["table_bytes"] = double(used.Bytes);
        Per(state, "bytes_per_characteristic", used.Bytes, entries);
        Per(state, "bytes_per_entry", used.Bytes, entries + services);
        Per(state, "malloc_bytes_per_entry", used.MallocBytes, entries + services);
        state.counters["blocks"] = double(used.Blocks);
    }
    TSharedBLEdevice::Free(device);
}
BENCHMARK(BM_HeapPerServiceTable)
    ->ArgNames({"services", "characteristics"})
    ->Args({1, 1})
    ->Args({64, 32})
    ->Iterations(1);

void BM_HeapPerValueEvent(benchmark::State& state) {
    const auto owner = std::make_shared<TBenchDevice>(u"Bench Sensor", BenchIdentifier(0), 32, 16);
    TBenchDevice& platform = *owner;
    TBenchCharacteristic& last = platform.Last();
    last.SetValue(std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4}));
    TSharedBLEdevice* const device =
        WrapPlatformDevice(platform, nullptr, 0xC0DE00000000ull, -50, u"Bench Sensor");
    TTableSeen seen;
    BLEdevice_AssignOnNotify(device, &OnNotify);
    const bool connected = BLEdevice_Connect(device, &seen) == 1;
    for (auto _ : state) {
        const THeapUse before = HeapUse();
        for (int64_t i = 0; i < RepeatedEvents; ++i)
            platform.OnCharacteristicRead.Raise(platform, last, platform::GattSuccess);
        const THeapUse used = HeapUse() - before;
        Per(state, "news_per_value", used.News, RepeatedEvents);
    }
    TSharedBLEdevice::Free(device);
    if (!connected || seen.Values != uint64_t(RepeatedEvents))
        return state.SkipWithError("a value did not reach the host");
}
BENCHMARK(BM_HeapPerValueEvent)->Iterations(1);

// A day of scanning, compressed in time, in a room of 200 devices that change
// their address every 15 minutes, through the virtual radio and a manager:
// the host runs one background run a minute, in which every device
// advertises once, and the radio's sighting clock moves a minute a run. The
// heap the library holds after the day against what it holds after the
// first hour, both taken after the last run of an address period.
constexpr int DayRoomSize = 200;
constexpr int RunsPerAddress = 15;
constexpr int RunsPerHour = 60;
constexpr int RunsPerDay = 24 * RunsPerHour;

std::string DayAddress(int period, int device) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X%08X", unsigned(period), unsigned(device));
    return address;
}

// The room under the addresses of `period`; the earlier ones are gone.
void FillRoom(int period) {
    PelorinSim_Reset();
    for (int i = 0; i < DayRoomSize; ++i)
        PelorinSim_AddPeripheral(DayAddress(period, i).c_str(), "Phone", -60, 0);
}

struct TDayHost {
    uint64_t Records = 0;
    static void PELORIN_CALL OnEnd(void* ref, PUE_dev_rec, uint64_t count) {
        static_cast<TDayHost*>(ref)->Records += count;
    }
};

void BM_HeapAfterADayOfRotatingAddresses(benchmark::State& state) {
    for (auto _ : state) {
        const THeapUse start = HeapUse();
        TPelorin* const manager = BLEmanager_create();
        if (manager == nullptr) return state.SkipWithError("no manager");
        TDayHost host;
        BLEmanager_AssignOnDiscoveryEnd(manager, &TDayHost::OnEnd);
        THeapUse hour;
        bool ran = true;
        for (int run = 0; run < RunsPerDay && ran; ++run) {
            if (run % RunsPerAddress == 0) FillRoom(run / RunsPerAddress);
            ran = BLEmanager_StartDiscoveryInBackground(manager, &host, 0xFFFFFFFFu, nullptr) == 1 &&
                  PelorinSim_WaitIdle(5000) == 1 && BLEmanager_StopDiscovery(manager) == 1;
            test::PassTime(std::chrono::minutes(1));
            if (run + 1 == RunsPerHour) hour = HeapUse() - start;
        }
        const THeapUse day = HeapUse() - start;
        size_t kept = 0;
        for (int period = 0; period < RunsPerDay / RunsPerAddress; ++period)
            for (int i = 0; i < DayRoomSize; ++i) kept += test::RadioDevicesKept({DayAddress(period, i)});
        BLEmanager_free(manager);
        if (!ran || host.Records != uint64_t(RunsPerDay) * DayRoomSize)
            return state.SkipWithError("a run did not report every device of the room");
        state.counters["hour_bytes"] = double(hour.Bytes);
        state.counters["day_bytes"] = double(day.Bytes);
        state.counters["day_over_hour"] = double(day.Bytes) / double(hour.Bytes);
        state.counters["addresses"] = double(RunsPerDay / RunsPerAddress * DayRoomSize);
        state.counters["devices_kept"] = double(kept);
    }
}
BENCHMARK(BM_HeapAfterADayOfRotatingAddresses)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace pelorin::bench
