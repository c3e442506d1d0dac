// The floor under both event paths: raising a platform event slot to a
// handler that does nothing (the slot's own bookkeeping of running calls,
// which lets a receiver detach safely).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/event_slot.h"

namespace pelorin::bench {
namespace {

struct TReceiver {
    uint64_t Calls = 0;
    void Handle(int value) { Calls += uint64_t(value); }
};

void BM_SlotRaise(benchmark::State& state) {
    platform::TEventSlot<int> slot;
    TReceiver receiver;
    slot.Bind<&TReceiver::Handle>(&receiver);
    for (auto _ : state) slot.Raise(1);
    if (receiver.Calls != uint64_t(state.iterations())) return state.SkipWithError("a raise did not arrive");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SlotRaise);

}  // namespace
}  // namespace pelorin::bench
