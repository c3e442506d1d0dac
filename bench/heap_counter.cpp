/*
 * Replaces the process's operator new and delete with versions over malloc and free that keep
 * three running totals, which HeapUse reads out beside malloc's own figure. The plain, array,
 * nothrow and aligned forms of new defined here go through Counted, and the forms of delete
 * through Release, so a block is added once and taken off once. The totals never restart: a caller
 * takes HeapUse before and after its work and subtracts the two.
 */
#include "heap_counter.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so allocations made by static constructors before main find the totals
// ready.
std::atomic<int64_t> HeldBytes{0};
std::atomic<int64_t> HeldBlocks{0};
std::atomic<int64_t> NewCalls{0};

void* Counted(void* p) {
    if (p == nullptr) return nullptr;
    // The usable size can exceed the size asked for. Release asks malloc for the same figure, so
    // the two cancel without a size stored per block.
    HeldBytes.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    HeldBlocks.fetch_add(1, std::memory_order_relaxed);
    NewCalls.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which would pass for a failure here, so an empty request takes
    // one byte.
    if (void* p = Counted(std::malloc(size == 0 ? 1 : size))) return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    void* p = nullptr;
    // posix_memalign rejects alignments below a pointer's size: a request for 4 becomes 8 on a
    // 64-bit build.
    const auto alignment = std::max(std::size_t(align), sizeof(void*));
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    return Counted(p);
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    // Read before the free, while the block is still malloc's to measure.
    HeldBytes.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    HeldBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Counted(std::malloc(size ? size : 1));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Counted(std::malloc(size ? size : 1));
}
void* operator new(std::size_t size, std::align_val_t align) {
    return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return AllocateAligned(size, align);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    Release(p);
}

namespace pelorin::bench {

THeapUse HeapUse() {
    THeapUse use;
    use.Bytes = HeldBytes.load();
    use.Blocks = HeldBlocks.load();
    use.News = NewCalls.load();
    use.MallocBytes = int64_t(mallinfo2().uordblks);
    return use;
}

THeapUse operator-(const THeapUse& after, const THeapUse& before) {
    return {after.Bytes - before.Bytes, after.Blocks - before.Blocks, after.News - before.News,
            after.MallocBytes - before.MallocBytes};
}

}  // namespace pelorin::bench
