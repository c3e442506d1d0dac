// The cost of one value on its way to the host: platform value event, the
// pending-read test, the ServChar lookup and the host's callback. A table of
// 32 services x 16 characteristics must cost no more than 1.2 times a table
// of one. The scan the index replaces is measured beside it.
#include <benchmark/benchmark.h>

#include "boundary/records.h"
#include "device/shared_ble_device.h"
#include "fake_platform.h"

namespace {

using namespace pelorin;
using namespace pelorin::test;

void PELORIN_CALL Consume(void*, uint16_t sc, uint8_t, const uint8_t* val, uint64_t cnt) {
    benchmark::DoNotOptimize(sc);
    benchmark::DoNotOptimize(val);
    benchmark::DoNotOptimize(cnt);
}

// A device over `services` x `characteristics`, connected; the value comes
// from the last characteristic of the last service.
struct TWorld {
    TFakeGatt Gatt;
    TFakeDevice Platform{Gatt};
    TSharedBLEdevice* Device = nullptr;
    TFakeCharacteristic* Target = nullptr;

    TWorld(uint32_t services, uint32_t characteristics) {
        for (uint32_t s = 0; s < services; ++s) {
            auto& service = Gatt.Add(FakeUUID(1000 + s));
            for (uint32_t c = 0; c < characteristics; ++c)
                Target = &service.Add(FakeUUID(5000 + c, uint16_t(s)), u"", 0x14);
        }
        Target->SetValue(Bytes({1, 2, 3, 4}));
        Device = WrapPlatformDevice(Platform, nullptr, 1, -40, u"bench");
        BLEdevice_AssignOnNotify(Device, &Consume);
        BLEdevice_Connect(Device, nullptr);
    }
    ~TWorld() { TSharedBLEdevice::Free(Device); }
};

void BM_ValuePath(benchmark::State& state) {
    TWorld world(uint32_t(state.range(0)), uint32_t(state.range(1)));
    for (auto _ : state) world.Platform.OnCharacteristicRead.Raise(world.Platform, *world.Target, 0);
}
BENCHMARK(BM_ValuePath)->Args({1, 1})->Args({32, 16});

// The lookup alone, by the index and by the scan that defines it.
void BM_LookupIndex(benchmark::State& state) {
    TWorld world(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const TGUID s = ToTGUID(world.Target->GetService().UUID()), c = ToTGUID(world.Target->UUID());
    for (auto _ : state) benchmark::DoNotOptimize(world.Device->GUIDsToPair(s, c));
}
BENCHMARK(BM_LookupIndex)->Args({1, 1})->Args({32, 16});

void BM_LookupScan(benchmark::State& state) {
    TWorld world(uint32_t(state.range(0)), uint32_t(state.range(1)));
    const TGUID s = ToTGUID(world.Target->GetService().UUID()), c = ToTGUID(world.Target->UUID());
    for (auto _ : state) benchmark::DoNotOptimize(ScanServChar(world.Device->ServicesList(), s, c));
}
BENCHMARK(BM_LookupScan)->Args({1, 1})->Args({32, 16});

}  // namespace

BENCHMARK_MAIN();
