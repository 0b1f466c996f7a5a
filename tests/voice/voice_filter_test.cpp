/*
 * Checks VoiceFilter, an eight-lane four-stage saturating ladder, against a scalar reference in
 * its own operation order and a double-precision direct form, across modes, slopes, SIMD builds,
 * banks processed together and extreme input. Each test drives the same protocol: set g_target,
 * k_target and drive_target, call start_ramps(n), then alternate process over some oversampled
 * frames with step_ramps once per base sample, so g, k and drive move towards their targets
 * between calls. Inputs and outputs are frame-major, lane l of frame fr at fr * L + l. The
 * saturator, the coefficient helpers and the eight-at-once cutoff computation are checked here
 * too.
 */
#include "voice/voice_filter.h"

#include "dsp/cpu_features.h"
#include "dsp/denormals.h"
#include "dsp/random.h"
#include "voice/saturator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <limits>
#include <numbers>
#include <vector>

namespace kelvo {
namespace {

constexpr int L = FILTER_LANES;

// Scalar reference of one lane in the kernel's operation order, so SIMD and scalar agree bit for bit.
struct ScalarLadder {
    // s holds each stage's trapezoidal integrator state; n holds stages 1 to 3's secant gains from
    // the last sample, starting at 1, which linearise those stages in the next sample's feedback
    // solve.
    float s[4] = {}, n[3] = {1, 1, 1};
    // Stage 4 keeps its Pade numerator, denominator, clip factor, G-weighted numerator and state
    // term undivided, so the next feedback solve can multiply through by its denominator instead
    // of dividing.
    float tn = 1, td = 1, tm = 1, tv = 0, tw = 0;  // stage 4's terms of the last sample
    float step(float x, float G, float k, float d, FilterMode mode, bool s24) {
        // The same scale as the kernel, applied at the same points, so every product rounds as it
        // does there.
        constexpr float SCALE = 1.0f / 16384.0f;
        const float H = 1.0f - G;
        // G folded into the Pade numerator coefficients 10395, 1260 and 21, matching the direct
        // form's 10395 + z (1260 + 21 z).
        const float g0 = G * 10395.0f, g1 = G * 1260.0f, g2 = G * 21.0f;
        const float kh = k * H, kh2 = (kh + kh) * SCALE, kg = (k * G) * SCALE, kgh = kg * H;
        const float a1 = n[0] * G, a2 = n[1] * G, a3 = n[2] * G;
        const float kgt3 = kg * (a3 * (a2 * (H * s[0]) + H * s[1])) + kgh * s[2];
        const float kga3 = ((kg * a1) * a2) * a3;
        const float ms = tm * SCALE;
        // The feedback solve for stage 1's input as a quotient nn / dd; u = nn / dd itself is only
        // needed for the HP and Notch mixes.
        const float em = (d * x - kh * tw) * ms;
        const float nn = (em * td - kgt3 * tn) - (kh2 * tm) * tv;
        const float dd = ms * td + kga3 * tn;
        const float u = nn / dd;
        // Stage 1 saturates the undivided quotient: clamping nn to plus or minus CLIP times dd is
        // the direct form's clamp of u when dd is positive, and with a = nc squared and b = dd
        // squared, p and q are the Pade numerator and denominator scaled by b squared and b cubed.
        const float nc = std::min(std::max(nn, -SATURATOR_CLIP * dd), SATURATOR_CLIP * dd);
        const float a = nc * nc, b = dd * dd, b2 = b * b;
        const float p = (b2 * 10395.0f + (b * 1260.0f) * a) + (a * 21.0f) * a;
        const float q = ((b * 10395.0f) * b2 + (b2 * 4725.0f) * a) + (a * a) * (b * 210.0f + a);
        float y[4];
        // Substituting p and q gives G times (nc / dd) times num / den, the direct form's stage 1
        // output, plus the state term.
        y[0] = (((G * dd) * nc) * p) / q + H * s[0];
        // Reduces to num / (den times max(|u| / CLIP, 1)), the direct form's secant gain, without
        // dividing nn by dd first.
        n[0] = ((p * b) * dd) / (q * std::max(std::fabs(nn) * SATURATOR_INV_CLIP, dd));
        // Trapezoidal state update s = 2y - s, taken after the output uses the old state.
        s[0] = y[0] + y[0] - s[0];
        for (int i = 1; i < 4; ++i) {
            const PadeTerms t = pade_terms(y[i - 1]);
            // G times c times the Pade numerator for this stage, the numerator of the saturated
            // stage output before dividing by den.
            const float gcnum = (g0 * t.c + (g1 * t.c) * t.z) + (g2 * t.c) * t.c4;
            const float hs = H * s[i];
            y[i] = gcnum / t.den + hs;
            if (i < 3) {
                // Stages 2 and 3 store their secant gain as the direct form does, num / (den times
                // the clip factor).
                n[i] = t.num / (t.den * t.m);
            } else {
                // Stage 4 stores its terms instead of a gain; they feed the next sample's nn and
                // dd.
                tn = t.num;
                td = t.den;
                tm = t.m;
                tv = gcnum;
                tw = (hs + hs) - s[3];
            }
            s[i] = y[i] + y[i] - s[i];
        }
        // LP takes stage 4 for 24 dB and stage 2 for 12 dB; HP and BP are binomial mixes of u and
        // the stages; Notch has one formula for both slopes.
        switch (mode) {
        case FilterMode::LP:
            return s24 ? y[3] : y[1];
        case FilterMode::HP:
            return s24 ? u - 4.0f * y[0] + 6.0f * y[1] - 4.0f * y[2] + y[3] : u - 2.0f * y[0] + y[1];
        case FilterMode::BP:
            return s24 ? 4.0f * y[1] - 8.0f * y[2] + 4.0f * y[3] : 2.0f * y[0] - 2.0f * y[1];
        case FilterMode::Notch:
        default:
            return u - 2.0f * y[0] + 2.0f * y[1];
        }
    }
};

// Lane l gets (l + 1) times cutoff_hz, so the eight lanes cover eight cutoffs while resonance and
// drive are shared.
void set_targets(VoiceFilter& f, float cutoff_hz, float rate, float resonance, float drive) {
    for (int l = 0; l < L; ++l) {
        f.g_target[l] = ladder_cutoff_coefficient(cutoff_hz * float(l + 1), rate);
        f.k_target[l] = ladder_feedback(resonance);
        f.drive_target[l] = ladder_drive(drive);
    }
}

TEST(Saturator, PadeTanhAndSecantGain) {
    // At and past SATURATOR_CLIP the output holds at the ceiling in both signs.
    EXPECT_FLOAT_EQ(saturate(SATURATOR_CLIP), SATURATOR_CEILING);
    EXPECT_FLOAT_EQ(saturate(100.0f), SATURATOR_CEILING);
    EXPECT_FLOAT_EQ(saturate(-100.0f), -SATURATOR_CEILING);
    float prev = -2.0f;
    for (float v = -8.0f; v <= 8.0f; v += 0.01f) {
        float t, gain;
        saturate_with_gain(v, t, gain);
        ASSERT_NEAR(t, saturate(v), 1e-6f) << v;
        ASSERT_NEAR(t, std::tanh(v), 1e-3f) << v;  // Pade [7/6] versus tanh, worst near the clip
        // The gain is the secant T(v) / v; at v = 0 it takes its limit 1 rather than dividing by
        // zero.
        ASSERT_NEAR(gain * v, t, 1e-6f) << "secant gain is T(v) / v at " << v;
        ASSERT_GE(t, prev - 5e-7f) << "monotonic up to a few ulps of division rounding at " << v;
        prev = t;
    }
    float t, gain;
    saturate_with_gain(0.0f, t, gain);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(gain, 1.0f);
}

TEST(VoiceFilter, CoefficientDesignAndBounds) {
    struct Case {
        float cutoff_hz, rate_hz;
        float lo, hi;
    };
    // The bilinear prewarped one-pole coefficient tan(w) / (1 + tan(w)) that the design must
    // follow.
    const auto exact = [](double fc, double rate) {
        const double t = std::tan(std::numbers::pi * fc / rate);
        return float(t / (1.0 + t));
    };
    const Case cases[] = {
        {0.45f * 96000.0f, 96000.0f, exact(0.45 * 96000, 96000) - 1e-5f, exact(0.45 * 96000, 96000) + 1e-5f},
        {1000.0f, 96000.0f, exact(1000, 96000) - 1e-7f, exact(1000, 96000) + 1e-7f},
        {5.0f, 768000.0f, 1e-5f, 2.1e-5f},   // w = 2.05e-5: small but above the floor
        {0.0f, 96000.0f, 1e-5f, 1e-5f},      // floor
        {47990.0f, 96000.0f, 0.999f, 0.999f},  // near Nyquist tan w explodes: ceiling
        {std::numeric_limits<float>::quiet_NaN(), 96000.0f, 1e-5f, 1e-5f},
    };
    for (const Case& c : cases) {
        const float g = ladder_cutoff_coefficient(c.cutoff_hz, c.rate_hz);
        EXPECT_GE(g, c.lo) << c.cutoff_hz;
        EXPECT_LE(g, c.hi) << c.cutoff_hz;
    }
    // Resonance is clamped to 0...1 and mapped to a feedback of 0...4.2; drive is only clamped
    // below at 0.
    EXPECT_EQ(ladder_feedback(1.0f), 4.2f);
    EXPECT_EQ(ladder_feedback(3.0f), 4.2f);
    EXPECT_EQ(ladder_feedback(-1.0f), 0.0f);
    EXPECT_EQ(ladder_drive(-2.0f), 0.0f);
    EXPECT_EQ(ladder_drive(2.5f), 2.5f);
}

TEST(VoiceFilter, EveryModeMatchesTheScalarReferenceOnAllLanes) {
    const FilterMode modes[] = {FilterMode::LP, FilterMode::HP, FilterMode::BP, FilterMode::Notch};
    for (FilterMode mode : modes) {
        for (std::uint8_t s24 : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " slope24 " << int(s24));
            VoiceFilter f;
            f.mode = mode;
            f.slope24 = s24;
            // One scalar ladder per lane, each with its own state, stepped with that lane's
            // coefficients.
            ScalarLadder ref[L];
            std::uint64_t rng = 99;
            constexpr int N = 4;  // oversampled frames per base sample
            std::vector<float> in(N * L), out(N * L);
            for (int block = 0; block < 20; ++block) {
                set_targets(f, 300.0f + 200.0f * float(block), 96000.0f, 0.1f * float(block % 11), 1.0f + 0.2f * float(block % 3));
                // Eight ramp steps per block match the eight base samples rendered below.
                f.start_ramps(8);
                for (int b = 0; b < 8; ++b) {
                    for (float& v : in) {
                        rng = xorshift64(rng);
                        v = 2.0f * xorshift64_bipolar(rng);
                    }
                    // The coefficients are captured before process, which filters with the current
                    // values; step_ramps changes them only afterwards.
                    float G[L], K[L], D[L];
                    std::copy(f.g, f.g + L, G);
                    std::copy(f.k, f.k + L, K);
                    std::copy(f.drive, f.drive + L, D);
                    // Four oversampled frames per call, all at the same coefficients, as the
                    // reference steps them.
                    f.process(in.data(), out.data(), N);
                    for (int fr = 0; fr < N; ++fr)
                        for (int l = 0; l < L; ++l)
                            ASSERT_EQ(out[fr * L + l], ref[l].step(in[fr * L + l], G[l], K[l], D[l], mode, s24 != 0))
                                << "lane " << l;
                    // One ramp step per base sample, after its frames.
                    f.step_ramps();
                }
            }
        }
    }
}

// The ladder's equations in their direct form, in double precision: the kernel's rearrangements (G folded
// into the numerators, the feedback solve multiplied through by stage 4's denominator, stage 1 taken on the
// undivided quotient) must not change what it computes beyond float rounding.
struct DirectLadder {
    // The direct form divides every stage, so it keeps a secant gain for all four stages.
    double s[4] = {}, n[4] = {1, 1, 1, 1};
    double step(double x, double G, double k, double d, bool hp) {
        const double H = 1.0 - G;
        double a[4], b[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = n[i] * G;
            b[i] = H * s[i];
        }
        // The feedback sum of the four states through the linearised stages, each scaled by its
        // last secant gain.
        const double S = a[3] * (a[2] * (a[1] * b[0] + b[1]) + b[2]) + b[3];
        // Solves the linear feedback loop for u in one step: input times drive minus k times the
        // state sum, over 1 plus k times the product of the four stage gains.
        const double u = (d * x - k * S) / (1.0 + k * a[0] * a[1] * a[2] * a[3]);
        double y[4], in = u;
        for (int i = 0; i < 4; ++i) {
            const double clip = SATURATOR_CLIP;
            const double c = std::clamp(in, -clip, clip), z = c * c;
            const double num = 10395.0 + z * (1260.0 + 21.0 * z);
            const double den = 10395.0 + z * (4725.0 + z * (210.0 + z));
            y[i] = G * c * num / den + H * s[i];
            s[i] = 2.0 * y[i] - s[i];
            // Past the clip the gain becomes T(clip) / |in|, so a clipped stage still reports its
            // true secant.
            n[i] = num / (den * std::max(std::fabs(in) / clip, 1.0));
            in = y[i];
        }
        return hp ? u - 4.0 * y[0] + 6.0 * y[1] - 4.0 * y[2] + y[3] : y[3];
    }
};

TEST(VoiceFilter, FollowsTheDirectFormOfItsEquations) {
    // Full-band noise up to +-3 (into the saturators) and bursts of 1e4 (past the clip), cutoffs from 30 Hz
    // to 0.45 x rate, resonance up to just below self-oscillation, drive 0.5...4, all ramping per lane.
    for (FilterMode mode : {FilterMode::LP, FilterMode::HP}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        VoiceFilter f;
        f.mode = mode;
        DirectLadder ref[L];
        constexpr float RATE = 96000.0f;
        std::uint64_t rng = 77;
        std::vector<float> in(L), out(L);
        double worst = 0.0;
        for (int block = 0; block < 60; ++block) {
            for (int l = 0; l < L; ++l) {
                const float t = float((block * 5 + l * 11) % 23) / 22.0f;
                f.g_target[l] = ladder_cutoff_coefficient(30.0f * std::pow(0.45f * RATE / 30.0f, t), RATE);
                f.k_target[l] = ladder_feedback(0.9f * float((block + l) % 7) / 6.0f);
                f.drive_target[l] = ladder_drive(0.5f + 3.5f * float((block * 3 + l) % 5) / 4.0f);
            }
            f.start_ramps(8);
            const float level = block % 10 == 9 ? 1e4f : 3.0f;
            for (int b = 0; b < 8; ++b) {
                for (int i = 0; i < 8; ++i) {
                    for (float& v : in) v = level * xorshift64_bipolar(rng = xorshift64(rng));
                    f.process(in.data(), out.data(), 1);
                    for (int l = 0; l < L; ++l) {
                        // process has already run this frame, but step_ramps only follows every
                        // eight frames, so f.g, f.k and f.drive are still the values it used.
                        const double want = ref[l].step(in[l], f.g[l], f.k[l], f.drive[l], mode == FilterMode::HP);
                        // HP subtracts large multiples of the stages, so its error is measured
                        // relative to the output; LP is measured absolutely.
                        const double scale = mode == FilterMode::HP ? std::max(1.0, std::fabs(want)) : 1.0;
                        worst = std::max(worst, std::fabs(out[l] - want) / scale);
                    }
                }
                f.step_ramps();
            }
        }
        EXPECT_LT(worst, 2e-5);
    }
}

// Renders one signal through a filter built for `level`: full-band noise whose level steps through normal,
// denormal-range, huge and non-finite segments, while cutoff, resonance and drive sweep per lane in ramps
// and the block length varies from 1 to 64 oversampled frames. Returns the output and the final state.
struct SimdRender {
    std::vector<float> out;
    std::vector<float> state;
};

SimdRender render_for(SimdLevel level, FilterMode mode, std::uint8_t s24, bool flush_denormals) {
    // The guard is held for the whole render only when flushing is asked for, so both settings of
    // the floating-point mode are exercised.
    std::optional<DenormalGuard> guard;
    if (flush_denormals) guard.emplace();
    VoiceFilter f(level);
    f.mode = mode;
    f.slope24 = s24;
    constexpr float RATE = 192000.0f;
    // Input levels step through normal, denormal-range, tiny, large and huge, 48 base samples
    // each.
    constexpr float LEVELS[] = {1.0f, 3e-39f, 2e-45f, 1e-30f, 8.0f, 1e4f, 1e30f};
    std::uint64_t rng = 0x9e3779b97f4a7c15ULL;
    SimdRender r;
    std::vector<float> in;
    int block = 0;
    for (float level_scale : LEVELS) {
        for (int base = 0; base < 48; ++base, ++block) {
            // Exponential cutoff sweep over 5 Hz...0.45 x rate, resonance past self-oscillation, drive 0...4.
            for (int l = 0; l < L; ++l) {
                const float t = float((block * 7 + l * 13) % 97) / 96.0f;
                f.g_target[l] = ladder_cutoff_coefficient(5.0f * std::pow(0.45f * RATE / 5.0f, t), RATE);
                f.k_target[l] = ladder_feedback(1.2f * float((block + 3 * l) % 17) / 16.0f);
                f.drive_target[l] = ladder_drive(4.0f * float((block * 5 + l) % 11) / 10.0f);
            }
            // Ramp lengths cycle 0 to 4, so some blocks jump straight to their targets.
            f.start_ramps(block % 5);
            // 1 to 64 frames per call, so builds that process several frames at once meet every
            // remainder.
            const int frames = 1 + int((rng = xorshift64(rng)) % 64);
            in.resize(std::size_t(frames) * L);
            for (float& v : in) v = level_scale * xorshift64_bipolar(rng = xorshift64(rng));
            const std::size_t at = r.out.size();
            r.out.resize(at + in.size());
            f.process(in.data(), r.out.data() + at, frames);
            f.step_ramps();
        }
    }
    // Last, non-finite input: both builds must turn it into the same bits.
    const float bad[L] = {INFINITY, -INFINITY, NAN, 0.0f, 1.0f, -NAN, 3e38f, -3e38f};
    const std::size_t at = r.out.size();
    r.out.resize(at + L);
    f.process(bad, r.out.data() + at, 1);
    // The full state, integrators, secant gains and stage 4 terms, is compared as well as the
    // output, so a difference hidden from the output still fails.
    for (const float* s : f.stage) r.state.insert(r.state.end(), s, s + L);
    for (const float* n : f.secant) r.state.insert(r.state.end(), n, n + L);
    for (const float* t : {f.tail_num, f.tail_den, f.tail_m, f.tail_value, f.tail_w})
        r.state.insert(r.state.end(), t, t + L);
    return r;
}

// Index of the first float whose bits differ, or -1.
long first_bit_difference(const std::vector<float>& a, const std::vector<float>& b) {
    // A size mismatch reports index 0, so it counts as a difference.
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return long(i);
    return -1;
}

TEST(VoiceFilter, Avx2AndSse2BuildsGiveTheSameBits) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2; only the SSE2 build runs here";
    // The constructor keeps the requested level when the CPU supports it.
    EXPECT_EQ(VoiceFilter(SimdLevel::Avx2).simd, SimdLevel::Avx2);
    EXPECT_EQ(VoiceFilter(SimdLevel::Sse2).simd, SimdLevel::Sse2);
    const FilterMode modes[] = {FilterMode::LP, FilterMode::HP, FilterMode::BP, FilterMode::Notch};
    // Both builds are compared with and without flushing, since denormal handling must not split
    // them.
    for (bool flush : {false, true}) {
        for (FilterMode mode : modes) {
            for (std::uint8_t s24 : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " slope24 " << int(s24) << " flush " << flush);
                const SimdRender a = render_for(SimdLevel::Sse2, mode, s24, flush);
                const SimdRender b = render_for(SimdLevel::Avx2, mode, s24, flush);
                const long at = first_bit_difference(a.out, b.out);
                ASSERT_EQ(at, -1) << "frame " << at / L << " lane " << at % L << ": " << a.out[std::size_t(at)]
                                  << " vs " << b.out[std::size_t(at)];
                EXPECT_EQ(first_bit_difference(a.state, b.state), -1) << "final state";
            }
        }
    }
}

