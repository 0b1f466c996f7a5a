// Allocation and lock trap for the real-time audit: replaces the C allocator entry points and
// pthread_mutex_lock for the whole process and counts calls made while a thread is armed.
#include "validate/rt_audit.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
}

namespace kelvo::validate {
namespace {

std::atomic<int> hits{0};
std::atomic<const char*> first_hit{nullptr};

inline void note(const char* what) noexcept {
    if (rt_armed > 0 && host_call_depth == 0) {
        if (hits.fetch_add(1, std::memory_order_relaxed) == 0) first_hit.store(what, std::memory_order_relaxed);
    }
}

using LockFn = int (*)(pthread_mutex_t*);
std::atomic<LockFn> real_lock{nullptr};

LockFn resolve_lock() noexcept {
    LockFn fn = real_lock.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<LockFn>(dlvsym(RTLD_NEXT, "pthread_mutex_lock", "GLIBC_2.2.5"));
        real_lock.store(fn, std::memory_order_release);
    }
    return fn;
}

[[gnu::constructor(101)]] void resolve_early() { resolve_lock(); }

}  // namespace

bool rt_audit_available() { return true; }
void rt_audit_reset() {
    hits.store(0);
    first_hit.store(nullptr);
}
int rt_audit_hits(std::string& first) {
    const char* f = first_hit.load();
    first = f ? f : "";
    return hits.load();
}

}  // namespace kelvo::validate

using kelvo::validate::note;

extern "C" {

[[gnu::visibility("default")]] void* malloc(std::size_t size) {
    note("malloc");
    return __libc_malloc(size);
}
[[gnu::visibility("default")]] void free(void* p) {
    if (p) note("free");
    __libc_free(p);
}
[[gnu::visibility("default")]] void* calloc(std::size_t n, std::size_t size) {
    note("calloc");
    return __libc_calloc(n, size);
}
[[gnu::visibility("default")]] void* realloc(void* p, std::size_t size) {
    note("realloc");
    return __libc_realloc(p, size);
}
[[gnu::visibility("default")]] void* memalign(std::size_t align, std::size_t size) {
    note("memalign");
    return __libc_memalign(align, size);
}
[[gnu::visibility("default")]] void* aligned_alloc(std::size_t align, std::size_t size) {
    note("aligned_alloc");
    return __libc_memalign(align, size);
}
[[gnu::visibility("default")]] int posix_memalign(void** out, std::size_t align, std::size_t size) {
    note("posix_memalign");
    void* p = __libc_memalign(align, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
[[gnu::visibility("default")]] int pthread_mutex_lock(pthread_mutex_t* m) {
    note("pthread_mutex_lock");
    return kelvo::validate::resolve_lock()(m);
}

}  // extern "C"
