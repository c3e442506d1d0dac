// Heap use of the memory benchmark's process, counted by the global
// operator new and delete that heap_counter.cpp puts in place of the
// standard ones (so only a binary that links it counts), and malloc's own
// count of the bytes it has handed out.
#pragma once

#include <cstdint>

namespace pelorin::bench {

struct THeapUse {
    // Bytes held in blocks from operator new (malloc's usable size of each).
    int64_t Bytes = 0;
    // Blocks from operator new not yet deleted.
    int64_t Blocks = 0;
    // Calls of operator new so far.
    int64_t News = 0;
    // Bytes in use by malloc's count (mallinfo2), its own block headers and
    // every allocation of the process included.
    int64_t MallocBytes = 0;
};

THeapUse HeapUse();

// Use after minus use before.
THeapUse operator-(const THeapUse& after, const THeapUse& before);

}  // namespace pelorin::bench
