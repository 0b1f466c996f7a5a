// Sanitizer builds: the sanitizer owns the allocator, so the real-time trap is not built.
#include "validate/rt_audit.h"

namespace kelvo::validate {

bool rt_audit_available() { return false; }
bool rt_audit_trap_syscalls() { return false; }
void rt_audit_reset() {}
int rt_audit_hits(std::string& first) {
    first.clear();
    return 0;
}

}  // namespace kelvo::validate
