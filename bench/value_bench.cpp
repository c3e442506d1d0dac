// One value from the platform's value event to the host's notify callback:
// the device's slot, the pending-read test, the ServChar lookup and the call,
// for service tables of 1 x 1 and 32 x 16 characteristics, the value coming
// from the last characteristic of the table. Beside it, the host's callback
// called bare through a function pointer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "abi/records.h"
#include "device/shared_ble_device.h"
#include "fake_radio.h"

namespace pelorin::bench {
namespace {

// What the host's callbacks saw.
struct TSeen {
    uint64_t Count = 0;
    uint16_t ServChar = ServCharNone;
    int64_t Services = 0;  // in the table the services-discovered callback got
};

void PELORIN_CALL OnServices(void* devref, TServicesList sl) {
    static_cast<TSeen*>(devref)->Services = PelorinArrayCount(sl);
}

void PELORIN_CALL OnNotify(void* devref, uint16_t serv_char, uint8_t gatstat, const uint8_t* value,
                           uint64_t count) {
    auto& seen = *static_cast<TSeen*>(devref);
    ++seen.Count;
    seen.ServChar = serv_char;
    benchmark::DoNotOptimize(gatstat);
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(count);
}

// A connected device object over a table of `services` x `characteristics`.
struct TValueWorld {
    std::shared_ptr<TBenchDevice> Owner;
    TBenchDevice& Platform;
    TSharedBLEdevice* Device = nullptr;
    TSeen Seen;
    bool Connected = false;

    TValueWorld(uint32_t services, uint32_t characteristics)
        : Owner(
              std::make_shared<TBenchDevice>(u"Bench Sensor", BenchIdentifier(0), services, characteristics)),
          Platform(*Owner) {
        Platform.Last().SetValue(
            std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3, 4}));
        Device = WrapPlatformDevice(Platform, nullptr, 0xC0DE00000000ull, -50, u"Bench Sensor");
        BLEdevice_AssignOnNotify(Device, &OnNotify);
        BLEdevice_AssignOnServicesDiscovered(Device, &OnServices);
        // The table is built by the device's discovery event, as at a connect.
        Connected = BLEdevice_Connect(Device, &Seen) == 1 && Seen.Services == int64_t(services);
    }
    ~TValueWorld() { TSharedBLEdevice::Free(Device); }
    TValueWorld(const TValueWorld&) = delete;
    TValueWorld& operator=(const TValueWorld&) = delete;
};

void BM_ValueToHost(benchmark::State& state) {
    const auto services = uint32_t(state.range(0)), characteristics = uint32_t(state.range(1));
    TValueWorld world(services, characteristics);
    if (!world.Connected) return state.SkipWithError("the service table was not built");
    TBenchCharacteristic& last = world.Platform.Last();
    for (auto _ : state)
        world.Platform.OnCharacteristicRead.Raise(world.Platform, last, platform::GattSuccess);
    if (world.Seen.Count != uint64_t(state.iterations()))
        return state.SkipWithError("a value did not reach the host");
    if (world.Seen.ServChar != ServCharOf(services - 1, characteristics - 1))
        return state.SkipWithError("the value reached the host with the wrong ServChar");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueToHost)->ArgNames({"services", "characteristics"})->Args({1, 1})->Args({32, 16});

// The floor: the host's callback through a function pointer that the
// compiler cannot see through, with the same arguments.
void BM_BareCallback(benchmark::State& state) {
    TSeen seen;
    const uint8_t value[4] = {1, 2, 3, 4};
    TUEOnNotify volatile callback = &OnNotify;
    for (auto _ : state) callback(&seen, 0x1F0F, 0, value, sizeof value);
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCallback);

}  // namespace
}  // namespace pelorin::bench
