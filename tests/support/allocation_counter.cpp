// Replaces global operator new/delete for the test binary that links this object.
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Counts each call to the replaced plain and aligned operator new. The array forms forward to
// these, so an array allocation counts once. No delete changes the count.
std::atomic<long> allocations{0};
}  // namespace

// A test reads this before and after the code under test and compares the two readings.
long kelvo::testing::allocation_count() noexcept { return allocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);  // relaxed: a counter read by the same thread
    // A zero-byte request still asks malloc for one byte, so a successful new never returns null.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    allocations.fetch_add(1, std::memory_order_relaxed);  // relaxed: a counter read by the same thread
    const auto a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment, which aligned_alloc expects. For example,
    // size 10 with alignment 16 gives (10 + 15) / 16 * 16 = 16.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
// Every delete form calls free, which matches both malloc and aligned_alloc. The sized forms
// ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
