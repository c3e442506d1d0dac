// The handle registry under the load of the stress suite: many host threads
// calling exports on many live handles, each call one lookup, with now and
// then a handle listed or unlisted (a manager made or freed, a device
// wrapped or freed). Each benchmark thread looks up handles of a shared set
// of live ones and, every `writes_every` lookups (0: never), lists a handle
// of its own and unlists it again.
//
// The registry of src/abi (one reader-writer lock over one set) against
// sixteen shards, each a reader-writer lock over a set, chosen by the
// handle's address bits; and against no registry at all, which leaves what
// the threads do besides.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

#include "abi/handle_registry.h"

namespace pelorin::bench {
namespace {

// Sixteen shards, each a reader-writer lock over a set.
class TShardedRegistry {
   public:
    void Add(const void* handle) {
        TShard& shard = ShardOf(handle);
        std::unique_lock lock(shard.Lock);
        shard.Handles.insert(handle);
    }
    bool Remove(const void* handle) noexcept {
        TShard& shard = ShardOf(handle);
        std::unique_lock lock(shard.Lock);
        return shard.Handles.erase(handle) == 1;
    }
    bool Contains(const void* handle) const noexcept {
        if (handle == nullptr) return false;
        const TShard& shard = ShardOf(handle);
        std::shared_lock lock(shard.Lock);
        return shard.Handles.contains(handle);
    }

   private:
    static constexpr size_t ShardCount = 16;
    struct TShard {
        mutable std::shared_mutex Lock;
        std::unordered_set<const void*> Handles;
    };
    const TShard& ShardOf(const void* handle) const noexcept {
        const auto bits = reinterpret_cast<uintptr_t>(handle);
        return FShards[((bits >> 4) ^ (bits >> 12)) % ShardCount];
    }
    TShard& ShardOf(const void* handle) noexcept {
        return const_cast<TShard&>(static_cast<const TShardedRegistry&>(*this).ShardOf(handle));
    }
    TShard FShards[ShardCount];
};

// Live handles of the whole run: heap objects of a device's size, as the
// library's handles are.
constexpr size_t LiveHandles = 64;
struct alignas(16) THandleObject {
    unsigned char Bytes[256];
};

template <class TRegistry>
struct TRun {
    TRegistry Registry;
    std::vector<std::unique_ptr<THandleObject>> Live;
    TRun() {
        for (size_t i = 0; i < LiveHandles; ++i) {
            Live.push_back(std::make_unique<THandleObject>());
            Registry.Add(Live.back().get());
        }
    }
};

// Made by the first thread of a benchmark run before its loop; the threads
// of a run start their loops together, after that.
template <class TRegistry>
std::unique_ptr<TRun<TRegistry>>& Shared() {
    static std::unique_ptr<TRun<TRegistry>> run;
    return run;
}

// No registry: every handle is taken as live. What a benchmark thread does
// besides the lookups.
struct TNoRegistry {
    void Add(const void*) {}
    bool Remove(const void*) noexcept { return true; }
    bool Contains(const void* handle) const noexcept { return handle != nullptr; }
};

// The export's own work after its lookup: `rounds` steps of a chain of
// multiplications that stays in registers (about 1.25 ns a step here).
uint64_t ExportWork(uint64_t rounds, uint64_t x) {
    for (uint64_t i = 0; i < rounds; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x;
}

template <class TRegistry>
void BM_Lookups(benchmark::State& state) {
    if (state.thread_index() == 0) Shared<TRegistry>() = std::make_unique<TRun<TRegistry>>();
    const auto writes_every = uint64_t(state.range(0));
    const auto work = uint64_t(state.range(1));
    // A handle of this thread's own, listed and unlisted in turn.
    const auto own = std::make_unique<THandleObject>();
    uint64_t seed = 0x9E3779B97F4A7C15ull * uint64_t(state.thread_index() + 1);
    uint64_t step = 0;
    uint64_t found = 0;
    uint64_t result = 0;
    for (auto _ : state) {
        TRun<TRegistry>& run = *Shared<TRegistry>();
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        found += run.Registry.Contains(run.Live[seed % LiveHandles].get()) ? 1 : 0;
        if (writes_every != 0 && ++step % writes_every == 0) {
            run.Registry.Add(own.get());
            run.Registry.Remove(own.get());
        }
        result = ExportWork(work, result + seed);
    }
    benchmark::DoNotOptimize(result);
    if (found != uint64_t(state.iterations())) state.SkipWithError("a live handle was not found");
    state.SetItemsProcessed(state.iterations());
}

// Lookups back to back (no work), paced by 1,000 steps of work (about
// 1.25 us) per lookup, and paced as the stress suite is. That suite makes
// about 360,000 lookups a second in all, from seven host threads (about
// 50,000 a second, one per 20 us, each: 16,000 steps), and lists and unlists
// one handle per 93 lookups.
void Loads(benchmark::internal::Benchmark* b) {
    b->ArgNames({"writes_every", "work"});
    for (const int64_t work : {0, 1000, 16000})
        for (const int64_t writes_every : {0, 100}) b->Args({writes_every, work});
    for (const int threads : {1, 2, 4, 8}) b->Threads(threads);
    b->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_Lookups, THandleRegistry)->Apply(Loads);
BENCHMARK_TEMPLATE(BM_Lookups, TShardedRegistry)->Apply(Loads);
BENCHMARK_TEMPLATE(BM_Lookups, TNoRegistry)->Apply(Loads);

}  // namespace
}  // namespace pelorin::bench