TEST(VoiceFilter, PairOfBanksGivesTheBitsOfTwoSingleRuns) {
    struct Case {
        SimdLevel level;
        FilterMode mode_b;  // bank a is LP 24; a different mode takes the one-after-the-other path
        bool in_place;
    };
    const Case cases[] = {
        {SimdLevel::Sse2, FilterMode::LP, false}, {SimdLevel::Sse2, FilterMode::HP, true},
        {SimdLevel::Avx2, FilterMode::LP, true},  {SimdLevel::Avx2, FilterMode::LP, false},
        {SimdLevel::Avx2, FilterMode::BP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << simd_level_name(c.level) << " mode b " << int(c.mode_b) << " in place "
                                        << c.in_place);
        // Levels the CPU lacks are skipped rather than falling back.
        if (supported_simd_level(c.level) != c.level) continue;  // covered by the SSE2 rows
        VoiceFilter pa(c.level), pb(c.level);
        pb.mode = c.mode_b;
        set_targets(pa, 300.0f, 192000.0f, 0.9f, 2.0f);
        set_targets(pb, 700.0f, 192000.0f, 1.0f, 0.5f);
        // The single-run copies start from the same state and targets as the pair.
        VoiceFilter sa = pa, sb = pb;
        std::uint64_t rng = 17;
        for (int block = 0; block < 40; ++block) {
            for (VoiceFilter* f : {&pa, &pb, &sa, &sb}) f->start_ramps(4);
            const int frames = 1 + int((rng = xorshift64(rng)) % 48);
            std::vector<float> in_a(std::size_t(frames) * L), in_b(in_a.size());
            for (float& v : in_a) v = 3.0f * xorshift64_bipolar(rng = xorshift64(rng));
            for (float& v : in_b) v = xorshift64_bipolar(rng = xorshift64(rng));
            std::vector<float> want_a(in_a.size()), want_b(in_b.size());
            sa.process(in_a.data(), want_a.data(), frames);
            sb.process(in_b.data(), want_b.data(), frames);
            std::vector<float> got_a(in_a.size()), got_b(in_b.size());
            if (c.in_place) {
                got_a = in_a;
                got_b = in_b;
                // In place passes the same pointer as input and output, so process_pair must read
                // each frame before writing it.
                VoiceFilter::process_pair(pa, got_a.data(), got_a.data(), pb, got_b.data(), got_b.data(), frames);
            } else {
                VoiceFilter::process_pair(pa, in_a.data(), got_a.data(), pb, in_b.data(), got_b.data(), frames);
            }
            ASSERT_EQ(first_bit_difference(got_a, want_a), -1) << "bank a, block " << block;
            ASSERT_EQ(first_bit_difference(got_b, want_b), -1) << "bank b, block " << block;
            for (VoiceFilter* f : {&pa, &pb, &sa, &sb}) f->step_ramps();
        }
    }
}

