// Invariants that the code relies on and a comment alone would not keep:
// checked in every build, and a broken one ends the process at once with
// what broke, before it can corrupt memory.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace pelorin::platform {

inline void CheckInvariant(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "pelorin: broken invariant: %s\n", what);
    std::abort();
}

}  // namespace pelorin::platform
