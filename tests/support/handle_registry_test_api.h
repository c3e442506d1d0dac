// What tests read of a handle registry: how many handles it lists now. Any
// thread.
#pragma once

#include <cstddef>

#include "abi/handle_registry.h"

namespace pelorin::test {

struct THandleRegistryTestApi {
    static size_t Size(const THandleRegistry& registry) {
        TSharedLock lock(registry.FLock);
        return registry.FHandles.size();
    }
};

}  // namespace pelorin::test