TEST(VoiceFilter, BanksFilteredTogetherGiveTheBitsOfSingleRunsAndRampSteps) {
    // process_steps_many against process and step_ramps in turn, per bank: one to four banks (three takes a
    // pair and a single), runs of 1 to 8 frames, ramps that stop part-way, and a bank in another mode.
    struct Case {
        SimdLevel level;
        int banks;
        bool mixed_modes;
    };
    const Case cases[] = {{SimdLevel::Sse2, 1, false}, {SimdLevel::Sse2, 3, false}, {SimdLevel::Sse2, 4, false},
                          {SimdLevel::Avx2, 2, false}, {SimdLevel::Avx2, 3, false}, {SimdLevel::Avx2, 4, false},
                          {SimdLevel::Avx2, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << simd_level_name(c.level) << ", " << c.banks << " banks, mixed modes "
                                        << c.mixed_modes);
        if (supported_simd_level(c.level) != c.level) continue;  // covered by the SSE2 rows
        // Copies of one constructed filter, so every bank starts from the same state.
        std::vector<VoiceFilter> many(std::size_t(c.banks), VoiceFilter(c.level));
        for (int i = 0; i < c.banks; ++i) {
            // With mixed modes bank 2 differs from the rest, which must not change any bank's
            // bits.
            many[std::size_t(i)].mode = c.mixed_modes && i == 2 ? FilterMode::HP : FilterMode::BP;
            many[std::size_t(i)].slope24 = 0;
        }
        std::vector<VoiceFilter> single = many;
        std::uint64_t rng = 23;
        for (int block = 0; block < 30; ++block) {
            const int frames = 1 + int((rng = xorshift64(rng)) % 8);
            const int steps = 1 + int((rng = xorshift64(rng)) % 32);
            // ramp ranges over 0...steps: only the first ramp runs are followed by a ramp step, so
            // ramps can stop part-way.
            const int ramp = int((rng = xorshift64(rng)) % std::uint64_t(steps + 1));
            const std::size_t size = std::size_t(frames * steps * L);
            std::vector<std::vector<float>> buf(std::size_t(c.banks)), want(std::size_t(c.banks));
            std::vector<VoiceFilter*> fs;
            std::vector<const float*> ins;
            std::vector<float*> outs;
            for (int i = 0; i < c.banks; ++i) {
                const auto b = std::size_t(i);
                for (VoiceFilter* f : {&many[b], &single[b]}) {
                    set_targets(*f, 200.0f * float(1 + (block + i) % 9), 192000.0f, 0.1f * float((block * 3 + i) % 11),
                                0.5f + 0.5f * float(i));
                    f->start_ramps(steps);
                }
                buf[b].resize(size);
                for (float& v : buf[b]) v = 2.0f * xorshift64_bipolar(rng = xorshift64(rng));
                want[b].resize(size);
                // The reference processes each run of frames and steps the ramps after it only
                // while st is below ramp, the order process_steps_many must reproduce.
                for (int st = 0; st < steps; ++st) {
                    const std::size_t at = std::size_t(st * frames * L);
                    single[b].process(buf[b].data() + at, want[b].data() + at, frames);
                    if (st < ramp) single[b].step_ramps();
                }
                fs.push_back(&many[b]);
                ins.push_back(buf[b].data());
                // Outputs alias the inputs, so the many-bank call filters in place.
                outs.push_back(buf[b].data());
            }
            VoiceFilter::process_steps_many(fs.data(), ins.data(), outs.data(), c.banks, frames, steps, ramp);
            for (int i = 0; i < c.banks; ++i) {
                const auto b = std::size_t(i);
                ASSERT_EQ(first_bit_difference(buf[b], want[b]), -1) << "bank " << i << ", block " << block;
                // The coefficients after the call must match too, so the ramp steps were applied
                // in the same number and order.
                ASSERT_EQ(std::memcmp(many[b].g, single[b].g, sizeof many[b].g), 0) << "bank " << i;
                ASSERT_EQ(std::memcmp(many[b].k, single[b].k, sizeof many[b].k), 0) << "bank " << i;
                ASSERT_EQ(std::memcmp(many[b].drive, single[b].drive, sizeof many[b].drive), 0) << "bank " << i;
            }
        }
    }
}

