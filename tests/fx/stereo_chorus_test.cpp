/*
 * Checks ModDelayLine on its own and StereoChorus on top of it, feeding samples one at a time
 * through process and reading back outputs and the current per-channel delay times. The chorus
 * tests build their settings with plain, which zeroes wow and hiss so that only the 2 Hz LFO moves
 * the times, and then turn those two back on where they are under test.
 */
#include "fx/stereo_chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kelvo {
namespace {

// At 48 kHz one millisecond is 48 samples, so 3.5 ms is 168 samples.
constexpr float SR = 48000.0f;

ChorusParams plain(float depth, float mix) {
    ChorusParams p;
    p.rate_hz = 2.0f;
    p.depth = depth;
    p.mix = mix;
    p.hiss = 0.0f;
    p.wow = 0.0f;
    p.enabled = true;
    return p;
}

// A step appears after the set delay (plus a few samples of filter delay) and settles at the
// saturated DC level 2/3 × tanh(1.2 x): the filters have unity gain at DC.
TEST(ModDelayLine, DelaysAStepAndKeepsUnityDcGain) {
    ModDelayLine line(SR, 0.008f);
    const float delay_s = 0.0035f;  // 168 samples
    for (int i = 0; i < 2000; ++i) {
        const float y = line.process(0.1f, delay_s);
        // The first 165 outputs must stay silent, which leaves three samples of slack before the
        // 168-sample delay.
        if (i < 165) {
            ASSERT_LT(std::abs(y), 1e-3f) << i;
        }
        // Sixty samples past the delay let the filters settle; 0.1 in gives 2/3 × tanh(0.12) out.
        if (i > 168 + 60) {
            ASSERT_NEAR(y, (2.0f / 3.0f) * std::tanh(0.12f), 5e-4f) << i;
        }
    }
}

TEST(StereoChorus, DelayTimesSwingInAntiphaseOverTheDepthRange) {
    struct Case {
        float depth, min_ms, max_ms;
    };
    // Depth 1 swings between 1.66 and 5.35 ms around the centre (1.66 + 5.35) / 2 = 3.505 ms,
    // which depth 0 holds still.
    for (const Case& c : {Case{1.0f, 1.66f, 5.35f}, Case{0.0f, 3.505f, 3.505f}}) {
        SCOPED_TRACE(c.depth);
        StereoChorus ch(SR);
        ch.set_params(plain(c.depth, 0.5f));
        float lo = 1.0f, hi = 0.0f;
        for (int i = 0; i < 24000; ++i) {  // one LFO cycle at 2 Hz
            ch.process(0.0f, 0.0f);
            lo = std::min(lo, ch.delay_time_s(0));
            hi = std::max(hi, ch.delay_time_s(0));
            // The two channels always sum to 2 × 3.505 = 7.01 ms, so one lengthens exactly as the
            // other shortens.
            ASSERT_NEAR(ch.delay_time_s(0) + ch.delay_time_s(1), 0.00701f, 1e-7f);
        }
        EXPECT_NEAR(lo * 1000.0f, c.min_ms, 1e-3f);
        EXPECT_NEAR(hi * 1000.0f, c.max_ms, 1e-3f);
    }
}

TEST(StereoChorus, MixEndsAreDryOnlyAndScaledWetOnly) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    StereoChorus wet(SR), dry(SR);
    wet.set_params(plain(0.0f, 1.0f));
    dry.set_params(plain(0.7f, 0.0f));
    ModDelayLine reference(SR, 0.008f);
    for (int i = 0; i < 4000; ++i) {
        const float x = dist(rng);
        const Stereo w = wet.process(x, x);
        // With depth 0 the left wet path must match a lone line held at the 3.505 ms centre,
        // scaled by 1.15; the reference sees the same samples, so its state keeps in step.
        ASSERT_NEAR(w.left, 1.15f * reference.process(x, 0.003505f), 1e-6f) << i;
        const Stereo d = dry.process(x, -x);
        // Exact equality: at mix 0 the dry input passes bit for bit, even with depth 0.7 and
        // channels of opposite sign.
        ASSERT_EQ(d.left, x);
        ASSERT_EQ(d.right, -x);
    }
}

TEST(StereoChorus, WowBendsTheTimesByAtMostItsDepthAndResetRestarts) {
    StereoChorus ch(SR);
    ChorusParams p = plain(0.0f, 1.0f);
    p.wow = 1.0f;
    p.hiss = 1.0f;
    ch.set_params(p);
    float lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 96000; ++i) {
        const Stereo y = ch.process(0.0f, 0.0f);
        ASSERT_LT(std::abs(y.left), 0.05f) << "hiss stays small";
        lo = std::min(lo, ch.delay_time_s(1));
        hi = std::max(hi, ch.delay_time_s(1));
    }
    // Two seconds of wow at full amount keep the right time within ±10 % of the 3.505 ms centre.
    EXPECT_GE(lo, 0.003505f * 0.9f);
    EXPECT_LE(hi, 0.003505f * 1.1f);
    EXPECT_GT(hi - lo, 1e-5f) << "the walk moves";

    ch.reset();
    EXPECT_FALSE(ch.running());
    const Stereo y = ch.process(0.3f, 0.3f);
    EXPECT_EQ(y.left, 0.3f) << "reset disables with mix 0";
}

}  // namespace
}  // namespace kelvo
