#include "abi/handle_registry.h"

#include <cstdint>
#include <mutex>
#include <new>

namespace pelorin {

const THandleRegistry::TShard& THandleRegistry::ShardOf(const void* handle) const noexcept {
    // Heap objects are at least 16-byte aligned: the low bits carry nothing.
    const auto bits = reinterpret_cast<uintptr_t>(handle);
    return FShards[((bits >> 4) ^ (bits >> 12)) % ShardCount];
}

THandleRegistry::TShard& THandleRegistry::ShardOf(const void* handle) noexcept {
    return const_cast<TShard&>(static_cast<const THandleRegistry&>(*this).ShardOf(handle));
}

void THandleRegistry::Add(const void* handle) {
    TShard& shard = ShardOf(handle);
    std::unique_lock lock(shard.Lock);
    shard.Handles.insert(handle);
}

bool THandleRegistry::Remove(const void* handle) noexcept {
    if (handle == nullptr) return false;
    TShard& shard = ShardOf(handle);
    std::unique_lock lock(shard.Lock);
    return shard.Handles.erase(handle) == 1;
}

bool THandleRegistry::Contains(const void* handle) const noexcept {
    if (handle == nullptr) return false;
    const TShard& shard = ShardOf(handle);
    std::shared_lock lock(shard.Lock);
    return shard.Handles.contains(handle);
}

size_t THandleRegistry::Size() const noexcept {
    size_t n = 0;
    for (const TShard& shard : FShards) {
        std::shared_lock lock(shard.Lock);
        n += shard.Handles.size();
    }
    return n;
}

namespace {
// In static storage, built on first use and never destroyed: no allocation
// for the registry itself, and no lock is torn down while the library unloads.
template <int Which>
THandleRegistry& Registry() noexcept {
    alignas(THandleRegistry) static unsigned char storage[sizeof(THandleRegistry)];
    static THandleRegistry* const registry = new (storage) THandleRegistry();
    return *registry;
}
}  // namespace

THandleRegistry& ManagerHandles() noexcept {
    return Registry<0>();
}

THandleRegistry& DeviceHandles() noexcept {
    return Registry<1>();
}

}  // namespace pelorin
