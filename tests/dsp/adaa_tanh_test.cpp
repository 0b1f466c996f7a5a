#include "dsp/adaa_tanh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo {
namespace {

TEST(PadeTanh, CloseToTanhAndClipped) {
    for (float u = -6.0f; u <= 6.0f; u += 0.01f) {
        ASSERT_NEAR(pade_tanh(u), std::tanh(u), 4e-4f) << u;  // worst just below the clip at 4.3731
        ASSERT_LE(std::abs(pade_tanh(u)), 1.0f);
    }
    EXPECT_EQ(pade_tanh(4.3731f), 1.0f);
    EXPECT_EQ(pade_tanh(-5.0f), -1.0f);
}

// The antialiased output is the mean of tanh over [x0, x]; compare each branch (series, midpoint,
// antiderivative with and without the stored term) against a double-precision reference.
TEST(AdaaTanh, EqualsTheSegmentMeanOfTanhOnEveryBranch) {
    auto reference = [](double a, double b) {
        if (std::abs(a - b) < 1e-9) return std::tanh(a);
        return (std::log(std::cosh(b)) - std::log(std::cosh(a))) / (b - a);
    };
    const float inputs[] = {0.1f, 0.3f, -0.2f, 0.45f, 2.0f, 2.0005f, -3.0f, 1.0f, 0.2f, 7.0f, 7.5f, -0.4f};
    AdaaTanh s;
    float prev = 0.0f;
    for (float x : inputs) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(s.process(x), reference(prev, x), 2e-5);
        prev = x;
    }
}

TEST(AdaaTanh, ResetStartsFromTheGivenInput) {
    AdaaTanh s;
    s.process(3.0f);
    s.reset(1.5f);
    EXPECT_NEAR(s.process(1.5f), std::tanh(1.5f), 1e-6f);
}

}  // namespace
}  // namespace kelvo
