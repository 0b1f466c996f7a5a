/*
 * Tests PolyOscillator, a multi-lane bank whose process call renders one band-limited sine,
 * triangle, saw or pulse sample per lane and advances each phase by its increment. Scalar
 * references written from the formulas check the lanes numerically: r_ref and ramp_ref for the
 * polynomial residuals, wave_ref and naive_ref for the waves. Further tests cover hard sync
 * against a master, phase modulation, the fade toward the fundamental, drift and sine-profile
 * seeding, and measured aliasing. The last tests require SSE2 and AVX2 builds, and framed versus
 * per-frame calls, to yield identical bits.
 */
#include "voice/poly_oscillator.h"
#include "voice/poly_oscillator_kernel.h"

#include "dsp/denormals.h"
#include "dsp/random.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <numbers>
#include <optional>
#include <vector>

namespace kelvo {
namespace {

// Scalar reference, written straight from the formulas (division by dt, the +1 -1 pulse phase).
float r_ref(float a) {
    // Clamping at 2 makes the outer piece zero beyond two samples, since (2 − 2)^4 / 12 = 0;
    // without it (2 − a)^4 would grow again.
    a = std::min(a, 2.0f);
    // At a = 0 the inner piece gives 1. At a = 1 it gives (2/3 − 1/4) − 4/3 + 1 = 1/12, which
    // matches the outer piece (2 − 1)^4 / 12.
    if (a < 1.0f) return ((2.0f / 3.0f - a / 4.0f) * a * a - 4.0f / 3.0f) * a + 1.0f;
    return std::pow(2.0f - a, 4.0f) / 12.0f;
}
// s_ref is odd: it keeps r's magnitude and takes the sign of x.
float s_ref(float x) { return x >= 0.0f ? r_ref(std::fabs(x)) : -r_ref(std::fabs(x)); }
float ramp_ref(float x) {
    const float a = std::min(std::fabs(x), 2.0f);
    // At a = 0 the inner piece gives 7/30. At a = 1 it gives 1/40 − 1/12 + 1/3 − 1/2 + 7/30 =
    // 1/120, which matches (2 − 1)^5 / 120.
    if (a < 1.0f) return (((a / 40.0f - 1.0f / 12.0f) * a * a + 1.0f / 3.0f) * a - 0.5f) * a + 7.0f / 30.0f;
    return std::pow(2.0f - a, 5.0f) / 120.0f;
}
float wave_ref(Wave wave, float p, float dt, float w, const float* c) {
    // x0 is the signed distance, in samples, from the nearest wrap; phases at or above 0.5 are
    // measured from 1. For example, p = 0.995 with dt = 0.01 gives −0.5.
    const float x0 = (p - (p >= 0.5f ? 1.0f : 0.0f)) / dt;
    switch (wave) {
    case Wave::Saw:
        // The residual makes the wrap continuous. Just before it, 2p − 1 ≈ 1 and s_ref(0−) = −1;
        // just after it, −1 plus s_ref(0+) = 1.
        return 2.0f * p - 1.0f + s_ref(x0);
    case Wave::Triangle:
        // The corners at 0 and 0.5 get residuals of opposite sign, scaled by 8·dt because the
        // slope changes by 8 per unit phase at each corner.
        return 1.0f - 4.0f * std::fabs(p - 0.5f) + 8.0f * dt * (ramp_ref(x0) - ramp_ref((p - 0.5f) / dt));
    case Wave::Pulse: {
        // q is the phase measured from the width edge, wrapped into [0, 1), so the edge at p = w
        // behaves like a second wrap.
        float q = p - w + 1.0f;
        if (q >= 1.0f) q -= 1.0f;
        const float xq = (q - (q >= 0.5f ? 1.0f : 0.0f)) / dt;
        // The −(2w − 1) term makes the pulse zero-mean at any width. The wrap residual is
        // subtracted because the pulse rises there, by 2 from −2w to 2 − 2w; the edge residual is
        // added because it falls there.
        return 1.0f - 2.0f * (p >= w ? 1.0f : 0.0f) - (2.0f * w - 1.0f) - s_ref(x0) + s_ref(xq);
    }
    case Wave::Sine:
    default: {
        const float v = std::sin(2.0f * std::numbers::pi_v<float> * p);
        // Nested this way, the polynomial in v = sin 2πp is c0 + c1·v + c2·v² + c3·v³ + c4·v⁵,
        // with five coefficients per lane.
        return c[0] + v * (c[1] + v * v * (c[3] + c[4] * v * v)) + c[2] * v * v;
    }
    }
}
float naive_ref(Wave wave, float p, float w, const float* c) {
    switch (wave) {
    case Wave::Saw:
        return 2.0f * p - 1.0f;
    case Wave::Triangle:
        return 1.0f - 4.0f * std::fabs(p - 0.5f);
    case Wave::Pulse:
        return p < w ? 2.0f - 2.0f * w : -2.0f * w;
    case Wave::Sine:
    default:
        // The sine has no residual, and wave_ref ignores dt for it, so passing 1 changes nothing.
        return wave_ref(Wave::Sine, p, 1.0f, w, c);
    }
}
std::vector<float> lane_coeffs(const PolyOscillator& o, int lane) {
    std::vector<float> c(5);
    // sine_coeffs is stored coefficient-major, [coefficient][lane], so one lane's five values are
    // gathered across the rows.
    for (int i = 0; i < 5; ++i) c[i] = o.sine_coeffs[i][lane];
    return c;
}

template <class Pick>
float pick(std::uint64_t& rng, const Pick& table) {
    rng = xorshift64(rng);
    // Every pick advances the caller's generator, so the order of draws fixes every later value.
    return table[rng % std::size(table)];
}

constexpr Wave WAVES[] = {Wave::Sine, Wave::Triangle, Wave::Saw, Wave::Pulse};
const char* name(Wave w) {
    static const char* names[] = {"Sine", "Triangle", "Saw", "Pulse"};
    // The names follow the enum values 0...3, which render_paths also relies on through
    // Wave(wave).
    return names[static_cast<int>(w)];
}

// Eight lanes at different phases, increments and widths.
void spread_lanes(PolyOscillator& o, float* pw, std::uint64_t seed, float max_dt = 0.2f) {
    std::uint64_t s = seed;
    auto uni = [&] {
        s = xorshift64(s);
        // The top 24 bits of the state, times 2^-24, give a uniform value in [0, 1).
        return static_cast<float>(s >> 40) * 0x1p-24f;
    };
    for (int l = 0; l < OSC_LANES; ++l) {
        o.phase[l] = uni();
        // Increments run from 0.001 to 0.001 + max_dt, and widths from 0.05 to 0.95.
        o.increment[l] = 0.001f + uni() * max_dt;
        pw[l] = 0.05f + 0.9f * uni();
    }
}

TEST(PolyOscillator, NumericEdgeCases) {
    PolyOscillator o;
    alignas(16) float pw[OSC_LANES];
    alignas(16) float out[OSC_LANES];
    std::fill(pw, pw + OSC_LANES, 0.5f);
    std::fill(o.increment, o.increment + OSC_LANES, 0.01f);
    o.phase[0] = 0.995f;  // x0 = -0.5: 0.99 - r(0.5) = 0.99 - 0.4010417
    o.process(Wave::Saw, pw, out);
    EXPECT_NEAR(out[0], 0.5889583f, 2e-6f);

    // Triangle corners are lifted by 8 dt R(0) = 1.8667 dt.
    const float dt = 0.001f;
    std::fill(o.increment, o.increment + OSC_LANES, dt);
    o.phase[0] = 0.5f;
    o.phase[1] = 0.0f;
    o.process(Wave::Triangle, pw, out);
    // At p = 0.5, x0 = −500 lies out of reach, so only ramp_ref(0) = 7/30 from the second residual
    // acts and the peak drops by 8·dt·7/30. At p = 0 the first residual raises the trough by the
    // same amount.
    EXPECT_NEAR(out[0], 1.0f - 8.0f * dt * 7.0f / 30.0f, 1e-6f);
    EXPECT_NEAR(out[1], -1.0f + 8.0f * dt * 7.0f / 30.0f, 1e-6f);
    EXPECT_NEAR(8.0f * 7.0f / 30.0f, 1.8667f, 1e-4f);
}

TEST(PolyOscillator, AllLanesMatchTheScalarReference) {
    for (Wave wave : WAVES) {
        SCOPED_TRACE(name(wave));
        PolyOscillator o;
        // The drift seed sets the per-lane state that the sine coefficients depend on, so each
        // lane's coefficients are read back rather than assumed.
        o.set_drift_seed(77);
        alignas(16) float pw[OSC_LANES];
        alignas(16) float out[OSC_LANES];
        alignas(16) float naive[OSC_LANES];
        spread_lanes(o, pw, 42);
        for (int i = 0; i < 2000; ++i) {
            float p[OSC_LANES];
            // Phases are copied before process advances them, so the reference is evaluated at the
            // phase each sample was rendered from.
            std::copy(o.phase, o.phase + OSC_LANES, p);
            o.process(wave, pw, out, naive);
            for (int l = 0; l < OSC_LANES; ++l) {
                const auto c = lane_coeffs(o, l);
                // Reciprocal-multiply versus divide, and a 5e-7 sine polynomial: a few 1e-6 at most.
                ASSERT_NEAR(out[l], wave_ref(wave, p[l], o.increment[l], pw[l], c.data()), 5e-6f) << l << " p " << p[l];
                ASSERT_NEAR(naive[l], naive_ref(wave, p[l], pw[l], c.data()), 5e-6f);
                // One subtraction of 1 is enough to wrap, since the increments here stay far below
                // 1. The stored phase must match the reference exactly.
                const float next = p[l] + o.increment[l] >= 1.0f ? p[l] + o.increment[l] - 1.0f : p[l] + o.increment[l];
                ASSERT_EQ(o.phase[l], next);
            }
        }
    }
}

// The free-running kernels skip the residuals where every lane is two samples or more from a step; that must
// give the bits of the full band-limited formula, right at the two-sample boundary, on lanes mixing near and
// far, and for hostile increments, widths and phases.
TEST(PolyOscillator, SkippingFarResidualsChangesNoBit) {
    // Steps are multiples of the increment away from a wrap or an edge, clustered around 2, where
    // the kernel drops the residuals. 1.9999999 and 2.0000002 sit on either side of that boundary.
    constexpr float STEPS[] = {0.0f, 0.5f, 1.0f, 1.5f, 1.99f, 1.9999999f, 2.0f, 2.0000002f, 2.01f, 3.0f, 40.0f};
    constexpr float INCREMENTS[] = {0.0f, 1e-40f, 1e-12f, 3e-9f, 1e-4f, 0.0123f, 0.25f, 0.4999999f, NAN, INFINITY};
    constexpr float WIDTHS[] = {0.05f, 0.5f, 0.95f, 0.0f, 1.0f, -0.5f, 1.5f, NAN, 1e-40f, INFINITY};
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (level == SimdLevel::Avx2 && !cpu_has_avx2()) continue;
        for (Wave wave : WAVES) {
            SCOPED_TRACE(testing::Message() << name(wave) << " level " << int(level));
            PolyOscillator o(level);
            alignas(16) float pw[OSC_LANES], out[OSC_LANES], framed[2 * OSC_LANES], p[OSC_LANES];
            std::uint64_t rng = 0x9E3779B97F4A7C15ULL + std::uint64_t(wave);
            for (int trial = 0; trial < 4000; ++trial) {
                for (int l = 0; l < OSC_LANES; ++l) {
                    const float u = float(xorshift64_bipolar(rng = xorshift64(rng))) * 0.5f + 0.5f;
                    // About one lane in five draws its increment and width from the hostile
                    // tables.
                    const bool hostile = (rng = xorshift64(rng)) % 5 == 0;
                    const float dt = hostile ? pick(rng, INCREMENTS) : 0.0005f + 0.1f * u * u;
                    const float w = hostile ? pick(rng, WIDTHS) : 0.05f + 0.9f * u;
                    // Phases m increments before or after the wrap or the width edge.
                    const float m = pick(rng, STEPS) * ((rng = xorshift64(rng)) % 2 ? 1.0f : -1.0f);
                    const float at = (rng = xorshift64(rng)) % 2 ? 0.0f : w;
                    float q = at + m * dt;
                    q -= std::floor(q);
                    // A quarter of the lanes keep the random u. Non-finite phases, and phases that
                    // round up to 1, fall back to 0, so the phase stays in [0, 1).
                    o.phase[l] = (rng = xorshift64(rng)) % 4 == 0 ? u : (std::isfinite(q) && q < 1.0f ? q : 0.0f);
                    o.increment[l] = dt;
                    pw[l] = w;
                }
                std::copy_n(o.phase, OSC_LANES, p);
                // The copies start from o's exact state, so process_frames with one frame must
                // reproduce process.
                const PolyOscillator before = o;
                o.process(wave, pw, out);
                PolyOscillator framed_osc = before;
                framed_osc.process_frames(wave, pw, framed, 1);
                for (int g = 0; g < OSC_LANES; g += 4) {
                    // The reference applies the kernel's MIN_INCREMENT floor and reciprocal, then
                    // calls corrected_wave, the full formula with every residual, for all lanes.
                    const F4 dt = max4(load4(o.increment + g), splat4(osc::simd::MIN_INCREMENT));
                    const osc::SineCoeffs4 c{load4(o.sine_coeffs[0] + g), load4(o.sine_coeffs[1] + g),
                                             load4(o.sine_coeffs[2] + g), load4(o.sine_coeffs[3] + g),
                                             load4(o.sine_coeffs[4] + g)};
                    alignas(16) float want[4];
                    F4 full{};
                    // dispatch_wave turns the runtime wave into a tag whose value is a
                    // compile-time template argument.
                    osc::simd::dispatch_wave(wave, [&](auto tag) {
                        full = osc::corrected_wave<decltype(tag)::value>(load4(p + g), dt, splat4(1.0f) / dt,
                                                                         load4(pw + g), c);
                    });
                    store4(want, full);
                    for (int l = 0; l < 4; ++l) {
                        for (const float got : {out[g + l], framed[g + l]}) {
                            // NaN produced from hostile inputs matches any NaN; every other value
                            // must match bit for bit.
                            if (std::isnan(want[l]) && std::isnan(got)) continue;
                            ASSERT_EQ(std::memcmp(&want[l], &got, sizeof(float)), 0)
                                << "lane " << g + l << " phase " << p[g + l] << " increment " << o.increment[g + l]
                                << " width " << pw[g + l] << ": " << want[l] << " vs " << got;
                        }
                    }
                }
            }
        }
    }
}

TEST(PolyOscillator, SquareIsTwoSawsHalfACycleApartWithZeroMean) {
    PolyOscillator pulse, saw_a, saw_b;
    alignas(16) float pw[OSC_LANES];
    std::fill(pw, pw + OSC_LANES, 0.5f);
    for (int l = 0; l < OSC_LANES; ++l) {
        // Lanes get increments from 0.0031 to 0.0248.
        const float dt = 0.0031f * float(l + 1);
        pulse.increment[l] = saw_a.increment[l] = saw_b.increment[l] = dt;
        pulse.phase[l] = saw_a.phase[l] = 0.125f * float(l) / 8.0f;
        saw_b.phase[l] = saw_a.phase[l] + 0.5f;
    }
    alignas(16) float a[OSC_LANES], b[OSC_LANES], q[OSC_LANES];
    double sum[OSC_LANES] = {};
    constexpr int FRAMES = 64000;
    for (int i = 0; i < FRAMES; ++i) {
        for (int l = 0; l < OSC_LANES; ++l) {
            // saw_a and saw_b are re-phased from pulse every frame, so rounding in their own phase
            // accumulation cannot drift away from the pulse.
            saw_a.phase[l] = pulse.phase[l];
            saw_b.phase[l] = pulse.phase[l] + 0.5f >= 1.0f ? pulse.phase[l] - 0.5f : pulse.phase[l] + 0.5f;
        }
        // At width 0.5 the naive pulse is +1 below half a cycle and −1 above, exactly the
        // half-cycle-shifted saw minus the saw; the residuals must agree too.
        pulse.process(Wave::Pulse, pw, q);
        saw_a.process(Wave::Saw, pw, a);
        saw_b.process(Wave::Saw, pw, b);
        for (int l = 0; l < OSC_LANES; ++l) {
            ASSERT_NEAR(q[l], b[l] - a[l], 5e-5f) << l;  // the shifted phase rounds, scaled by 1 / dt
            sum[l] += q[l];
        }
    }
    for (double s : sum) EXPECT_NEAR(s / FRAMES, 0.0, 2e-3);  // one partial cycle in 64000 samples
}

// Energy off the harmonic lines of a saw whose period divides the FFT length is all aliasing. Only what
// folds below the base-rate Nyquist (24 kHz at factor 2) counts: the decimator removes the rest.
double alias_ratio_db(bool corrected) {
    constexpr std::size_t N = 65536;
    constexpr int CYCLES = 3001;  // prime: aliases never land on harmonic bins
    const float dt = float(CYCLES) / float(N);  // exact in binary, so the phase repeats exactly
    PolyOscillator o;
    // Width does not affect a saw, so zeros suffice.
    alignas(16) float pw[OSC_LANES] = {}, out[OSC_LANES];
    std::fill(o.increment, o.increment + OSC_LANES, dt);
    std::vector<std::complex<double>> x(N);
    for (std::size_t i = 0; i < N; ++i) {
        const float p = o.phase[0];
        o.process(Wave::Saw, pw, out);
        // The naive value uses the phase from before process, the same phase out[0] was rendered
        // from.
        x[i] = corrected ? out[0] : 2.0f * p - 1.0f;
    }
    test::fft(x);
    double harmonic = 0.0, alias = 0.0;
    // Bins at multiples of CYCLES are harmonics. Other bins below N/4, which is 24 kHz at a 96 kHz
    // rate, are counted as alias.
    for (std::size_t b = 1; b <= N / 2; ++b) {
        if (b % CYCLES == 0) {
            harmonic += std::norm(x[b]);
        } else if (b < N / 4) {
            alias += std::norm(x[b]);
        }
    }
    return test::db(alias / harmonic);
}

TEST(PolyOscillator, ResidualsRemoveMostAliasing) {
    // A 4.4 kHz saw at 96 kHz. Measured: naive -16 dB, corrected -72 dB.
    const double naive = alias_ratio_db(false);
    const double corrected = alias_ratio_db(true);
    // Both figures are written into gtest's result output as properties.
    RecordProperty("alias_naive_db", std::to_string(naive));
    RecordProperty("alias_corrected_db", std::to_string(corrected));
    EXPECT_LT(corrected, naive - 40.0) << "naive " << naive << " dB, corrected " << corrected << " dB";
}

TEST(PolyOscillator, DriftSeedIsForcedOddAndAdvancesEverySecondTick) {
    PolyOscillator zero, one;
    // Seeds 0 and 1 must behave the same, because set_drift_seed forces the seed odd and 0 made
    // odd is 1.
    zero.set_drift_seed(0);
    one.set_drift_seed(1);
    for (int i = 0; i < 10; ++i) {
        zero.tick_drift(0.7f);
        one.tick_drift(0.7f);
    }
    for (int l = 0; l < OSC_LANES; ++l) {
        EXPECT_EQ(zero.drift_semitones[l], one.drift_semitones[l]);
        EXPECT_EQ(zero.profiles[l].a, one.profiles[l].a);
        EXPECT_EQ(zero.sine_coeffs[1][l], one.sine_coeffs[1][l]);
    }

    PolyOscillator o;
    o.set_drift_seed(1234);
    o.tick_drift(1.0f);
    for (float d : o.drift_semitones) EXPECT_EQ(d, 0.0f) << "first tick only arms the counter";
    o.tick_drift(1.0f);
    for (int l = 0; l < OSC_LANES; ++l) {
        const std::uint32_t state = drift_lcg(1235u + std::uint32_t(l));  // 1234 forced odd, plus the lane
        // Each lane's generator, seeded with the odd seed plus the lane index, is advanced once.
        // Its state read as signed and scaled by 2^-31 lies in [−1, 1); times 0.005 it is the
        // first walk step. At drift 1 the reported semitones are the walk times 0.125.
        const float walk = 0.005f * float(std::int32_t(state)) * 0x1p-31f;
        EXPECT_FLOAT_EQ(o.drift_semitones[l], walk * 0.125f);
    }

    // Drift 0 zeroes the outputs but keeps the walks; raising it resumes from them.
    float walks[OSC_LANES];
    for (int l = 0; l < OSC_LANES; ++l) walks[l] = o.drift_lanes[l].walk;
    // Ticks at drift 0 still run, but each walk must stay exactly where it was.
    for (int i = 0; i < 5; ++i) o.tick_drift(0.0f);
    for (int l = 0; l < OSC_LANES; ++l) {
        EXPECT_EQ(o.drift_semitones[l], 0.0f);
        EXPECT_EQ(o.drift_lanes[l].walk, walks[l]);
    }
    for (int i = 0; i < 20000; ++i) {
        o.tick_drift(1.0f);
        // Across 20000 ticks at drift 1 the output never exceeds 0.125 semitones in magnitude, so
        // the walk stays bounded.
        for (float d : o.drift_semitones) ASSERT_LE(std::fabs(d), 0.125f);
    }
}

TEST(SineProfile, RangesAndShaperCoefficients) {
    auto db = [](float v) { return 20.0f * std::log10(std::fabs(v)); };
    int negative_a = 0;
    for (std::uint32_t seed : {1u, 7u, 99u, 123457u, 0xFFFFFFFFu}) {
        for (std::uint64_t lane = 0; lane < 8; ++lane) {
            const SineProfile p = SineProfile::of(seed, lane);
            EXPECT_GT(p.b, 0.0f);
            EXPECT_LT(p.c, 0.0f);
            // In linear terms b lies between about 0.0133 (−37.5 dB) and 0.0237 (−32.5 dB); the
            // 1e-3 dB slack absorbs float rounding at the ends.
            EXPECT_GE(db(p.b), -37.5f - 1e-3f);
            EXPECT_LE(db(p.b), -32.5f + 1e-3f);
            EXPECT_GE(db(p.c), -47.5f - 1e-3f);
            EXPECT_LE(db(p.c), -42.5f + 1e-3f);
            EXPECT_GE(db(p.a), -56.0f - 1e-3f);
            EXPECT_LE(db(p.a), -44.0f + 1e-3f);
            EXPECT_EQ(p.d, std::copysign(0.002f, p.a));
            negative_a += p.a < 0.0f;
        }
    }
    // The loops draw 40 profiles, 5 seeds × 8 lanes. Requiring between 6 and 34 negative a values
    // checks that a's sign varies instead of staying fixed.
    EXPECT_GT(negative_a, 5);
    EXPECT_LT(negative_a, 35);

    // The shaper polynomial reproduces sin x + D + A cos 2x + B sin 3x + C sin 5x.
    PolyOscillator o;
    o.set_drift_seed(31);
    alignas(16) float pw[OSC_LANES] = {}, out[OSC_LANES];
    std::fill(o.increment, o.increment + OSC_LANES, 0.0123f);
    for (int i = 0; i < 500; ++i) {
        float p[OSC_LANES];
        std::copy(o.phase, o.phase + OSC_LANES, p);
        o.process(Wave::Sine, pw, out);
        for (int l = 0; l < OSC_LANES; ++l) {
            const double x = 2.0 * std::numbers::pi * double(p[l]);
            const SineProfile& s = o.profiles[l];
            const double want = std::sin(x) + double(s.d) + double(s.a) * std::cos(2 * x) + double(s.b) * std::sin(3 * x) +
                                double(s.c) * std::sin(5 * x);
            ASSERT_NEAR(out[l], want, 2e-6);
        }
    }
}

TEST(SineProfileDeathTest, ZeroMixedSeedIsRefused) {
    // 0 x K1 + lane x 0x632BE59BD9B4E019 + 1 wraps to 0 for this lane (the modular inverse, computed offline).
    EXPECT_DEATH(SineProfile::of(0, 3806646335938200535ULL), "xorshift needs a non-zero seed");
}

// Master and slave at the same pitch and phase: every reset coincides with the slave's own wrap, so the
// sync output must be the free-running corrected wave one sample late.
TEST(PolyOscillatorSync, UnisonSyncIsTheFreeWaveOneSampleLate) {
    for (Wave wave : {Wave::Saw, Wave::Pulse, Wave::Triangle}) {
        SCOPED_TRACE(name(wave));
        PolyOscillator slave, master, free;
        alignas(16) float pw[OSC_LANES];
        spread_lanes(free, pw, 9, 0.1f);
        for (int l = 0; l < OSC_LANES; ++l) {
            // Slave and master copy free's phases and increments, so each master wrap lands
            // exactly where the slave would wrap on its own.
            slave.phase[l] = master.phase[l] = free.phase[l];
            slave.increment[l] = master.increment[l] = free.increment[l];
        }
        alignas(16) float s[OSC_LANES], m[OSC_LANES], f[OSC_LANES], prev[OSC_LANES];
        for (int i = 0; i < 3000; ++i) {
            slave.process_sync(master, wave, Wave::Saw, pw, pw, s, m);
            // Steps just before the start never entered the history, so compare once it has filled.
            if (i > 3 && wave != Wave::Triangle) {
                // s is compared with free's output from the previous iteration, because the sync
                // output runs one sample late.
                for (int l = 0; l < OSC_LANES; ++l) ASSERT_NEAR(s[l], prev[l], 2e-4f) << "lane " << l << " i " << i;
            }
            free.process(wave, pw, f);
            std::copy(f, f + OSC_LANES, prev);
            // A triangle has no steps; only its corners go uncorrected in sync.
            if (wave == Wave::Triangle) {
                // For the triangle only the phases are compared, and they must stay within 1e-5 of
                // the free oscillator's.
                for (int l = 0; l < OSC_LANES; ++l) ASSERT_NEAR(slave.phase[l], free.phase[l], 1e-5f);
            }
        }
    }
}

// Scalar hard sync of one lane: each step of size 2h at fraction f after the current naive sample is
// spread over four outputs by the integrated B-spline, and the output runs one sample late once primed.
struct ScalarSync {
    float ps, ds, pm, dm;
    float prev = 0.0f, master_prev = 0.0f, pending[3] = {};
    bool primed = false;

