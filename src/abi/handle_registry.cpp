#include "abi/handle_registry.h"

#include <new>

namespace pelorin {

void THandleRegistry::Add(const void* handle) {
    TLock lock(FLock);
    FHandles.insert(handle);
}

bool THandleRegistry::Remove(const void* handle) noexcept {
    if (handle == nullptr) return false;
    TLock lock(FLock);
    return FHandles.erase(handle) == 1;
}

bool THandleRegistry::Contains(const void* handle) const noexcept {
    if (handle == nullptr) return false;
    TSharedLock lock(FLock);
    return FHandles.contains(handle);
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
