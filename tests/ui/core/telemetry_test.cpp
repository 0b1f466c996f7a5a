// Meter ballistics and the scope trigger.
#include "ui/core/telemetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvo {
namespace {

TEST(Ballistics, JumpsUpFallsAt24DbPerSecondAndHoldsThePeak) {
    Ballistics b;
    const std::vector<float> full{1.0f, 0.5f};
    // The first update moves the meter, so it reports a change. 0.5 amplitude is 20 * log10(0.5) =
    // -6.02 dB.
    EXPECT_TRUE(b.update(full, 0.0));
    EXPECT_FLOAT_EQ(b.level_db(0), 0.0f);
    EXPECT_NEAR(b.level_db(1), -6.0206f, 1e-3f);
    const std::vector<float> quiet{0.001f, 0.001f};  // -60 dB, below the floor
    EXPECT_TRUE(b.update(quiet, 500.0));
    // 500 ms at 24 dB/s is a 12 dB fall from 0 dB.
    EXPECT_NEAR(b.level_db(0), -12.0f, 1e-3f) << "falls 24 dB/s";
    EXPECT_FLOAT_EQ(b.peak_db(0), 0.0f) << "the peak holds for 1.5 s";
    b.update(quiet, 1500.0);
    EXPECT_NEAR(b.level_db(0), -36.0f, 1e-3f);
    b.update(quiet, 2000.0);
    // The peak holds until 1500 ms, then 500 ms at 24 dB/s takes it to -12 dB.
    EXPECT_NEAR(b.peak_db(0), -12.0f, 1e-3f) << "past the hold the peak falls at 24 dB/s";
    b.update(quiet, 2600.0);
    // By 2600 ms the level would be 2.6 s * 24 = 62.4 dB down, below the floor, so it reads as
    // minus infinity.
    EXPECT_TRUE(std::isinf(b.level_db(0))) << "below the floor minus 1 dB the meter is silent";
    Ballistics still;
    still.update(full, 0.0);
    EXPECT_FALSE(still.update(full, 16.0)) << "nothing moved";
}

TEST(Trigger, StartsOnTheLastArmedRisingCrossing) {
    std::vector<float> s(200);
    // A sine with a 50-sample period and a phase of 0.3 radians.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(static_cast<float>(i) * 2.0f * 3.14159265f / 50.0f + 0.3f);
    // Window of 100 samples and threshold 0.1; the start must leave a full window, so it is at
    // most 200 - 100 = 100.
    const std::size_t at = trigger(s, 100, 0.1f);
    EXPECT_LE(at, 100u);
    EXPECT_LT(s[at - 1], 0.0f);
    EXPECT_GE(s[at], 0.0f);
    EXPECT_GT(at, 60u) << "the last crossing that leaves a full window";
    const std::vector<float> small(200, 0.0f);
    EXPECT_EQ(trigger(small, 100, 0.1f), 100u) << "no crossing: n - window";
    std::vector<float> shallow(200);
    for (std::size_t i = 0; i < shallow.size(); ++i) shallow[i] = 0.05f * std::sin(static_cast<float>(i) * 0.2f);
    EXPECT_EQ(trigger(shallow, 100, 0.1f), 100u) << "crossings never armed by a dip below -threshold do not count";
    // A window as long as the buffer, or longer, starts at 0.
    EXPECT_EQ(trigger(s, 200, 0.1f), 0u);
    EXPECT_EQ(trigger(s, 500, 0.1f), 0u);
}

}  // namespace
}  // namespace kelvo
