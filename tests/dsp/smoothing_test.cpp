#include "dsp/smoothing.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// Slow smoothers must land exactly on their targets; plain float steps stall short of the 1e-6 snap.
TEST(SmoothToward, ReachesTargetsExactlyEvenWhereFloatStepsStall) {
    struct Case {
        float seconds, start, target;
    };
    const Case cases[] = {{0.03f, 0.0f, 1.0f}, {0.01f, 0.0f, 1.0f}, {0.1f, 18000.0f, 16800.0f}, {0.5f, 1.19f, 2.0f},
                          {0.03f, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const float coef = one_pole_coefficient(c.seconds, 48000.0f);
        float x = c.start;
        int steps = 0;
        while (x != c.target && steps < 10'000'000) {
            smooth_toward(x, c.target, coef);
            ++steps;
        }
        EXPECT_EQ(x, c.target);
        EXPECT_LT(steps, static_cast<int>(40.0f * c.seconds * 48000.0f)) << "about ln(range / 1e-6) time constants";
    }
}

}  // namespace
}  // namespace kelvo