// Runs all lanes on a constant input and returns lane 0's output after settling.
float settle_on(VoiceFilter& f, float x, int frames) {
    // Every lane gets the same constant and one frame per call.
    std::vector<float> in(L, x), out(L);
    for (int i = 0; i < frames; ++i) f.process(in.data(), out.data(), 1);
    return out[0];
}

TEST(VoiceFilter, DcBehaviourPerMode) {
    // Low level keeps T close to the identity (error ~ v^3 / 3).
    struct Case {
        FilterMode mode;
        std::uint8_t s24;
        float k;
        float dc_gain;
    };
    const Case cases[] = {
        {FilterMode::LP, 1, 0.0f, 1.0f},   // four trapezoidal one-poles: unity at DC
        {FilterMode::LP, 0, 0.0f, 1.0f},
        {FilterMode::HP, 1, 0.0f, 0.0f},   // u - 4y1 + 6y2 - 4y3 + y4 vanishes when all y equal u
        {FilterMode::HP, 1, 2.0f, 0.0f},
        {FilterMode::HP, 0, 0.0f, 0.0f},
        {FilterMode::BP, 1, 0.0f, 0.0f},
        {FilterMode::Notch, 1, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " slope24 " << int(c.s24) << " k " << c.k);
        VoiceFilter f;
        f.mode = c.mode;
        f.slope24 = c.s24;
        for (int l = 0; l < L; ++l) {
            f.g[l] = ladder_cutoff_coefficient(2000.0f, 96000.0f);
            f.k[l] = c.k;
        }
        // 1e-3 keeps the saturators near the identity, and 20000 frames at a 2 kHz cutoff settle
        // the stages to their DC values.
        const float y = settle_on(f, 1e-3f, 20000);
        EXPECT_NEAR(y / 1e-3f, c.dc_gain, 1e-4f);
    }
}

