// Flush-to-zero and denormals-are-zero for the span of one audio callback. Audio thread.
#pragma once

#include <xmmintrin.h>

namespace kelvo {

// Sets FTZ and DAZ on construction and restores the caller's MXCSR on every exit path.
class DenormalGuard {
public:
    DenormalGuard() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | FTZ_DAZ); }
    ~DenormalGuard() { _mm_setcsr(saved_); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    static constexpr unsigned FTZ_DAZ = 0x8040u;  // bit 15 flush-to-zero, bit 6 denormals-are-zero

private:
    unsigned saved_;
};

// Replaces every non-finite sample with 0; returns how many were replaced.
int sanitize_non_finite(float* samples, int count) noexcept;

}  // namespace kelvo
