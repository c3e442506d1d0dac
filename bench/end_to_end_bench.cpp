// Notified values per second through the whole stack: the virtual radio's
// delivery thread, the platform's value event, the device object and the
// host's notify callback, on one subscribed characteristic and on 64 at
// once. Every iteration sends the same number of values, split evenly over
// the subscribed characteristics, and waits (with a deadline) until the radio
// has delivered them all; the host checks that each characteristic's
// sequence numbers arrive complete and in order.
//
// The figure includes the virtual radio's own work: making each value's
// byte array and queueing it. "cores" is the process's CPU time over the wall
// time, the share of cores that the whole stack kept busy.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "pelorin64_sim.h"
#include "sim_peripheral.h"

namespace pelorin::bench {
namespace {

constexpr int MaxCharacteristics = 64;
// Values sent per iteration, over all subscribed characteristics.
constexpr uint32_t ValuesPerIteration = 64 * 1024;
constexpr uint32_t DeliveryDeadlineMs = 10'000;

// The host: counts values and checks each characteristic's sequence. Only
// the radio's delivery thread calls it while values flow.
struct THost {
    std::atomic<uint64_t> Delivered{0};
    std::atomic<uint64_t> OutOfOrder{0};
    std::array<uint32_t, MaxCharacteristics> Next{};

    static void PELORIN_CALL OnNotify(void* devref, uint16_t serv_char, uint8_t, const uint8_t* value,
                                      uint64_t count) {
        auto& host = *static_cast<THost*>(devref);
        const size_t c = serv_char & 0xFFu;
        uint32_t n = 0;
        if (count == sizeof n && (serv_char >> 8) == 0 && c < MaxCharacteristics)
            std::memcpy(&n, value, sizeof n);
        if (count != sizeof n || c >= MaxCharacteristics || n != host.Next[c]) {
            host.OutOfOrder.fetch_add(1, std::memory_order_relaxed);
        } else {
            host.Next[c] = n + 1;
        }
        host.Delivered.fetch_add(1, std::memory_order_relaxed);
    }
};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_NotifiedValuesEndToEnd(benchmark::State& state) {
    const int subscribed = int(state.range(0));
    TSimPeripheral rig(1, MaxCharacteristics);
    TSharedBLEdevice* const device = rig.Device();
    if (device == nullptr) return state.SkipWithError("the virtual peripheral was not found");
    THost host;
    BLEdevice_AssignOnNotify(device, &THost::OnNotify);
    if (BLEdevice_Connect(device, &host) != 1) return state.SkipWithError("the connect failed");
    for (int c = 0; c < subscribed; ++c) {
        if (BLEdevice_Subscribe(device, PELORIN_SERVCHAR(0, c)) != 1 ||
            PelorinSim_IsSubscribed(rig.Peripheral(), 0, c) != 1)
            return state.SkipWithError("a subscription failed");
    }

    const uint32_t per_characteristic = ValuesPerIteration / uint32_t(subscribed);
    std::array<uint32_t, MaxCharacteristics> first{};
    uint64_t sent = 0;
    const double cpu_start = ProcessCpuSeconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int c = 0; c < subscribed; ++c) {
            if (PelorinSim_NotifySequence(rig.Peripheral(), 0, c, first[c], per_characteristic) != 1)
                return state.SkipWithError("the virtual radio did not take the values");
            first[c] += per_characteristic;
        }
        sent += uint64_t(per_characteristic) * uint64_t(subscribed);
        if (PelorinSim_WaitIdle(DeliveryDeadlineMs) != 1)
            return state.SkipWithError("the values were not delivered within the deadline");
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = ProcessCpuSeconds() - cpu_start;

    const uint64_t delivered = host.Delivered.load();
    if (delivered != sent) return state.SkipWithError("the host did not get every value that was sent");
    if (host.OutOfOrder.load() != 0) return state.SkipWithError("values reached the host out of sequence");
    state.SetItemsProcessed(int64_t(delivered));
    state.counters["sent"] = double(sent);
    state.counters["delivered"] = double(delivered);
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_NotifiedValuesEndToEnd)->ArgName("characteristics")->Arg(1)->Arg(64)->UseRealTime();

}  // namespace
}  // namespace pelorin::bench