TEST(VoiceFilter, NotchIsTheSameForBothSlopes) {
    VoiceFilter a, b;
    a.mode = b.mode = FilterMode::Notch;
    a.slope24 = 1;
    b.slope24 = 0;
    for (int l = 0; l < L; ++l) {
        a.g[l] = b.g[l] = 0.05f * float(l + 1);
        a.k[l] = b.k[l] = 0.4f * float(l);
    }
    std::uint64_t rng = 5;
    std::vector<float> in(L), ya(L), yb(L);
    for (int i = 0; i < 2000; ++i) {
        for (float& v : in) v = xorshift64_bipolar(rng = xorshift64(rng));
        a.process(in.data(), ya.data(), 1);
        b.process(in.data(), yb.data(), 1);
        // Whole-vector equality: the Notch output must not depend on slope24 at all.
        ASSERT_EQ(ya, yb);
    }
}

TEST(VoiceFilter, FullResonanceSelfOscillatesAndStaysBounded) {
    struct Case {
        float resonance;
        bool rings;
    };
    for (Case c : {Case{1.0f, true}, Case{0.5f, false}}) {
        SCOPED_TRACE(c.resonance);
        VoiceFilter f;
        for (int l = 0; l < L; ++l) {
            // Lane cutoffs 500 Hz apart, so self-oscillation is checked at eight frequencies.
            f.g[l] = ladder_cutoff_coefficient(500.0f * float(l + 1), 96000.0f);
            f.k[l] = ladder_feedback(c.resonance);
        }
        std::vector<float> in(L, 0.0f), out(L);
        in.assign(L, 0.1f);
        // One frame at 0.1 starts the loop; all later input is zero.
        f.process(in.data(), out.data(), 1);  // a small kick
        in.assign(L, 0.0f);
        float peak = 0.0f;
        double middle[L] = {}, tail[L] = {};  // energy over 0.4-0.5 s and 0.9-1 s
        constexpr int FRAMES = 96000;
        constexpr int WINDOW = 9600;
        for (int i = 0; i < FRAMES; ++i) {
            f.process(in.data(), out.data(), 1);
            for (int l = 0; l < L; ++l) {
                ASSERT_TRUE(std::isfinite(out[l]));
                peak = std::max(peak, std::fabs(out[l]));
                if (i >= FRAMES / 2 - WINDOW && i < FRAMES / 2) middle[l] += double(out[l]) * out[l];
                if (i >= FRAMES - WINDOW) tail[l] += double(out[l]) * out[l];
            }
        }
        EXPECT_LT(peak, 2.0f) << "the saturators bound the oscillation";
        for (int l = 0; l < L; ++l) {
            const double rms = std::sqrt(tail[l] / WINDOW);
            if (c.rings) {
                // k = 4.2 is 5 % above the threshold of 4, so the limit cycle settles at a modest level.
                EXPECT_GT(rms, 0.02) << "lane " << l << " sustains its oscillation";
                // Energy over 0.9 to 1 s within 5 % of that over 0.4 to 0.5 s shows a settled
                // limit cycle, not a slow growth or decay.
                EXPECT_NEAR(tail[l] / middle[l], 1.0, 0.05) << "lane " << l << " at a steady amplitude";
            } else {
                // Resonance 0.5 maps to k 2.1, below the threshold, so the kick dies away.
                EXPECT_LT(rms, 1e-6) << "lane " << l << " decays";
            }
        }
    }
}

