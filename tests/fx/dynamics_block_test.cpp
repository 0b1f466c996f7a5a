/*
 * Tests DynamicsBlock's settled static curve, its gain-reduction meter, the drive shaper and its
 * switching, and the disabled pass-through. params builds fully wet, enabled settings.
 * settled_gain_db runs a fresh block on a constant stereo pair for one second and returns the gain
 * it ends at. Most checks therefore compare dB values traced by hand from the curve.
 */
#include "fx/dynamics_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kelvo {
namespace {

constexpr float SR = 48000.0f;

// Mix 1 and enabled make the output the fully processed signal; every field not set here keeps its
// DynamicsParams default.
DynamicsParams params(float threshold, float ratio, float makeup = 0.0f, float drive = 0.0f) {
    DynamicsParams p;
    p.threshold_db = threshold;
    p.ratio = ratio;
    p.makeup_db = makeup;
    p.drive_db = drive;
    p.mix = 1.0f;
    p.enabled = true;
    return p;
}

// Gain in dB a steady (DC) input settles at.
float settled_gain_db(const DynamicsParams& p, float input) {
    DynamicsBlock dyn(SR);
    dyn.set_from(p);
    Stereo y{};
    // 48000 samples is one second at SR, after which the gain is read as settled. The right
    // channel gets the negated input, so its output must mirror the left exactly.
    for (int i = 0; i < 48000; ++i) y = dyn.process(input, -input);
    EXPECT_FLOAT_EQ(y.right, -y.left);
    // Example: an input of 0.316 (−10 dB) that settles at 0.1334 gives 20·log10(0.4217) = −7.5 dB.
    return 20.0f * std::log10(y.left / input);
}

TEST(DynamicsBlock, StaticCurveWithSoftKnee) {
    struct Case {
        const char* what;
        float threshold, ratio, makeup, level_db, expect_db;
    };
    // Above the knee the reduction is (1 − 1/ratio) dB for each dB over. 10 dB over at ratio 4 is
    // 0.75 × 10 = 7.5 dB. 20 dB over at a ratio capped to 20 is 0.95 × 20 = 19 dB. 10 dB over the
    // −60 floor at ratio 2 is 5 dB. At −23.5 dB, 3.5 dB below the threshold, the knee has not
    // begun.
    const Case cases[] = {
        {"10 dB over at ratio 4", -20, 4, 0, -10, -7.5f},
        {"at the threshold: knee gives -slope * 9/12", -20, 4, 0, -20, -0.5625f},
        {"below the knee", -20, 4, 0, -23.5f, 0.0f},
        {"ratio 1 never reduces", -40, 1, 0, -3, 0.0f},
        {"ratio above 20 acts as 20", -30, 50, 0, -10, -19.0f},
        {"makeup 30 dB acts as 24", -20, 4, 30, -40, 24.0f},
        {"threshold below -60 acts as -60", -80, 2, 0, -50, -5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Case levels are in dB and are converted to linear amplitude: −10 dB becomes 0.316.
        EXPECT_NEAR(settled_gain_db(params(c.threshold, c.ratio, c.makeup), std::pow(10.0f, c.level_db / 20.0f)),
                    c.expect_db, 0.01f);
    }
}

TEST(DynamicsBlock, GainReductionMeterHoldsTheMinimumUntilTaken) {
    DynamicsBlock dyn(SR);
    dyn.set_from(params(-20, 4));
    // 0.316227766 is −10 dB on the left only, 10 dB over the threshold, so the settled reduction
    // is −7.5 dB. The second take reads 0 because taking clears the held value.
    for (int i = 0; i < 48000; ++i) dyn.process(0.316227766f, 0.0f);
    EXPECT_NEAR(dyn.take_gain_reduction(), -7.5f, 0.01f);
    EXPECT_EQ(dyn.take_gain_reduction(), 0.0f);
}

// With the compressor out of the way (ratio 1) the drive shaper maps ±1 to ±1 for every drive.
TEST(DynamicsBlock, DriveShaperKeepsFullScaleAndClampsTo36dB) {
    for (float drive : {6.0f, 24.0f, 36.0f}) {
        SCOPED_TRACE(drive);
        EXPECT_NEAR(settled_gain_db(params(0, 1, 0, drive), 1.0f), 0.0f, 1e-3f);
        // The expected half-scale level comes from the normalised curve tanh(d·x)/tanh(d) with d =
        // 10^(drive/20) − 1. At 6 dB, d ≈ 0.995 and 0.5 maps to about 0.606, a gain of 1.67 dB.
        const float d = std::pow(10.0f, drive / 20.0f) - 1.0f;
        const float half = std::tanh(0.5f * d) / std::tanh(d);
        EXPECT_NEAR(settled_gain_db(params(0, 1, 0, drive), 0.5f), 20.0f * std::log10(half / 0.5f), 2e-3f);
    }
    // A 40 dB drive must give exactly the same result as the 36 dB cap.
    EXPECT_EQ(settled_gain_db(params(0, 1, 0, 40.0f), 0.3f), settled_gain_db(params(0, 1, 0, 36.0f), 0.3f));
}

// Turning the drive on and off mid-signal moves between the plain and antialiased paths without a jump.
TEST(DynamicsBlock, DriveEngagesAndDisengagesSmoothly) {
    DynamicsBlock dyn(SR);
    dyn.set_from(params(0, 1));
    auto in = [](int i) { return 0.8f * std::sin(2.0f * std::numbers::pi_v<float> * 100.0f * static_cast<float>(i) / SR); };
    float prev = 0.0f, max_step = 0.0f;
    // Four 0.1 s stretches of a 100 Hz sine: drive comes in after the first and goes out after the
    // third, which leaves 0.1 s for the plain path to return.
    for (int i = 0; i < 4 * 4800; ++i) {
        if (i == 4800) dyn.set_from(params(0, 1, 0, 18.0f));
        if (i == 3 * 4800) dyn.set_from(params(0, 1, 0, 0.0f));
        const float y = dyn.process(in(i), in(i)).left;
        if (i > 0) max_step = std::max(max_step, std::abs(y - prev));
        prev = y;
    }
    // No step larger than the steadily driven signal's own steepest one (slope d / tanh d at zero).
    DynamicsBlock steady(SR);
    steady.set_from(params(0, 1, 0, 18.0f));
    float sprev = 0.0f, steady_step = 0.0f;
    for (int i = 0; i < 4800; ++i) {
        const float y = steady.process(in(i), in(i)).left;
        if (i > 0) steady_step = std::max(steady_step, std::abs(y - sprev));
        sprev = y;
    }
    EXPECT_LT(max_step, 1.02f * steady_step);
    EXPECT_NEAR(prev, in(4 * 4800 - 1), 1e-5f) << "drive off: plain path again while d decays to 0";
}

TEST(DynamicsBlock, DisabledWithMixAtZeroPassesThroughAndForgetsTheDetector) {
    DynamicsBlock dyn(SR);
    DynamicsParams p = params(-40, 10);
    dyn.set_from(p);
    for (int i = 0; i < 4800; ++i) dyn.process(0.5f, 0.5f);
    // 4800 samples of 0.5, far above −40 dB, lift the envelope past 0.4 before the block is
    // disabled.
    EXPECT_GT(dyn.envelope(), 0.4f);
    p.enabled = false;
    dyn.set_from(p);
    Stereo y{};
    for (int i = 0; i < 48000; ++i) y = dyn.process(0.5f, 0.25f);
    EXPECT_EQ(dyn.mix(), 0.0f);
    // After one second the mix has faded to 0, and each channel comes out exactly as it went in,
    // each at its own level.
    EXPECT_EQ(y.left, 0.5f);
    EXPECT_EQ(y.right, 0.25f);
    p.enabled = true;
    dyn.set_from(p);
    // One sample after re-enabling on silence, the envelope must read exactly 0.
    dyn.process(0.0f, 0.0f);
    EXPECT_EQ(dyn.envelope(), 0.0f) << "restart re-initialises the detector";
}

}  // namespace
}  // namespace kelvo
