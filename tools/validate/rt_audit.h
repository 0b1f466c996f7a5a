// Real-time audit: while armed on a thread, allocations and mutex locks made there are recorded.
// The trap lives in the executable (it replaces malloc and pthread_mutex_lock for the whole process),
// so it exists only in builds without sanitizers, which bring their own allocator.
#pragma once

#include <string>

namespace kelvo::validate {

// Host callbacks may allocate or lock; the plug-in's own calls inside process() may not.
inline thread_local int rt_armed = 0;
inline thread_local int host_call_depth = 0;

struct HostCall {
    HostCall() noexcept { ++host_call_depth; }
    ~HostCall() { --host_call_depth; }
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;
};

bool rt_audit_available();
// Traps every system call the calling thread makes from now on (a seccomp filter; there is no way
// back, so call it on a thread that ends with the session). Calls made while armed are recorded and
// then carried out, so the thread keeps working. Returns false when the filter cannot be installed.
bool rt_audit_trap_syscalls();
void rt_audit_reset();
// Number of trapped calls since the reset, and the name of the first one ("syscall 202" for a system call).
int rt_audit_hits(std::string& first);

}  // namespace kelvo::validate
