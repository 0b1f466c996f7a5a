// Allocation and lock trap for the real-time audit: replaces the C allocator entry points and
// pthread_mutex_lock for the whole process and counts calls made while a thread is armed.
#include "validate/rt_audit.h"

#include <dlfcn.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

extern "C" {
// The only place system calls of a trapped thread are allowed from: the SIGSYS handler re-issues
// the trapped call here. Arguments: number, then the six syscall arguments.
long kelvo_raw_syscall(long nr, long a, long b, long c, long d, long e, long f);
// The labels bracket the stub's single syscall instruction; the seccomp filter lets a call through
// only when its instruction pointer lies between them.
extern char kelvo_raw_syscall_begin[], kelvo_raw_syscall_end[];
}
// Shifts the C arguments (rdi, rsi, rdx, rcx, r8, r9, and the seventh on the stack above the
// return address) into the kernel's order: number in rax, arguments in rdi, rsi, rdx, r10, r8, r9.
// The result comes back in rax.
asm(R"(
    .text
    .globl kelvo_raw_syscall
    .type kelvo_raw_syscall, @function
kelvo_raw_syscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    .globl kelvo_raw_syscall_begin
kelvo_raw_syscall_begin:
    syscall
    .globl kelvo_raw_syscall_end
kelvo_raw_syscall_end:
    ret
    .size kelvo_raw_syscall, .-kelvo_raw_syscall
)");

extern "C" {
// The C library's own allocator entry points; the replacements below call these so they never
// recurse into themselves.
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

// Counts only on an armed thread outside host callbacks; the call whose increment saw zero stores
// its name, so first_hit names the first counted call since the reset.
inline void note(const char* what) noexcept {
    if (rt_armed > 0 && host_call_depth == 0) {
        if (hits.fetch_add(1, std::memory_order_relaxed) == 0) first_hit.store(what, std::memory_order_relaxed);
    }
}

using LockFn = int (*)(pthread_mutex_t*);
std::atomic<LockFn> real_lock{nullptr};

// Resolves the next pthread_mutex_lock after this one once and caches it; threads racing on the
// first call each resolve it and store the result.
LockFn resolve_lock() noexcept {
    LockFn fn = real_lock.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<LockFn>(dlvsym(RTLD_NEXT, "pthread_mutex_lock", "GLIBC_2.2.5"));
        real_lock.store(fn, std::memory_order_release);
    }
    return fn;
}

// Priority 101 runs this ahead of default-priority static constructors, so the lookup is done
// before they run.
[[gnu::constructor(101)]] void resolve_early() { resolve_lock(); }

std::atomic<long> first_syscall{-1};

// Counts under the same condition as note(); first_syscall takes the number only on the hit that
// saw a zero count. The trapped call is re-issued through the stub, which the filter allows, and
// its result goes into the saved rax so the interrupted code sees an ordinary return.
void on_sigsys(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* r = uc->uc_mcontext.gregs;
    if (rt_armed > 0 && host_call_depth == 0) {
        long expected = -1;
        if (hits.fetch_add(1, std::memory_order_relaxed) == 0 &&
            first_syscall.compare_exchange_strong(expected, info->si_syscall)) {
            first_hit.store("syscall", std::memory_order_relaxed);
        }
    }
    r[REG_RAX] = kelvo_raw_syscall(info->si_syscall, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8],
                                   r[REG_R9]);
}

}  // namespace

bool rt_audit_trap_syscalls() {
    const auto begin = reinterpret_cast<std::uintptr_t>(kelvo_raw_syscall_begin);
    const auto end = reinterpret_cast<std::uintptr_t>(kelvo_raw_syscall_end);
    // The filter compares 32-bit words and checks the high half of the address only against begin,
    // so begin and end must share it.
    if ((begin >> 32) != (end >> 32)) return false;
    struct sigaction sa {};
    sa.sa_sigaction = on_sigsys;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSYS, &sa, nullptr) != 0) return false;
    // The 64-bit instruction pointer is read as two words, the high one at offset +4 on this
    // little-endian target.
    constexpr std::uint32_t IP = offsetof(seccomp_data, instruction_pointer);
    // Allowed by number: returning from a signal handler, thread exit and thread creation (a cloned
    // child cannot start inside the re-issue stub). Everything else is allowed only from the stub.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 5, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, IP + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(begin >> 32), 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, IP),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<std::uint32_t>(begin), 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<std::uint32_t>(end), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    // Jump offsets count from the next entry: of the 16 entries, a match at the rt_sigreturn test
    // skips 9 to the ALLOW just before the TRAP, and a mismatch on the high address word skips 4
    // to the TRAP.
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a seccomp filter only after setting no_new_privs.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

bool rt_audit_available() { return true; }
void rt_audit_reset() {
    hits.store(0);
    first_hit.store(nullptr);
    first_syscall.store(-1);
}
// A first hit named "syscall" is expanded with the number recorded by the SIGSYS handler.
int rt_audit_hits(std::string& first) {
    const char* f = first_hit.load();
    first = f ? f : "";
    if (first == "syscall") first = "system call " + std::to_string(first_syscall.load());
    return hits.load();
}

}  // namespace kelvo::validate

using kelvo::validate::note;

extern "C" {

// Default visibility lets these definitions interpose on the C library's for the whole process.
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
    // On failure *out is left untouched and the error is returned by value.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
[[gnu::visibility("default")]] int pthread_mutex_lock(pthread_mutex_t* m) {
    note("pthread_mutex_lock");
    return kelvo::validate::resolve_lock()(m);
}

}  // extern "C"