    void step(Wave sw, Wave mw, float w_s, float w_m, const float* sc, const float* mc, float& slave_out,
              float& master_out) {
        // The master is rendered band-limited and, once primed, is delayed by one sample like the
        // slave.
        const float mo = wave_ref(mw, pm, dm, w_m, mc);
        master_out = primed ? master_prev : mo;
        master_prev = mo;
        const bool wraps = pm + dm >= 1.0f;
        // m is the fraction of the sample before the master wraps: with pm = 0.98 and dm = 0.04
        // the wrap comes at 1 − 0.02 / 0.04 = 0.5.
        const float m = std::clamp(1.0f - (pm + dm - 1.0f) / dm, 0x1p-126f, 1.0f);
        const float n = 1.0f - m;
        const float naive = naive_ref(sw, ps, w_s, sc);
        float taps[4] = {};
        // At f = 0 the four taps are h/12, h, −h/12 and 0, which sum to h. Tap 0 lands on this
        // output and the other three queue into pending.
        auto add = [&](float f, float h) {
            const float g = 1.0f - f;
            taps[0] += g * g * g * g / 12.0f * h;
            taps[1] += r_ref(f) * h;
            taps[2] -= r_ref(g) * h;
            taps[3] -= f * f * f * f / 12.0f * h;
        };
        // end is the slave phase reached at the master's wrap, or after the whole sample when the
        // master does not wrap.
        const float end = wraps ? ps + m * ds : ps + ds;
        // The reset jumps from the naive value at end to the naive value at phase 0; half that
        // jump is the h that add expects.
        if (wraps) add(m, (naive_ref(sw, 0.0f, w_s, sc) - naive_ref(sw, end - std::floor(end), w_s, sc)) / 2.0f);
        // A saw's own wrap inside the sample falls by 2, which means h = −1 at its fraction.
        if (sw == Wave::Saw && end >= 1.0f) add((1.0f - ps) / ds, -1.0f);
        if (sw == Wave::Pulse) {
            if (ps < w_s && end >= w_s) add((w_s - ps) / ds, -1.0f);
            if (end >= 1.0f) add((1.0f - ps) / ds, 1.0f);
            if (end >= 1.0f + w_s) add((1.0f + w_s - ps) / ds, -1.0f);
            // After the reset the slave runs n·ds from 0, and it may already cross its width edge
            // within the same sample.
            if (wraps && n * ds >= w_s) add(m + w_s / ds, -1.0f);
        }
        // Once primed, the output is the previous naive sample plus this sample's first tap and
        // the queued corrections. This one-sample delay lets corrections land on the sample before
        // a step.
        slave_out = (primed ? prev : naive) + taps[0] + pending[0];
        pending[0] = pending[1] + taps[1];
        pending[1] = pending[2] + taps[2];
        pending[2] = taps[3];
        prev = naive;
        primed = true;
        // After a reset the slave phase restarts at n·ds, the part of the sample left after the
        // master's wrap.
        ps = wraps ? n * ds : (ps + ds >= 1.0f ? ps + ds - 1.0f : ps + ds);
        pm = pm + dm >= 1.0f ? pm + dm - 1.0f : pm + dm;
    }
};

TEST(PolyOscillatorSync, AllLanesMatchTheScalarReference) {
    for (Wave sw : WAVES) {
        for (Wave mw : {Wave::Saw, Wave::Pulse}) {
            SCOPED_TRACE(testing::Message() << name(sw) << " synced to " << name(mw));
            PolyOscillator slave, master;
            slave.set_drift_seed(3);
            alignas(16) float spw[OSC_LANES], mpw[OSC_LANES], s[OSC_LANES], m[OSC_LANES];
            spread_lanes(slave, spw, 21, 0.2f);
            spread_lanes(master, mpw, 22, 0.1f);
            ScalarSync ref[OSC_LANES];
            for (int l = 0; l < OSC_LANES; ++l)
                ref[l] = {slave.phase[l], slave.increment[l], master.phase[l], master.increment[l]};
            for (int i = 0; i < 3000; ++i) {
                slave.process_sync(master, sw, mw, spw, mpw, s, m);
                for (int l = 0; l < OSC_LANES; ++l) {
                    const auto sc = lane_coeffs(slave, l), mc = lane_coeffs(master, l);
                    float rs, rm;
                    ref[l].step(sw, mw, spw[l], mpw[l], sc.data(), mc.data(), rs, rm);
                    // Reciprocal-multiply versus divide in the fractions, amplified by up to 1 / dt.
                    ASSERT_NEAR(s[l], rs, 2e-4f) << "lane " << l << " sample " << i;
                    ASSERT_NEAR(m[l], rm, 2e-5f) << "lane " << l << " sample " << i;
                }
            }
        }
    }
}

TEST(PolyOscillatorSync, FirstSampleAfterATriggerIsUndelayed) {
    PolyOscillator slave, master;
    alignas(16) float pw[OSC_LANES];
    std::fill(pw, pw + OSC_LANES, 0.5f);
    std::fill(slave.increment, slave.increment + OSC_LANES, 0.013f);
    std::fill(master.increment, master.increment + OSC_LANES, 0.007f);
    for (int l = 0; l < OSC_LANES; ++l) {
        slave.phase[l] = 0.1f * float(l);
        master.phase[l] = 0.05f * float(l);
    }
    alignas(16) float s[OSC_LANES], m[OSC_LANES];
    for (int i = 0; i < 50; ++i) slave.process_sync(master, Wave::Saw, Wave::Saw, pw, pw, s, m);
    // Trigger: history cleared, phases restarted.
    for (int l = 0; l < OSC_LANES; ++l) {
        // clear_history works per lane, so every lane of both oscillators is cleared before its
        // phase is restarted.
        slave.clear_history(l);
        master.clear_history(l);
        slave.phase[l] = 0.3f;
        master.phase[l] = 0.2f;
    }
    slave.process_sync(master, Wave::Saw, Wave::Saw, pw, pw, s, m);
    // History was cleared, so the slave's first output is the naive saw at 0.3 with no delay.
    const float first_slave = 2.0f * 0.3f - 1.0f;
    // The saw never reads sine coefficients, so nullptr is passed for them.
    const float first_master = wave_ref(Wave::Saw, 0.2f, 0.007f, 0.5f, nullptr);
    for (int l = 0; l < OSC_LANES; ++l) {
        EXPECT_NEAR(s[l], first_slave, 1e-6f);
        EXPECT_NEAR(m[l], first_master, 1e-6f);
    }
    slave.process_sync(master, Wave::Saw, Wave::Saw, pw, pw, s, m);
    for (int l = 0; l < OSC_LANES; ++l) {
        EXPECT_NEAR(s[l], first_slave, 1e-6f) << "from the second sample on the output lags by one";
        EXPECT_NEAR(m[l], first_master, 1e-6f);
    }
}

// A slave swept hundreds of semitones down has an increment near 1e-10: the positions of its own steps
// that do not fall in the sample are then ~1e10 samples away and must not turn into inf x 0.
TEST(PolyOscillatorSync, ExtremelyLowSlaveStaysFinite) {
    for (Wave sw : {Wave::Saw, Wave::Pulse}) {
        SCOPED_TRACE(name(sw));
        PolyOscillator slave, master;
        alignas(16) float pw[OSC_LANES], s[OSC_LANES], m[OSC_LANES];
        const float slave_inc[OSC_LANES] = {1e-10f, 3e-11f, 0.0f, 1e-12f, 2e-9f, 1e-10f, 5e-8f, 1e-13f};
        // Widths span 0.05 to 0.82, and phases span 0.9999 down to 0.2999.
        for (int l = 0; l < OSC_LANES; ++l) {
            pw[l] = 0.05f + 0.11f * float(l);
            slave.increment[l] = slave_inc[l];
            slave.phase[l] = 0.9999f - 0.1f * float(l);
            master.increment[l] = 0.003f + 0.01f * float(l);
        }
        for (int i = 0; i < 4000; ++i) {
            slave.process_sync(master, sw, Wave::Saw, pw, pw, s, m);
            for (int l = 0; l < OSC_LANES; ++l) ASSERT_TRUE(std::isfinite(s[l])) << "lane " << l << " sample " << i;
        }
    }
}

// A synced slave at factor 2 (96 kHz), band-limited versus naive hard sync. The master period divides the
// FFT length exactly and every reset restarts the slave, so the whole signal repeats: energy off the
// master's harmonic lines is aliasing. Figures in dB of corrected below naive.
struct SyncFigures {
    double alias_below_24k;  // folded energy that survives decimation
    double energy_above_24k;  // everything the decimator will remove
};
SyncFigures sync_figures(Wave slave_wave, int master_cycles, float ratio) {
    constexpr std::size_t N = 65536;
    PolyOscillator slave, master;
    alignas(16) float pw[OSC_LANES];
    std::fill(pw, pw + OSC_LANES, 0.37f);
    // dm = master_cycles / N, so the master completes exactly master_cycles periods in N samples.
    const float dm = float(master_cycles) / float(N);
    const float ds = ratio * dm;
    std::fill(master.increment, master.increment + OSC_LANES, dm);
    std::fill(slave.increment, slave.increment + OSC_LANES, ds);
    const std::vector<float> c = lane_coeffs(slave, 0);
    alignas(16) float s[OSC_LANES], m[OSC_LANES];
    // ps and pm run naive hard sync alongside the kernel, with no band-limiting, as the baseline.
    float ps = 0.0f, pm = 0.0f;
    for (std::size_t i = 0; i < N; ++i) slave.process_sync(master, slave_wave, Wave::Sine, pw, pw, s, m);  // settle
    std::vector<std::complex<double>> corrected(N), naive(N);
    for (std::size_t i = 0; i < N; ++i) {
        slave.process_sync(master, slave_wave, Wave::Sine, pw, pw, s, m);
        corrected[i] = s[0];
        naive[i] = naive_ref(slave_wave, ps, pw[0], c.data());
        if (pm + dm >= 1.0f) {
            // On a master wrap the naive slave restarts at the part of the sample after the wrap,
            // times ds: with pm = 0.99 and dm = 0.05 that is (1 − 0.01 / 0.05)·ds = 0.8·ds.
            ps = (1.0f - (1.0f - pm) / dm) * ds;
            pm = pm + dm - 1.0f;
        } else {
            ps += ds;
            if (ps >= 1.0f) ps -= 1.0f;
            pm += dm;
        }
    }
    test::fft(corrected);
    test::fft(naive);
    double alias[2] = {}, high[2] = {};
    for (std::size_t b = 1; b <= N / 2; ++b) {
        const double e[2] = {std::norm(corrected[b]), std::norm(naive[b])};
        for (int k = 0; k < 2; ++k) {
            // Bins from N/4 upward lie above 24 kHz at 96 kHz. Below that, bins off the master's
            // harmonics are alias.
            if (b >= N / 4) {
                high[k] += e[k];
            } else if (b % std::size_t(master_cycles) != 0) {
                alias[k] += e[k];
            }
        }
    }
    // Each figure is naive over corrected in dB, so a larger value means more reduction.
    return {test::db(alias[1] / alias[0]), test::db(high[1] / high[0])};
}

TEST(PolyOscillatorSync, ResetsAreBandLimited) {
    struct Case {
        Wave wave;
        int master_cycles;  // 3779 / 65536 of 96 kHz is 5.5 kHz; 4877 is 7.1 kHz
        float ratio;
        double min_alias_db;
        double min_high_db;
    };
    // The cubic B-spline residual removes most of the folding but only rolls the band above 24 kHz off
    // gently (sinc^4: -3.6 dB at 24 kHz, -16 dB at 48 kHz), which the decimator then removes. A sine slave's
    // reset kink stays uncorrected by design, so it gains less.
    for (Case c : {Case{Wave::Saw, 3779, 1.618f, 50.0, 6.0}, Case{Wave::Saw, 4877, 2.37f, 50.0, 6.0},
                   Case{Wave::Pulse, 3779, 1.618f, 50.0, 6.0}, Case{Wave::Sine, 3779, 1.41f, 10.0, 1.0}}) {
        SCOPED_TRACE(testing::Message() << name(c.wave) << " " << c.master_cycles << " x" << c.ratio);
        const SyncFigures f = sync_figures(c.wave, c.master_cycles, c.ratio);
        std::printf("sync %s master %.0f Hz x%.3f: alias below 24 kHz -%.1f dB, energy above 24 kHz -%.1f dB\n",
                    name(c.wave), 96000.0 * c.master_cycles / 65536.0, double(c.ratio), f.alias_below_24k,
                    f.energy_above_24k);
        EXPECT_GT(f.alias_below_24k, c.min_alias_db);
        EXPECT_GT(f.energy_above_24k, c.min_high_db);
    }
}

TEST(PolyOscillatorPm, DepthVariantsAgreeAndZeroDepthIsThePlainOscillator) {
    for (Wave cw : WAVES) {
        for (Wave mw : WAVES) {
            SCOPED_TRACE(testing::Message() << name(cw) << " by " << name(mw));
            PolyOscillator c1, m1;
            alignas(16) float cpw[OSC_LANES], mpw[OSC_LANES];
            spread_lanes(c1, cpw, 5, 0.1f);
            spread_lanes(m1, mpw, 6, 0.1f);
            // c2, m2 and plain are copies, so every variant starts from identical state.
            PolyOscillator c2 = c1, m2 = m1, plain = c1;
            alignas(16) float depth[OSC_LANES];
            std::fill(depth, depth + OSC_LANES, 0.8f);
            alignas(16) float o1[OSC_LANES], o2[OSC_LANES], mo1[OSC_LANES], mo2[OSC_LANES];
            for (int i = 0; i < 300; ++i) {
                c1.process_pm(m1, 0.8f, cw, mw, cpw, mpw, o1, mo1);
                // The scalar depth 0.8 and a per-lane array of 0.8 must give the same bits for
                // carrier and modulator alike.
                c2.process_pm(m2, depth, cw, mw, cpw, mpw, o2, mo2);
                for (int l = 0; l < OSC_LANES; ++l) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(o1[l]), std::bit_cast<std::uint32_t>(o2[l]));
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(mo1[l]), std::bit_cast<std::uint32_t>(mo2[l]));
                }
            }
            // Depth 0: the carrier is exactly the free-running oscillator.
            PolyOscillator c3 = plain, m3 = m1;
            alignas(16) float o3[OSC_LANES], mo3[OSC_LANES], free[OSC_LANES];
            for (int i = 0; i < 300; ++i) {
                c3.process_pm(m3, 0.0f, cw, mw, cpw, mpw, o3, mo3);
                plain.process(cw, cpw, free);
            }
            for (int l = 0; l < OSC_LANES; ++l) EXPECT_EQ(o3[l], free[l]);
        }
    }
}

