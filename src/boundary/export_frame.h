// The frame every export follows: a handle that is not live (null, freed, or
// never handed out) answers false without doing anything; the operation runs
// inside a guard that catches every failure (false); a normal return is true.
// Results are exactly 0 or 1 in the whole 64-bit integer. Nothing escapes
// across the C boundary. Runs on the host's calling thread.
//
// IsLiveHandle(handle) is the one for the handle's type: the registries' for
// managers and devices, found beside the type for any other.
#pragma once

#include <cstdint>

#include "abi/handle_registry.h"

namespace pelorin {

template <class THandle, class TOperation>
uint64_t Guarded(THandle* handle, TOperation&& operation) noexcept {
    if (!IsLiveHandle(handle)) return 0;
    try {
        operation(*handle);
        return 1;
    } catch (...) {
        return 0;
    }
}

// For the exports without a result: a handle that is not live does nothing,
// failures are dropped.
template <class THandle, class TOperation>
void Unguarded(THandle* handle, TOperation&& operation) noexcept {
    if (!IsLiveHandle(handle)) return;
    try {
        operation(*handle);
    } catch (...) {
    }
}

}  // namespace pelorin
