#include "dsp/steep_resampler.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kelvo {
namespace {

TEST(SteepPrototype, TapsSumToOne) {
    const double sum = std::accumulate(STEEP_PROTOTYPE.begin(), STEEP_PROTOTYPE.end(), 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

// An impulse at the newer input meets c(0) at once; at the older input it meets the odd taps in turn.
TEST(SteepDecimator, ImpulseWalksThroughThePrototype) {
    SteepDecimatorF32 newer;
    EXPECT_FLOAT_EQ(newer.process(0.0f, 1.0f), STEEP_PROTOTYPE[0]);
    for (int k = 1; k < 42; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(newer.process(0.0f, 0.0f), STEEP_PROTOTYPE[static_cast<std::size_t>(2 * k)]);
    }

    SteepDecimatorF32 older;
    EXPECT_FLOAT_EQ(older.process(1.0f, 0.0f), STEEP_PROTOTYPE[1]);
    for (int k = 1; k < 42; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(older.process(0.0f, 0.0f), STEEP_PROTOTYPE[static_cast<std::size_t>(2 * k + 1)]);
    }
    for (int k = 0; k < 100; ++k) EXPECT_EQ(older.process(0.0f, 0.0f), 0.0f) << "ring wrap leaves no echo";
}

TEST(SteepInterpolator, ImpulseGivesEvenAndOddPhases) {
    SteepInterpolatorF32 up;
    for (int j = 0; j < 43; ++j) {
        SCOPED_TRACE(j);
        const auto [y0, y1] = up.process(j == 0 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(y0, 2.0f * STEEP_PROTOTYPE[static_cast<std::size_t>(2 * j)]);
        EXPECT_FLOAT_EQ(y1, j < 42 ? 2.0f * STEEP_PROTOTYPE[static_cast<std::size_t>(2 * j + 1)] : 0.0f);
    }
    for (int k = 0; k < 100; ++k) {
        const auto [y0, y1] = up.process(0.0f);
        EXPECT_EQ(y0, 0.0f);
        EXPECT_EQ(y1, 0.0f);
    }
}

TEST(SteepResamplers, DcSettlesToOneAndClearRestarts) {
    SteepDecimatorF32 down;
    SteepInterpolatorF32 up;
    for (int k = 0; k < 300; ++k) {
        down.process(1.0f, 1.0f);
        up.process(1.0f);
    }
    EXPECT_NEAR(down.process(1.0f, 1.0f), 1.0f, 1e-5f);
    const auto [y0, y1] = up.process(1.0f);
    EXPECT_NEAR(y0, 1.0f, 1e-5f);
    EXPECT_NEAR(y1, 1.0f, 1e-5f);

    down.clear();
    EXPECT_FLOAT_EQ(down.process(0.0f, 1.0f), STEEP_PROTOTYPE[0]) << "clear forgets the DC history";
}

}  // namespace
}  // namespace kelvo