TEST(PolyOscillatorPm, CarrierMatchesTheScalarReference) {
    // Carrier saw at the modulated phase; residual width from the modulator's slope (sine) or dc (pulse).
    for (Wave mw : {Wave::Sine, Wave::Pulse, Wave::Triangle}) {
        SCOPED_TRACE(name(mw));
        PolyOscillator c, m;
        alignas(16) float cpw[OSC_LANES], mpw[OSC_LANES], depth[OSC_LANES];
        spread_lanes(c, cpw, 11, 0.05f);
        spread_lanes(m, mpw, 12, 0.05f);
        // Depths run from 0 to 0.7 across the lanes.
        for (int l = 0; l < OSC_LANES; ++l) depth[l] = 0.1f * float(l);
        alignas(16) float co[OSC_LANES], mo[OSC_LANES];
        for (int i = 0; i < 1000; ++i) {
            float pc[OSC_LANES], pm[OSC_LANES];
            std::copy(c.phase, c.phase + OSC_LANES, pc);
            std::copy(m.phase, m.phase + OSC_LANES, pm);
            c.process_pm(m, depth, Wave::Saw, mw, cpw, mpw, co, mo);
            for (int l = 0; l < OSC_LANES; ++l) {
                const auto mc = lane_coeffs(m, l);
                const float mod = wave_ref(mw, pm[l], m.increment[l], mpw[l], mc.data());
                ASSERT_NEAR(mo[l], mod, 5e-6f);
                // The carrier phase is offset by depth times the modulator output, then wrapped
                // into [0, 1) with floor.
                const float x = pc[l] + depth[l] * mo[l];
                const float phi = x - std::floor(x);
                float slope = 0.0f;
                if (mw == Wave::Sine) slope = 2.0f * std::numbers::pi_v<float> * std::cos(2.0f * std::numbers::pi_v<float> * pm[l]);
                if (mw == Wave::Triangle) slope = pm[l] < 0.5f ? 4.0f : -4.0f;
                // The residual width is the instantaneous increment: the carrier's own increment
                // plus depth × the modulator's slope × its increment, clamped to [1e-12, 0.25]. A
                // pulse modulator contributes slope 0.
                const float de = std::clamp(std::fabs(depth[l] * slope * m.increment[l] + c.increment[l]), 1e-12f, 0.25f);
                ASSERT_NEAR(c.modulated_phase[l], phi, 1e-6f);
                // The saw is evaluated with that width; 0.5 is passed for the width only because a
                // saw ignores it.
                ASSERT_NEAR(co[l], wave_ref(Wave::Saw, phi, de, 0.5f, nullptr), 2e-4f) << l;
            }
        }
    }
}

