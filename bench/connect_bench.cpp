// A connect: building a service table of 64 services x 32 characteristics
// and handing it to the host. Once over a platform device of the
// benchmark's own whose discovery costs nothing (the library's own work:
// clear, build with its index, publish, callback), and once through
// BLEdevice_Connect on a virtual peripheral with that database (the virtual
// radio's service objects included).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "device/shared_ble_device.h"
#include "fake_radio.h"
#include "sim_peripheral.h"

namespace pelorin::bench {
namespace {

struct TTableSeen {
    uint64_t Count = 0;
    TServicesList Table = nullptr;
};

void PELORIN_CALL OnServicesDiscovered(void* devref, TServicesList table) {
    auto& seen = *static_cast<TTableSeen*>(devref);
    ++seen.Count;
    seen.Table = table;
}

bool WholeTable(const TTableSeen& seen, int64_t services, int64_t characteristics) {
    if (PelorinArrayCount(seen.Table) != services) return false;
    for (int64_t s = 0; s < services; ++s)
        if (PelorinArrayCount(seen.Table[s].Characteristics) != characteristics) return false;
    return true;
}

void Report(benchmark::State& state, int64_t services, int64_t characteristics) {
    state.SetItemsProcessed(state.iterations());
    state.counters["entries"] = double(services * characteristics);
}

void BM_ConnectTable(benchmark::State& state) {
    const auto services = uint32_t(state.range(0)), characteristics = uint32_t(state.range(1));
    const auto owner =
        std::make_shared<TBenchDevice>(u"Bench Sensor", BenchIdentifier(0), services, characteristics);
    TBenchDevice& platform = *owner;
    TSharedBLEdevice* const device =
        WrapPlatformDevice(platform, nullptr, 0xC0DE00000000ull, -50, u"Bench Sensor");
    TTableSeen seen;
    BLEdevice_AssignOnServicesDiscovered(device, &OnServicesDiscovered);
    bool ok = true;
    for (auto _ : state) ok &= BLEdevice_Connect(device, &seen) == 1;
    const bool whole =
        ok && seen.Count == uint64_t(state.iterations()) && WholeTable(seen, services, characteristics);
    TSharedBLEdevice::Free(device);
    if (!whole) return state.SkipWithError("a connect did not hand over the whole table");
    Report(state, services, characteristics);
}
BENCHMARK(BM_ConnectTable)->ArgNames({"services", "characteristics"})->Args({1, 1})->Args({64, 32});

void BM_ConnectVirtualPeripheral(benchmark::State& state) {
    const auto services = int(state.range(0)), characteristics = int(state.range(1));
    TSimPeripheral rig(services, characteristics);
    TSharedBLEdevice* const device = rig.Device();
    if (device == nullptr) return state.SkipWithError("the virtual peripheral was not found");
    TTableSeen seen;
    BLEdevice_AssignOnServicesDiscovered(device, &OnServicesDiscovered);
    bool ok = true;
    for (auto _ : state) ok &= BLEdevice_Connect(device, &seen) == 1;
    if (!ok || seen.Count != uint64_t(state.iterations()) || !WholeTable(seen, services, characteristics))
        return state.SkipWithError("a connect did not hand over the whole table");
    Report(state, services, characteristics);
}
BENCHMARK(BM_ConnectVirtualPeripheral)
    ->ArgNames({"services", "characteristics"})
    ->Args({1, 1})
    ->Args({64, 32});

}  // namespace
}  // namespace pelorin::bench
