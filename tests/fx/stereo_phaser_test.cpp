#include "fx/stereo_phaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace kelvo {
namespace {

constexpr float SR = 48000.0f;
constexpr float LEFT_MULT[4] = {0.99874359f, 1.02236152f, 1.02574837f, 1.00390434f};
constexpr float RIGHT_MULT[4] = {0.97891903f, 0.99145275f, 0.97695017f, 0.98839557f};

// Independent reference for one stage coefficient: first-order allpass tuned to mult × f.
double allpass_coefficient(double mult, double f, double sr) {
    const double t = std::tan(std::numbers::pi * std::clamp(mult * f / sr, 0.0001, 0.49));
    return (t - 1.0) / (t + 1.0);
}

TEST(StereoPhaser, MixHalfGivesDryHalfAndWetElevenSixteenths) {
    StereoPhaser full(SR), half(SR);
    full.set(0.7f, 0.8f, 0.5f, 1.0f, 1.0f, true);
    half.set(0.7f, 0.8f, 0.5f, 1.0f, 0.5f, true);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 5000; ++i) {
        const float l = dist(rng), r = dist(rng);
        const Stereo wet = full.process(l, r);
        const Stereo y = half.process(l, r);
        ASSERT_NEAR(y.left, 0.5f * l + 0.6875f * wet.left, 1e-5f) << i;
        ASSERT_NEAR(y.right, 0.5f * r + 0.6875f * wet.right, 1e-5f) << i;
    }
}

TEST(StereoPhaser, StageFrequenciesFollowDepthStereoAndBounds) {
    struct Case {
        const char* what;
        float sample_rate, depth, stereo, phase;
        double left_hz, right_hz;  // LFO factor applied to 600 Hz, or a bound
    };
    const Case cases[] = {
        {"depth 0 stays at 600 Hz", SR, 0.0f, 1.0f, 0.3f, 600.0, 600.0},
        {"stereo 0: same position; tri(0.25) = 0", SR, 1.0f, 0.0f, 0.25f, 600.0, 600.0},
        {"stereo 1: right half a cycle ahead", SR, 1.0f, 1.0f, 0.0f, 150.0, 2400.0},
        {"stereo 0.5: right a quarter ahead", SR, 0.5f, 0.5f, 0.0f, 300.0, 600.0},
        {"upper bound 0.45 x rate", 2000.0f, 1.0f, 1.0f, 0.0f, 150.0, 900.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoPhaser ph(c.sample_rate);
        // Phase advances by rate / sample rate per skipped sample; pick a count that lands on c.phase.
        ph.set(0.5f, c.depth, 0.0f, c.stereo, 1.0f, true);
        ph.skip(static_cast<std::uint64_t>(std::llround(c.phase * c.sample_rate / 0.5f)));
        const auto l = ph.coefficients(0), r = ph.coefficients(1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(l[static_cast<std::size_t>(k)], allpass_coefficient(LEFT_MULT[k], c.left_hz, c.sample_rate), 2e-5);
            EXPECT_NEAR(r[static_cast<std::size_t>(k)], allpass_coefficient(RIGHT_MULT[k], c.right_hz, c.sample_rate), 2e-5);
        }
    }
}

// Skipping computes in double and processing accumulates in float; one block apart they agree closely.
TEST(StereoPhaser, SkipLandsWhereProcessingWould) {
    StereoPhaser run(SR);
    run.set(3.7f, 0.7f, 0.4f, 1.0f, 0.5f, true);
    for (int block = 0; block < 200; ++block) {
        StereoPhaser skipped = run;
        skipped.skip(256);
        for (int i = 0; i < 256; ++i) run.process(0.0f, 0.0f);
        ASSERT_NEAR(skipped.phase(), run.phase(), 1e-5f) << block;
    }
    // After a skip the coefficients sit at the LFO position, where the ramp arrives 16 samples later.
    StereoPhaser skipped = run;
    for (int i = 0; i < 16; ++i) run.process(0.0f, 0.0f);
    skipped.skip(16);
    for (int c = 0; c < 2; ++c) {
        const auto a = run.coefficients(c), b = skipped.coefficients(c);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 2e-3f);
    }
}

TEST(StereoPhaser, FollowTakesTheLfoAtItsOwnRate) {
    StereoPhaser base(SR), twice(2.0f * SR);
    base.set(2.0f, 0.9f, 0.3f, 1.0f, 0.8f, true);
    for (int i = 0; i < 3000; ++i) base.process(0.1f, -0.1f);
    twice.follow(base);
    EXPECT_EQ(twice.phase(), base.phase());
    EXPECT_EQ(twice.mix(), base.mix());
    // Two 2x samples advance the LFO as far as one base-rate sample.
    base.process(0.0f, 0.0f);
    twice.process(0.0f, 0.0f);
    twice.process(0.0f, 0.0f);
    EXPECT_NEAR(twice.phase(), base.phase(), 1e-6f);
}

TEST(StereoPhaser, DisabledAndFadedOutIsIdentity) {
    StereoPhaser ph(SR);
    ph.set(1.0f, 1.0f, 0.9f, 1.0f, 1.0f, true);
    for (int i = 0; i < 1000; ++i) ph.process(0.5f, 0.5f);
    ph.set(1.0f, 1.0f, 0.9f, 1.0f, 1.0f, false);
    Stereo y{};
    for (int i = 0; i < 48000; ++i) y = ph.process(0.25f, -0.5f);
    EXPECT_EQ(ph.mix(), 0.0f);
    EXPECT_EQ(y.left, 0.25f);
    EXPECT_EQ(y.right, -0.5f);
}

}  // namespace
}  // namespace kelvo
