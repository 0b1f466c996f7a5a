// Programming-error checks: print one line and abort in every build (unlike assert, NDEBUG keeps them).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kelvo {

[[noreturn]] inline void check_failed(const char* message, const char* file, int line) noexcept {
    std::fprintf(stderr, "labs.ondrel.kelvo2: %s (%s:%d)\n", message, file, line);
    std::abort();
}

}  // namespace kelvo

#define KELVO_CHECK(cond, message)                                 \
    do {                                                           \
        if (!(cond)) ::kelvo::check_failed(message, __FILE__, __LINE__); \
    } while (false)
