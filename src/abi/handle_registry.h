// The live handles: every manager and device object the library has handed
// out and not yet freed. An export looks its handle up first and treats one
// that is not listed (a stale handle from an earlier run, a freed manager, a
// pointer to anything else) as it treats a null handle.
//
// A lookup answers for the moment it is made: a free racing a call on
// another thread with the same handle stays the host's race. Lookups run on
// the host threads that call the exports and take the registry's reader
// lock; listing and unlisting (a manager made or freed, a device wrapped or
// freed) take its writer lock. No lock is held while an export runs.
#pragma once

#include <unordered_set>

#include "platform/thread_safety.h"

struct TPelorin;
struct TSharedBLEdevice;

namespace pelorin {

namespace test {
struct THandleRegistryTestApi;
}  // namespace test

class THandleRegistry {
   public:
    THandleRegistry() = default;
    THandleRegistry(const THandleRegistry&) = delete;
    THandleRegistry& operator=(const THandleRegistry&) = delete;

    // Lists `handle` (not null). May raise std::bad_alloc.
    void Add(const void* handle);
    // Unlists `handle`: true when it was listed (only one of several racing
    // removals of the same handle gets true).
    bool Remove(const void* handle) noexcept;
    // True when `handle` is listed; false for null.
    bool Contains(const void* handle) const noexcept;

   private:
    friend struct test::THandleRegistryTestApi;

    mutable TSharedMutex FLock;
    std::unordered_set<const void*> FHandles GUARDED_BY(FLock);
};

// The two registries; made on first use and never destroyed (no lock is
// destroyed while the library unloads).
THandleRegistry& ManagerHandles() noexcept;
THandleRegistry& DeviceHandles() noexcept;

// True when the handle is listed in its registry; false for null.
inline bool IsLiveHandle(const TPelorin* manager) noexcept {
    return ManagerHandles().Contains(manager);
}
inline bool IsLiveHandle(const TSharedBLEdevice* device) noexcept {
    return DeviceHandles().Contains(device);
}

}  // namespace pelorin
