#include "voice/adsr_core.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo {
namespace {

constexpr float RATE = 48000.0f;

AdsrCore make(float attack_s, float decay_s, float sustain, float release_s, bool exponential) {
    AdsrCore e;
    e.rate = RATE;
    const float a = RATE * attack_s;
    const float q = RATE * decay_s;
    e.sustain = sustain;
    e.attack_increment = 1.0f / a;
    e.decay_decrement = (1.0f - sustain) / q;
    e.release_s = release_s;
    e.attack_coefficient = 1.0f - std::exp(-1.7917595f / a);
    e.decay_coefficient = 1.0f - std::exp(-5.0f / q);
    e.exponential = exponential ? 1 : 0;
    return e;
}

void tick(AdsrCore& e, bool gate) { e.exponential ? e.tick_exponential(gate) : e.tick_linear(gate); }

// Steps with the gate off until Idle; returns the number of calls (including the release-start call).
int steps_to_idle(AdsrCore& e) {
    int n = 0;
    while (e.stage != AdsrStage::Idle && n < 10'000'000) {
        tick(e, false);
        ++n;
    }
    return n;
}

TEST(AdsrCore, GateAloneNeverStartsAnEnvelope) {
    for (bool exp_shape : {false, true}) {
        AdsrCore e = make(0.01f, 0.1f, 0.5f, 0.1f, exp_shape);
        for (int i = 0; i < 100; ++i) tick(e, true);
        EXPECT_EQ(e.stage, AdsrStage::Idle);
        EXPECT_EQ(e.level, 0.0f);
    }
}

TEST(AdsrCore, AttackReachesOneAfterTheAttackTimeInBothShapes) {
    // 480 samples of attack: the linear ramp and the ln 6 exponential both cross 1 at the 480th step
    // (float rounding may move it by one).
    for (bool exp_shape : {false, true}) {
        SCOPED_TRACE(exp_shape ? "exp" : "lin");
        AdsrCore e = make(0.01f, 0.1f, 0.5f, 0.1f, exp_shape);
        e.stage = AdsrStage::Attack;
        int n = 0;
        while (e.stage == AdsrStage::Attack) {
            tick(e, true);
            ++n;
        }
        EXPECT_NEAR(n, 480, 1);
        EXPECT_EQ(e.level, 1.0f);
        EXPECT_EQ(e.stage, AdsrStage::Decay);
    }
}

TEST(AdsrCore, LinearZeroSustainGoesIdleAtOnceOnRelease) {
    AdsrCore e = make(0.001f, 0.001f, 0.0f, 1.0f, false);
    e.stage = AdsrStage::Attack;
    for (int i = 0; i < 200; ++i) tick(e, true);
    EXPECT_EQ(e.stage, AdsrStage::Sustain);
    EXPECT_EQ(e.level, 0.0f);
    tick(e, false);
    EXPECT_EQ(e.stage, AdsrStage::Idle);
    EXPECT_EQ(e.level, 0.0f);
}

TEST(AdsrCore, LinearReleaseTakesTheReleaseTimeFromAnyLevel) {
    AdsrCore e = make(0.01f, 0.01f, 0.5f, 1.0f, false);
    e.stage = AdsrStage::Sustain;
    e.level = 0.5f;
    tick(e, false);  // release start takes the first step
    EXPECT_EQ(e.stage, AdsrStage::Release);
    EXPECT_FLOAT_EQ(e.release_decrement, 0.5f / 48000.0f);
    EXPECT_FLOAT_EQ(e.level, 0.5f - 0.5f / 48000.0f);
    // 48 000 steps in total. Single-precision subtraction of a fixed decrement drifts by a few hundredths
    // of a percent over that many steps, so allow 0.1 %.
    EXPECT_NEAR(1 + steps_to_idle(e), 48000, 48);
}

TEST(AdsrCore, ExponentialReleaseSnapsToZeroAfterLn1e4Over5Times) {
    // From 1 the level falls as exp(-5 n / (T R)), so it passes 1e-4 after ln(1e4) / 5 x T R steps.
    const float release_s = 0.1f;
    AdsrCore e = make(0.01f, 0.01f, 1.0f, release_s, true);
    e.stage = AdsrStage::Sustain;
    e.level = 1.0f;
    tick(e, false);
    EXPECT_EQ(e.level, 1.0f) << "no step on the release-start call";
    const double expected = std::log(1e4) / 5.0 * release_s * RATE;
    EXPECT_NEAR(steps_to_idle(e), expected, 3.0);
    EXPECT_EQ(e.level, 0.0f);
}

TEST(AdsrCore, GateOffInAttackOrDecayReleasesWithoutAJump) {
    struct Case {
        bool exp_shape;
        int steps_on;
    };
    for (Case c : {Case{false, 100}, Case{false, 700}, Case{true, 100}, Case{true, 700}}) {
        SCOPED_TRACE(testing::Message() << c.exp_shape << " " << c.steps_on);
        AdsrCore e = make(0.01f, 0.05f, 0.3f, 0.05f, c.exp_shape);
        e.stage = AdsrStage::Attack;
        for (int i = 0; i < c.steps_on; ++i) tick(e, true);
        const float before = e.level;
        tick(e, false);
        EXPECT_EQ(e.stage, AdsrStage::Release);
        EXPECT_LE(e.level, before);
        EXPECT_NEAR(e.level, before, 1e-3f);
    }
}

TEST(AdsrCore, RetriggerInReleaseContinuesFromTheCurrentLevel) {
    AdsrCore e = make(0.01f, 0.05f, 0.5f, 0.1f, false);
    e.stage = AdsrStage::Sustain;
    e.level = 0.5f;
    for (int i = 0; i < 1000; ++i) tick(e, false);
    const float mid = e.level;
    ASSERT_GT(mid, 0.0f);
    e.stage = AdsrStage::Attack;
    tick(e, true);
    EXPECT_FLOAT_EQ(e.level, mid + e.attack_increment);
}

TEST(AdsrCore, ZeroReleaseTimeEndsWithoutNaN) {
    // The bank floors release times, but a zero must not turn 0 / 0 into a stuck NaN level.
    for (float level : {0.0f, 0.7f}) {
        AdsrCore e = make(0.01f, 0.05f, 0.5f, 0.0f, false);
        e.stage = AdsrStage::Sustain;
        e.sustain = level;
        tick(e, false);
        EXPECT_EQ(e.stage, AdsrStage::Idle);
        EXPECT_EQ(e.level, 0.0f);
    }
}

}  // namespace
}  // namespace kelvo
