#include "dsp/random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelvo {
namespace {

// Golden values: splitmix64's first output for seed 0 and the Numerical Recipes LCG sequence are published
// reference numbers; the xorshift values were computed independently with Python integers.
TEST(Random, GeneratorsMatchReferenceSequences) {
    EXPECT_EQ(xorshift64(1), 1082269761u);
    EXPECT_EQ(splitmix64_finalize(0x9E3779B97F4A7C15ULL), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(drift_lcg(0), 1013904223u);
    EXPECT_EQ(drift_lcg(1013904223u), 1196435762u);
    Xorshift64Star star(1);
    EXPECT_EQ(star.next(), 0x47E4CE4B896CDD1DULL);
    EXPECT_EQ(star.next(), 0xABCFA6A8E079651DULL);
}

TEST(Random, UnitAndBipolarReadingsCoverTheirRanges) {
    EXPECT_EQ(xorshift64_bipolar(0x8000000000000000ULL), -1.0f);
    EXPECT_EQ(xorshift64_bipolar(0), 0.0f);
    EXPECT_LE(xorshift64_bipolar(0x7FFFFFFFFFFFFFFFULL), 1.0f);
    Xorshift64Star star(12345);
    double lo = 1.0, hi = 0.0, sum = 0.0;
    for (int i = 0; i < 10000; ++i) {
        const double u = star.next_unit();
        lo = std::min(lo, u);
        hi = std::max(hi, u);
        sum += u;
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LT(hi, 1.0);
    EXPECT_NEAR(sum / 10000.0, 0.5, 0.01);  // 4 standard errors of a uniform mean
}

TEST(RandomDeathTest, ZeroSeedIsRefused) {
    EXPECT_DEATH(Xorshift64Star{0}, "xorshift needs a non-zero seed");
}

}  // namespace
}  // namespace kelvo
