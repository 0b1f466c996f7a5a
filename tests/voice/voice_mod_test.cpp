#include "voice/voice_mod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kelvo {
namespace {

TEST(Fast2, TracksExp2AndSaturatesAtTheEnds) {
    // The degree-5 Taylor polynomial falls short by at most 8.5e-5 just below each integer (0.0015
    // semitone), far inside the 0.05 % pitch budget.
    for (int i = -2000; i <= 2000; ++i) {
        const float x = static_cast<float>(i) * 0.0137f;
        EXPECT_NEAR(fast2(x) / std::exp2(x), 1.0f, 9e-5f) << x;
    }
    EXPECT_TRUE(std::isnan(fast2(std::nanf(""))));
    EXPECT_EQ(fast2(128.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(fast2(1000.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(fast2(-150.0f), 0.0f);
    EXPECT_EQ(fast2(-130.0f), 0.0f) << "exponent below the normal range gives 0, not a denormal";
    EXPECT_EQ(fast2(0.0f), 1.0f);
}

TEST(Fast2, FourLanesGiveTheScalarBits) {
    // The render bank steps its lanes with the four-lane form, so one differing bit would change a voice's
    // pitch with the bank's occupancy. Around the cut-offs, the sign of zero, integers either side of zero,
    // the floor fix-up for negative fractions, non-finite inputs and a sweep of random bit patterns.
    std::vector<float> xs = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 127.0f, 127.99999f, 128.0f, 1000.0f,
                             -126.0f, -126.5f, -127.0f, -127.5f, -149.99998f, -150.0f, -151.0f, 1e-30f, -1e-30f,
                             std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::nanf(""), -std::nanf(""), 8388608.0f, -8388609.0f, 3e9f, -3e9f};
    std::uint32_t r = 12345u;
    for (int i = 0; i < 40000; ++i) {
        r = r * 1664525u + 1013904223u;
        xs.push_back(i % 2 ? std::bit_cast<float>(r) : static_cast<float>(static_cast<std::int32_t>(r)) * 0x1p-24f);
    }
    while (xs.size() % 4) xs.push_back(0.25f);
    for (std::size_t i = 0; i < xs.size(); i += 4) {
        alignas(16) float two[4], hz[4];
        store4(two, fast2_4(load4(&xs[i])));
        store4(hz, note_hz4(load4(&xs[i])));
        for (std::size_t j = 0; j < 4; ++j) {
            const float x = xs[i + j];
            ASSERT_EQ(std::bit_cast<std::uint32_t>(two[j]), std::bit_cast<std::uint32_t>(fast2(x)))
                << "fast2(" << x << ")";
            ASSERT_EQ(std::bit_cast<std::uint32_t>(hz[j]), std::bit_cast<std::uint32_t>(note_hz(x)))
                << "note_hz(" << x << ")";
        }
    }
}

TEST(NoteHz, Key69IsA440) {
    // 439.9923 Hz from the polynomial: 18 parts per million low.
    EXPECT_NEAR(note_hz(69.0f), 440.0f, 440.0f * 2e-5f);
    EXPECT_NEAR(note_hz(57.0f), 220.0f, 220.0f * 2e-5f);
    EXPECT_NEAR(note_hz(0.0f), 8.17579937f, 1e-5f);
}

TEST(Lfo, ShapesHitTheirLandmarks) {
    struct Case {
        int shape;
        float phase, held, expected;
    } cases[] = {
        {0, 0.25f, 0, 1.0f},  {0, 0.75f, 0, -1.0f}, {0, 0.0f, 0, 0.0f},  {0, 0.5f, 0, 0.0f},
        {1, 0.5f, 0, 1.0f},   {1, 0.0f, 0, -1.0f},  {1, 0.25f, 0, 0.0f}, {2, 0.5f, 0, 0.0f},
        {2, 0.75f, 0, 0.5f},  {3, 0.75f, 0, -0.5f}, {4, 0.1f, 0, 1.0f},  {4, 0.6f, 0, -1.0f},
        {5, 0.3f, 0.42f, 0.42f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " phase " << c.phase);
        EXPECT_NEAR(lfo_output(c.shape, c.phase, c.held), c.expected, 1e-6f);
    }
    // Every shape starts at a zero crossing, Square at +1.
    for (int shape = 0; shape < 5; ++shape) {
        const float start = lfo_output(shape, lfo_start_phase(shape), 0.0f);
        EXPECT_NEAR(start, shape == 4 ? 1.0f : 0.0f, 1e-6f) << shape;
    }
}

TEST(Lfo, DelayFadeFactor) {
    EXPECT_EQ(lfo_delay_fade(0.5f, 1.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ(lfo_delay_fade(1.5f, 1.0f, 1.0f), 0.5f);
    EXPECT_EQ(lfo_delay_fade(1.0f, 1.0f, 0.0f), 1.0f);
    // A never-triggered lane sits at the largest finite float.
    EXPECT_EQ(lfo_delay_fade(std::numeric_limits<float>::max(), 4.0f, 4.0f), 1.0f);
}

TEST(Lfo, StepAdvancesOncePerBlockAndDrawsOnWrap) {
    LfoLanes lfo;
    for (int l = 0; l < MOD_LANES; ++l) {
        lfo.state[l] = 0x1234u + static_cast<unsigned>(l);
        lfo.control_rate[l] = 1500.0f;
    }
    const float no_mod[MOD_LANES] = {};
    float mod[MOD_LANES] = {1.0f, -1.0f, 5.0f, -5.0f, 0, 0, 0, 0};
    float out[MOD_LANES];
    step_lfo(lfo, 15.0f, mod, 5, 1.0f, out);
    EXPECT_FLOAT_EQ(lfo.increment[0], 0.02f) << "one octave up";
    EXPECT_FLOAT_EQ(lfo.increment[1], 0.005f);
    EXPECT_FLOAT_EQ(lfo.increment[2], 40.0f / 1500.0f) << "two octaves at most, and 40 Hz at most";
    EXPECT_FLOAT_EQ(lfo.increment[3], 0.0025f);
    EXPECT_FLOAT_EQ(lfo.increment[4], 0.01f);

    // S&H holds its value between wraps and changes once per cycle.
    const float held = out[4];
    int changes = 0;
    float last = held;
    for (int b = 0; b < 250; ++b) {
        step_lfo(lfo, 15.0f, no_mod, 5, 1.0f, out);
        if (out[4] != last) ++changes;
        last = out[4];
    }
    EXPECT_EQ(changes, 2);
    EXPECT_GE(last, -1.0f);
    EXPECT_LE(last, 1.0f);
    EXPECT_EQ(lfo_output(5, 0.5f, 0.25f), 0.25f);
}

TEST(Lfo, StepGivesTheBitsOfTheScalarFormulas) {
    // step_lfo runs four lanes at a time; each lane must still be exactly the one-lane formulas, for every
    // shape, with and without rate modulation (exp2 lanes next to unmodulated ones), and through wraps.
    const float mod[MOD_LANES] = {0.0f, 0.37f, -1.5f, 0.0f, 3.0f, -0.0f, -2.5f, 1e-3f};
    for (int shape = 0; shape <= 6; ++shape) {
        LfoLanes lfo;
        for (int l = 0; l < MOD_LANES; ++l) {
            lfo.state[l] = 0x777u + static_cast<unsigned>(l);
            lfo.control_rate[l] = 1500.0f + static_cast<float>(l);
            lfo.phase[l] = 0.1f * static_cast<float>(l);
        }
        for (int block = 0; block < 300; ++block) {
            const LfoLanes before = lfo;
            const float fraction = static_cast<float>(block % 32 + 1) / 32.0f;
            float out[MOD_LANES];
            step_lfo(lfo, 23.0f, mod, shape, fraction, out);
            for (int l = 0; l < MOD_LANES; ++l) {
                const float octaves = std::clamp(mod[l], -2.0f, 2.0f);
                const float rho = std::clamp(octaves == 0.0f ? 23.0f : 23.0f * std::exp2(octaves), 0.001f, 40.0f);
                const float increment = rho / before.control_rate[l];
                float phase = before.phase[l] + increment * fraction;
                if (phase >= 1.0f) phase -= 1.0f;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(lfo.increment[l]), std::bit_cast<std::uint32_t>(increment));
                ASSERT_EQ(std::bit_cast<std::uint32_t>(lfo.phase[l]), std::bit_cast<std::uint32_t>(phase));
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[l]),
                          std::bit_cast<std::uint32_t>(lfo_output(shape, phase, lfo.held[l])))
                    << "shape " << shape << " lane " << l << " block " << block;
            }
        }
    }
}

TEST(Lfo, ShortBlocksAddUpToAFullBlock) {
    // The host's block size decides how control blocks are cut; the LFO must not notice.
    LfoLanes whole, split;
    for (int l = 0; l < MOD_LANES; ++l) {
        whole.state[l] = split.state[l] = 0x99u + static_cast<unsigned>(l);
        whole.control_rate[l] = split.control_rate[l] = 1500.0f;
    }
    const float no_mod[MOD_LANES] = {};
    float a[MOD_LANES], b[MOD_LANES];
    for (int block = 0; block < 40; ++block) {
        step_lfo(whole, 7.0f, no_mod, 2, 1.0f, a);
        for (int piece : {1, 7, 24}) step_lfo(split, 7.0f, no_mod, 2, static_cast<float>(piece) / 32.0f, b);
    }
    for (int l = 0; l < MOD_LANES; ++l) EXPECT_NEAR(split.phase[l], whole.phase[l], 1e-5f);
    EXPECT_NEAR(whole.phase[0], 40.0f * 7.0f / 1500.0f, 1e-5f);
}

TEST(Routes, EightLaneFormsGiveEachLanesScalarBits) {
    // Random matrices over every curve, scale mode and scale curve, with sources on both sides of zero and
    // past the ends (clamps, |x|, sqrt): each lane of the eight-lane forms must be the one-lane result.
    std::uint32_t r = 99u;
    const auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return r >> 8;
    };
    const auto uniform = [&next](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(next() & 0xFFFF) / 65535.0f;
    };
    for (int trial = 0; trial < 400; ++trial) {
        std::array<RoutingSlot, 16> slots;
        for (RoutingSlot& s : slots) {
            s.depth = uniform(-1.0f, 1.0f);
            s.dest = static_cast<std::uint8_t>(next() % 16);
            s.source = static_cast<std::uint8_t>(next() % 13);
            s.scale_by = static_cast<std::uint8_t>(next() % 14);
            s.curve_family = static_cast<std::uint8_t>(next() % 4);
            s.curve_variant = static_cast<std::uint8_t>(next() % 3);
            s.scale_curve_family = static_cast<std::uint8_t>(next() % 4);
            s.scale_curve_variant = static_cast<std::uint8_t>(next() % 3);
            s.on = next() % 5 != 0;
        }
        if (trial % 4 == 0) slots[0] = {0.5f, static_cast<std::uint8_t>(ModDest::amp), 1, 0, 0, 0, 0, 0, 1};
        const RouteList list = RouteList::from_slots(slots.data(), 16);
        const AmpRoutes amp = collect_amp_routes(slots.data(), 16);
        float src[MOD_SOURCE_COUNT][MOD_LANES];
        for (auto& row : src) {
            for (float& x : row) x = uniform(-1.3f, 1.3f);
        }
        float dest[MOD_DEST_COUNT][MOD_LANES], c1[MOD_LANES], c2[MOD_LANES], st[MOD_LANES];
        evaluate_routes8(list, src, dest);
        amp_terms8(amp, src, c1, c2, st);
        for (int l = 0; l < MOD_LANES; ++l) {
            float lane[MOD_SOURCE_COUNT], d[MOD_DEST_COUNT];
            for (int k = 0; k < MOD_SOURCE_COUNT; ++k) lane[k] = src[k][l];
            evaluate_routes(list, lane, d);
            for (int k = 0; k < MOD_DEST_COUNT; ++k) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(dest[k][l]), std::bit_cast<std::uint32_t>(d[k]))
                    << "trial " << trial << " lane " << l << " dest " << k;
            }
            const AmpTerms t = amp_terms(amp, lane);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(c1[l]), std::bit_cast<std::uint32_t>(t.c1)) << trial;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(c2[l]), std::bit_cast<std::uint32_t>(t.c2)) << trial;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(st[l]), std::bit_cast<std::uint32_t>(t.static_target)) << trial;
        }
    }
}