TEST(PolyOscillator, FadeMovesTowardsTheFundamental) {
    struct Case {
        Wave wave;
        float k;
    };
    for (Case c : {Case{Wave::Saw, 1.0f}, Case{Wave::Triangle, 1.0f}, Case{Wave::Pulse, 1.0f}, Case{Wave::Saw, 0.25f},
                   Case{Wave::Sine, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << name(c.wave) << " k " << c.k);
        PolyOscillator o;
        alignas(16) float pw[OSC_LANES], out[OSC_LANES];
        spread_lanes(o, pw, 3, 0.3f);
        FadeWeights weights;
        for (int l = 0; l < OSC_LANES; ++l) {
            weights.k[l] = c.k;
            weights.gain[l] = 0.9f;
        }
        for (int i = 0; i < 200; ++i) {
            float p[OSC_LANES];
            std::copy(o.phase, o.phase + OSC_LANES, p);
            o.process(c.wave, pw, out);
            float before[OSC_LANES];
            std::copy(out, out + OSC_LANES, before);
            // fade moves each output toward gain × the wave's fundamental by k: k = 1 replaces the
            // wave with the scaled fundamental, and k = 0.25 moves a quarter of the way.
            o.fade(c.wave, pw, weights, out);
            for (int l = 0; l < OSC_LANES; ++l) {
                const double x = 2.0 * std::numbers::pi * double(p[l]);
                const double w = double(pw[l]);
                double f = 0.0;
                // These are the first terms of the naive waves' Fourier series; for example, 2p −
                // 1 begins −(2/π)·sin x.
                if (c.wave == Wave::Saw) f = -2.0 / std::numbers::pi * std::sin(x);
                if (c.wave == Wave::Triangle) f = -8.0 / (std::numbers::pi * std::numbers::pi) * std::cos(x);
                if (c.wave == Wave::Pulse) f = 4.0 / std::numbers::pi * std::sin(std::numbers::pi * w) * std::cos(x - std::numbers::pi * w);
                // fade must leave a sine unchanged.
                const double want = c.wave == Wave::Sine ? double(before[l]) : before[l] + (0.9 * f - before[l]) * c.k;
                ASSERT_NEAR(out[l], want, 2e-5) << l;
            }
        }
    }
}

// Renders every oscillator path for one instruction set: blocks of 1...64 samples, most with musical
// increments, widths, depths and fade weights, every third with hostile ones (zero, denormal and
// near-half-cycle increments, widths and depths out of range, NaN and inf), phases forced onto the wrap
// and edge points, triggers and sync switched off now and then. Returns every output and the final state.
struct OscRender {
    std::vector<float> out;
    std::vector<float> state;
};

// The hostile tables hold zero, denormal 1e-40 and increments just under half a cycle, and their
// widths, depths and weights include NaN and inf.
constexpr float HOSTILE_INCREMENTS[] = {0.0f, 1e-40f, 1e-12f, 3e-9f, 1e-4f, 0.0123f, 0.25f, 0.49f, 0.4999999f};
constexpr float HOSTILE_WIDTHS[] = {0.0f, 1.0f, -0.5f, 1.5f, NAN, 0.5f, 1e-40f, 0.05f, 0.95f, INFINITY};
constexpr float HOSTILE_DEPTHS[] = {0.0f, 0.6f, 30.0f, 1e30f, NAN, INFINITY, 1e-40f, 3.0f};
constexpr float HOSTILE_PHASES[] = {0.0f, 1e-45f, 0.99999994f, 0.5f, 0.49999997f, 0.25f};

// kind 0: free-running with the naive output and the fade; 1: hard sync; 2: phase modulation; 3: free-running,
// each block's frames in one call; 4: the same input as 3, one call per frame.
OscRender render_paths(SimdLevel level, Wave wave, Wave other, int kind, bool flush) {
    std::optional<DenormalGuard> guard;
    if (flush) guard.emplace();
    PolyOscillator a(level), b(level);
    std::uint64_t rng =
        0x2545F4914F6CDD1DULL + std::uint64_t(std::min(kind, 3)) * 977 + std::uint64_t(wave) * 31 + std::uint64_t(other);
    a.set_drift_seed(std::uint32_t(rng));
    b.set_drift_seed(std::uint32_t(rng >> 32));
    alignas(16) float pw_a[8], pw_b[8], depth[8], out_a[8], out_b[8], naive[8], used[8];
    FadeWeights weights;
    OscRender r;
    for (int block = 0; block < 60; ++block) {
        for (int l = 0; l < 8; ++l) {
            const bool smooth = block % 3 != 0;  // most blocks musical, every third hostile
            const float u = float(xorshift64_bipolar(rng = xorshift64(rng))) * 0.5f + 0.5f;
            a.increment[l] = smooth ? 0.001f + 0.2f * u : pick(rng, HOSTILE_INCREMENTS);
            b.increment[l] = smooth ? 0.0007f + 0.1f * u * u : pick(rng, HOSTILE_INCREMENTS);
            pw_a[l] = smooth ? 0.1f + 0.8f * u : pick(rng, HOSTILE_WIDTHS);
            pw_b[l] = smooth ? 0.9f - 0.8f * u : pick(rng, HOSTILE_WIDTHS);
            depth[l] = smooth ? 2.0f * u : pick(rng, HOSTILE_DEPTHS);
            weights.k[l] = smooth ? u : pick(rng, HOSTILE_WIDTHS);
            weights.gain[l] = smooth ? 1.0f - u : pick(rng, HOSTILE_DEPTHS);
            // In about one lane in seven per block, a's phase jumps to a wrap or edge point and
            // that lane's history is cleared.
            if ((rng = xorshift64(rng)) % 7 == 0) {
                a.phase[l] = pick(rng, HOSTILE_PHASES);
                a.clear_history(l);
            }
            if ((rng = xorshift64(rng)) % 11 == 0) b.phase[l] = pick(rng, HOSTILE_PHASES);
        }
        // block % 13 == 12 selects blocks 12, 25, 38 and 51 of the 60.
        if (block % 13 == 12) a.clear_primed();
        const int frames = 1 + int((rng = xorshift64(rng)) % 64);
        alignas(16) float framed[64 * 8];
        // Kind 3 renders all of a's frames of the block up front. Kind 4 renders the same frames
        // with one process call each, and b runs identically in both.
        if (kind == 3) a.process_frames(wave, pw_a, framed, frames);
        for (int f = 0; f < frames; ++f) {
            if (kind >= 3) {
                if (kind == 3) {
                    std::copy_n(framed + 8 * f, 8, out_a);
                } else {
                    a.process(wave, pw_a, out_a);
                }
                b.process(other, pw_b, out_b);
            } else if (kind == 0) {
                a.process(wave, pw_a, out_a, naive);
                a.fade(wave, pw_a, weights, out_a);
                b.process(other, pw_b, out_b);
                // The naive output is appended as well, so the builds are compared on it too.
                r.out.insert(r.out.end(), naive, naive + 8);
            } else if (kind == 1) {
                a.process_sync(b, wave, other, pw_a, pw_b, out_a, out_b);
                // b's phases after process_sync are copied out and passed to fade_at_phase, which
                // takes the phases explicitly.
                for (int l = 0; l < 8; ++l) used[l] = b.phase[l];
                fade_at_phase(other, used, pw_b, weights, out_b, level);
            } else {
                a.process_pm(b, depth, wave, other, pw_a, pw_b, out_a, out_b);
                // Under phase modulation, a's output is faded at the modulated phase that the call
                // left behind.
                fade_at_phase(wave, a.modulated_phase, pw_a, weights, out_a, level);
            }
            r.out.insert(r.out.end(), out_a, out_a + 8);
            r.out.insert(r.out.end(), out_b, out_b + 8);
        }
    }
    for (const PolyOscillator* o : {&a, &b}) {
        r.state.insert(r.state.end(), o->phase, o->phase + 8);
        r.state.insert(r.state.end(), o->modulated_phase, o->modulated_phase + 8);
        // The final state covers the phase, modulated_phase and every history row of both
        // oscillators.
        for (const auto& row : o->history) r.state.insert(r.state.end(), row, row + 8);
    }
    return r;
}

// Index of the first float whose bits differ, or -1. Any NaN matches any NaN: which of two NaNs an add
// passes on follows the operand order the compiler picks for it, which differs between the SSE and AVX
// encodings; no operation here lets a NaN's sign reach a number.
long first_bit_difference(const std::vector<float>& a, const std::vector<float>& b) {
    // Vectors of different sizes report index 0 as the first difference.
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) return long(i);
    return -1;
}