TEST(VoiceFilter, RampsReachTheirTargetsOrJump) {
    VoiceFilter f;
    for (int l = 0; l < L; ++l) {
        f.g_target[l] = 0.1f;
        f.k_target[l] = 4.2f;
        f.drive_target[l] = 2.0f;
    }
    f.start_ramps(32);
    // A new filter's g is 0.5, and start_ramps does not move the current value.
    EXPECT_EQ(f.g[0], 0.5f) << "the ramp starts from the current value";
    // Thirty-two steps for a 32-step ramp land on the target within float rounding.
    for (int i = 0; i < 32; ++i) f.step_ramps();
    for (int l = 0; l < L; ++l) {
        EXPECT_NEAR(f.g[l], 0.1f, 1e-6f);
        EXPECT_NEAR(f.k[l], 4.2f, 1e-5f);
        EXPECT_NEAR(f.drive[l], 2.0f, 1e-6f);
    }
    for (int l = 0; l < L; ++l) f.g_target[l] = 0.3f;
    f.start_ramps(1);
    // With one step the first sample still filters at the old g; the target arrives only after
    // step_ramps.
    EXPECT_NEAR(f.g[0], 0.1f, 1e-6f) << "a one-step ramp still filters one sample at the old value";
    f.step_ramps();
    EXPECT_NEAR(f.g[0], 0.3f, 1e-6f);
    for (int l = 0; l < L; ++l) f.g_target[l] = 0.7f;
    // A zero-length ramp jumps to the target at once and leaves a zero step, so later step_ramps
    // calls keep it there.
    f.start_ramps(0);
    EXPECT_EQ(f.g[0], 0.7f);
    EXPECT_EQ(f.g_step[0], 0.0f);
}

