/*
 * Checks that a scoped guard sets the flush-to-zero and denormals-are-zero bits in MXCSR and
 * restores the earlier register value on exit, and that the sanitizer zeroes non-finite samples
 * and returns how many it replaced.
 */
#include "dsp/denormals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo {
namespace {

TEST(DenormalGuard, FlushesInsideAndRestoresOnExit) {
    const unsigned before = _mm_getcsr();
    {
        DenormalGuard guard;
        EXPECT_EQ(_mm_getcsr() & DenormalGuard::FTZ_DAZ, DenormalGuard::FTZ_DAZ);
        // volatile makes the multiply happen at run time under the guard's MXCSR, rather than
        // being folded at compile time.
        volatile float tiny = std::numeric_limits<float>::min();
        volatile float product = tiny * 0.25f;  // subnormal result flushes to zero
        EXPECT_EQ(product, 0.0f);
    }
    EXPECT_EQ(_mm_getcsr(), before);
}

TEST(SanitizeNonFinite, ReplacesOnlyNonFiniteSamples) {
    float s[5] = {1.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -0.5f,
                  std::numeric_limits<float>::infinity()};
    // Three samples are replaced: the NaN and both infinities. The finite 1.0 and -0.5 are left
    // untouched.
    EXPECT_EQ(sanitize_non_finite(s, 5), 3);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_EQ(s[3], -0.5f);
    EXPECT_EQ(s[4], 0.0f);
}

}  // namespace
}  // namespace kelvo