TEST(PolyOscillator, Avx2AndSse2BuildsGiveTheSameBits) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2; only the SSE2 build runs here";
    // On an AVX2 machine each constructor must keep the requested level in simd.
    EXPECT_EQ(PolyOscillator(SimdLevel::Avx2).simd, SimdLevel::Avx2);
    EXPECT_EQ(PolyOscillator(SimdLevel::Sse2).simd, SimdLevel::Sse2);
    // Only kinds 0 to 3 are named here; kind 4 is used only by the framed test below.
    const char* kinds[] = {"free", "sync", "pm", "frames"};
    for (bool flush : {false, true}) {
        for (int kind = 0; kind < 4; ++kind) {
            for (int wave = 0; wave < 4; ++wave) {
                for (int other = 0; other < 4; ++other) {
                    SCOPED_TRACE(testing::Message() << kinds[kind] << " wave " << wave << " other " << other
                                                    << " flush " << flush);
                    // render_paths derives its seed only from the kind and the waves, so both
                    // builds receive identical inputs.
                    const OscRender a = render_paths(SimdLevel::Sse2, Wave(wave), Wave(other), kind, flush);
                    const OscRender b = render_paths(SimdLevel::Avx2, Wave(wave), Wave(other), kind, flush);
                    const long at = first_bit_difference(a.out, b.out);
                    ASSERT_EQ(at, -1) << "value " << at << ": " << a.out[std::size_t(at)] << " vs "
                                      << b.out[std::size_t(at)];
                    ASSERT_EQ(first_bit_difference(a.state, b.state), -1) << "final state";
                }
            }
        }
    }
}

// The render bank runs a base sample's frames in one call wherever nothing reads the phase in between.
TEST(PolyOscillator, FramesInOneCallGiveTheBitsOfOneCallPerFrame) {
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (level == SimdLevel::Avx2 && !cpu_has_avx2()) continue;
        for (bool flush : {false, true}) {
            for (int wave = 0; wave < 4; ++wave) {
                SCOPED_TRACE(testing::Message() << "level " << int(level) << " wave " << wave << " flush " << flush);
                // b runs wave 3 − wave, which always differs from a's wave.
                const OscRender framed = render_paths(level, Wave(wave), Wave(3 - wave), 3, flush);
                const OscRender single = render_paths(level, Wave(wave), Wave(3 - wave), 4, flush);
                const long at = first_bit_difference(framed.out, single.out);
                ASSERT_EQ(at, -1) << "value " << at << ": " << framed.out[std::size_t(at)] << " vs "
                                  << single.out[std::size_t(at)];
                ASSERT_EQ(first_bit_difference(framed.state, single.state), -1) << "final state";
            }
        }
    }
}

}  // namespace
}  // namespace kelvo