TEST(VoiceFilter, SilenceDecaysAndResetRestoresTheStartState) {
    VoiceFilter f;
    std::vector<float> in(L, 0.8f), out(L);
    for (int i = 0; i < 100; ++i) f.process(in.data(), out.data(), 1);
    in.assign(L, 0.0f);
    // 5000 frames of silence let the charged states decay below 1e-6.
    for (int i = 0; i < 5000; ++i) f.process(in.data(), out.data(), 1);
    for (int l = 0; l < L; ++l) EXPECT_LT(std::fabs(out[l]), 1e-6f);
    f.reset();
    // After reset the filter answers exactly as a new one, feedback path included.
    VoiceFilter fresh(f.simd);
    // High feedback makes any leftover state show in the output, so reset must clear the feedback
    // path too.
    for (int l = 0; l < L; ++l) f.k[l] = fresh.k[l] = ladder_feedback(1.0f);
    in.assign(64 * L, 0.3f);
    std::vector<float> want(in.size());
    out.resize(in.size());
    f.process(in.data(), out.data(), 64);
    fresh.process(in.data(), want.data(), 64);
    // The comparison is bitwise, so reset must restore every state value exactly.
    EXPECT_EQ(first_bit_difference(out, want), -1);
}

TEST(LadderCoefficient, EightAtOnceGiveTheOneAtATimeBits) {
    // The render bank takes its cutoff coefficients eight at a time; a differing bit would change a voice with
    // the bank's other lanes. Cutoffs over the whole clamped range at every oversampled rate, plus the ends.
    std::vector<float> fc = {5.0f, 0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity(), 1e-30f};
    for (float f = 5.0f; f < 200000.0f; f *= 1.0073f) fc.push_back(f);
    while (fc.size() % 8) fc.push_back(440.0f);
    for (float rate : {48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f}) {
        for (std::size_t i = 0; i < fc.size(); i += 8) {
            float lanes[8];
            // Each cutoff is capped at 0.45 times the rate before both calls, so the eight-wide
            // and single calls see the same inputs.
            for (std::size_t j = 0; j < 8; ++j) lanes[j] = std::min(fc[i + j], 0.45f * rate);
            float got[8];
            ladder_cutoff_coefficients8(lanes, rate, got);
            for (std::size_t j = 0; j < 8; ++j) {
                float want = ladder_cutoff_coefficient(lanes[j], rate);
                // Bitwise comparison, so NaN and signed results must match exactly, not only
                // numerically.
                ASSERT_EQ(std::memcmp(&got[j], &want, sizeof want), 0) << lanes[j] << " Hz at " << rate;
            }
        }
    }
}

}  // namespace
}  // namespace kelvo