TEST(Glide, CoefficientFromBlockLengthAndTime) {
    EXPECT_EQ(glide_coefficient(32, 48000.0f, 0.0f), 1.0f);
    EXPECT_NEAR(glide_coefficient(32, 48000.0f, 0.1f), 1.0f - std::exp(-32.0f / 4800.0f), 1e-7f);
}

TEST(PanGains, ConstantPowerScaledByStackGain) {
    // cos(pi/4) x sqrt(2) is 1: a centred voice passes at its stack gain.
    const PanGains centre = pan_gains(0.0f, 0.5f);
    EXPECT_NEAR(centre.left, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.right, 0.5f, 1e-6f);
    const PanGains hard_left = pan_gains(-3.0f, 1.0f);
    EXPECT_NEAR(hard_left.left, std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(hard_left.right, 0.0f, 1e-6f);
    for (float p = -1.0f; p <= 1.0f; p += 0.1f) {
        const PanGains g = pan_gains(p, 1.0f);
        EXPECT_NEAR(g.left * g.left + g.right * g.right, 2.0f, 1e-5f) << p;
    }
}

TEST(FadeWeight, StartsAtTheBandLimit) {
    struct Case {
        float dt, rate, k;
    } cases[] = {
        {0.01f, 96000.0f, 0.0f},    // 960 Hz: no fade
        {0.35f, 24000.0f, 0.5f},    // halfway between 0.25 and 0.45 cycles per sample, 8.4 kHz
        {0.5f, 96000.0f, 1.0f},
        {0.125f, 96000.0f, 0.25f},  // 12 kHz: a quarter of the 10-18 kHz ramp
        {0.05f, 384000.0f, 1.0f},   // 19.2 kHz at 8x
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        const FadeWeight w = fade_weight(c.dt, c.rate);
        EXPECT_NEAR(w.k, c.k, 1e-5f);
        if (c.k == 0.0f) {
            EXPECT_EQ(w.gain, 1.0f);
        } else {
            const double x = 3.14159265358979 * c.dt;
            EXPECT_NEAR(w.gain, std::pow(std::sin(x) / x, 4.0), 1e-5);
        }
    }
}

TEST(SineCoefficients, ProfileStrengthFollowsPitch) {
    const float a = -0.003f, b = 0.02f, c = -0.006f, d = -0.002f;
    // At 110 Hz the profile is at full strength: the coefficients of the plain profile.
    const SineCoefficients at110 = sine_coefficients(a, b, c, d, 110.0f, false);
    EXPECT_NEAR(at110.c0, a + d, 1e-7f);
    EXPECT_NEAR(at110.c1, 1.0f + 3.0f * b + 5.0f * c, 1e-7f);
    EXPECT_NEAR(at110.c2, -2.0f * a, 1e-7f);
    EXPECT_NEAR(at110.c3, -4.0f * b - 20.0f * c, 1e-7f);
    EXPECT_NEAR(at110.c5, 16.0f * c, 1e-7f);
    // One octave up: harmonics 6 % stronger.
    const SineCoefficients at220 = sine_coefficients(a, b, c, d, 220.0f, false);
    EXPECT_NEAR(at220.c2, -2.0f * a * 1.06f, 1e-7f);
    // The fifth harmonic of 3.6 kHz (18 kHz) is half faded; the third (10.8 kHz) is not.
    const float g = 1.0f + 0.06f * std::log2(3600.0f / 110.0f);
    const SineCoefficients at3600 = sine_coefficients(a, b, c, d, 3600.0f, false);
    EXPECT_NEAR(at3600.c5, 16.0f * c * g * 0.5f, 1e-6f);
    // Above 10 kHz every harmonic is gone and DC remains; FM always gets a pure sine.
    const SineCoefficients high = sine_coefficients(a, b, c, d, 10500.0f, false);
    EXPECT_NEAR(high.c0, d, 1e-7f);
    EXPECT_NEAR(high.c1, 1.0f, 1e-7f);
    const SineCoefficients fm = sine_coefficients(a, b, c, d, 440.0f, true);
    EXPECT_EQ(fm.c0, 0.0f);
    EXPECT_EQ(fm.c1, 1.0f);
    EXPECT_EQ(fm.c3, 0.0f);
}

RoutingSlot slot(int source, int dest, float depth, int curve = 0, int scale_by = 0, int on = 1) {
    RoutingSlot s;
    s.on = static_cast<std::uint8_t>(on);
    s.source = static_cast<std::uint8_t>(source);
    s.dest = static_cast<std::uint8_t>(dest);
    s.depth = depth;
    s.curve_family = static_cast<std::uint8_t>(curve / 3);
    s.curve_variant = static_cast<std::uint8_t>(curve % 3);
    s.scale_by = static_cast<std::uint8_t>(scale_by);
    return s;
}

TEST(AmpRoutes, SplitIntoEnvelopeCoefficientsAndStaticTerms) {
    RoutingSlot slots[16] = {};
    slots[0] = slot(2, 6, 1.0f);           // Env 2 Lin: per-sample coefficient
    slots[1] = slot(1, 6, 0.5f, 1);        // Env 1 Exp: static, but still an amp-driving envelope
    slots[2] = slot(5, 6, 0.5f, 0, 7);     // Velocity scaled by Mod Wheel
    slots[3] = slot(2, 6, 0.0f);           // depth 0: no route
    slots[4] = slot(2, 6, 1.0f, 0, 0, 2);  // on byte not exactly 1
    slots[5] = slot(3, 1, 1.0f);           // not an amp route
    slots[6] = slot(2, 6, 0.25f, 0, 5);    // Env 2 Lin scaled by Velocity: folded into c2
    const AmpRoutes amp = collect_amp_routes(slots, 16);
    ASSERT_EQ(amp.count, 4);
    EXPECT_TRUE(amp.env1_drives);
    EXPECT_TRUE(amp.env2_drives);

    float src[12] = {};
    src[0] = 0.6f;   // Env 1
    src[4] = 0.8f;   // Velocity
    src[6] = 0.5f;   // Mod Wheel
    const AmpTerms t = amp_terms(amp, src);
    EXPECT_FLOAT_EQ(t.c1, 0.0f);
    EXPECT_FLOAT_EQ(t.c2, 1.0f + 0.25f * 0.8f);
    EXPECT_FLOAT_EQ(t.static_target, 0.5f * 0.36f + 0.5f * 0.5f * 0.8f);

    // Without routes a patch is silent; a NaN depth counts as a route.
    RoutingSlot none[16] = {};
    EXPECT_EQ(collect_amp_routes(none, 16).count, 0);
    none[3] = slot(2, 6, std::nanf(""));
    EXPECT_EQ(collect_amp_routes(none, 16).count, 1);
}

TEST(RouteEvaluation, SumsPerDestinationWithoutAmp) {
    RoutingSlot slots[16] = {};
    slots[0] = slot(2, 6, 1.0f);          // Amp: left out
    slots[1] = slot(3, 1, 0.5f);          // LFO 1 -> Pitch: 0.125 x 12
    slots[2] = slot(1, 4, 0.5f);          // Env 1 -> Cutoff: 24
    slots[3] = slot(6, 4, 0.25f);         // Key -> Cutoff: 12
    slots[4] = slot(11, 8, 1.0f);         // Spread -> Pan
    const RouteList list = RouteList::from_slots(slots, 16);
    float src[12] = {};
    src[0] = 0.5f;
    src[1] = 1.0f;
    src[2] = -1.0f;
    src[5] = 1.0f;
    src[10] = 0.3f;
    float d[15];
    evaluate_routes(list, src, d);
    EXPECT_FLOAT_EQ(d[0], -1.5f);
    EXPECT_FLOAT_EQ(d[3], 24.0f * 0.5f + 12.0f);
    EXPECT_FLOAT_EQ(d[7], 0.3f);
    EXPECT_EQ(d[5], 0.0f) << "Amp is handled apart";
}

TEST(EnvelopeStepping, TimesSustainAndDriftTolerances) {
    AdsrCore env;
    EnvelopeSettings s;
    s.attack_s = 0.01f;
    s.decay_s = 0.1f;
    s.sustain = 0.5f;
    s.release_s = 0.2f;
    set_envelope_stepping(env, s, 48000.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(env.attack_increment, 1.0f / 480.0f);
    EXPECT_FLOAT_EQ(env.decay_decrement, 0.5f / 4800.0f);
    EXPECT_FLOAT_EQ(env.sustain, 0.5f);
    EXPECT_FLOAT_EQ(env.release_s, 0.2f);
    EXPECT_FLOAT_EQ(env.rate, 48000.0f);
    // An exponential attack from 0 crosses 1 after the attack time.
    float level = 0.0f;
    int steps = 0;
    while (level < 1.0f && steps < 10000) {
        level += (1.2f - level) * env.attack_coefficient;
        ++steps;
    }
    EXPECT_NEAR(steps, 480, 1);

    // Drift 1 with X = Y = 1: times 12 % longer, sustain 3 % higher; scale and offset on top.
    set_envelope_stepping(env, s, 48000.0f, 1.0f, 1.0f, 1.0f, 2.0f, 0.1f);
    EXPECT_FLOAT_EQ(env.release_s, 0.2f * 2.0f * 1.12f);
    EXPECT_FLOAT_EQ(env.sustain, 0.5f * 1.03f + 0.1f);

    // NaN and zero times are floored at 0.1 ms; sustain is clamped.
    s.attack_s = std::nanf("");
    s.release_s = 0.0f;
    s.sustain = 2.0f;
    set_envelope_stepping(env, s, 48000.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(env.attack_increment, 1.0f / 4.8f);
    EXPECT_FLOAT_EQ(env.release_s, 1e-4f);
    EXPECT_EQ(env.sustain, 1.0f);
}

}  // namespace
}  // namespace kelvo
