#include "voice/ring_modulator.h"

#include "dsp/random.h"
#include "spectrum.h"
#include "voice/saturator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace kelvo {
namespace {

constexpr int L = RING_LANES;

float diode_ref(float v) {
    if (v == 0.0f) return 0.0f;
    const double a = 1.12201846 * std::fabs(double(v));
    const double p = 0.0061 - 0.3828 * a + 0.9589 * a * a - 0.3043 * a * a * a + 0.0451 * a * a * a * a -
                     0.0025 * a * a * a * a * a;
    return saturate(float(p)) / 1.12201846f;
}

TEST(Ring1, DiodeCurveAndSilenceOnEitherInput) {
    EXPECT_EQ(diode(0.0f), 0.0f) << "P(0) alone would leave 0.0054";
    EXPECT_NEAR(diode(1e-30f), 0.0061f / 1.12201846f, 1e-5f);
    std::uint64_t rng = 17;
    auto draw = [&] { return 1.5f * xorshift64_bipolar(rng = xorshift64(rng)); };
    for (int i = 0; i < 200; ++i) {
        alignas(16) float c[L], m[L], zero[L] = {}, out[L], flipped[L], neg_c[L];
        for (int l = 0; l < L; ++l) {
            c[l] = draw();
            m[l] = draw();
            neg_c[l] = -c[l];
            ASSERT_NEAR(diode(c[l]), diode_ref(c[l]), 2e-6f);
        }
        ring1(c, zero, out);
        for (float v : out) ASSERT_EQ(v, 0.0f) << "no carrier leaks through a silent modulator";
        ring1(zero, m, out);
        for (float v : out) ASSERT_EQ(v, 0.0f) << "no modulator leaks through a silent carrier";
        ring1(c, m, out);
        ring1(neg_c, m, flipped);
        for (int l = 0; l < L; ++l) {
            ASSERT_NEAR(out[l], diode_ref(c[l] + 0.5f * m[l]) - diode_ref(c[l] - 0.5f * m[l]), 4e-6f);
            ASSERT_NEAR(flipped[l], -out[l], 1e-6f) << "odd in the carrier";
        }
    }
}

// Divided difference of ln cosh in double precision: what every Ring 2 branch approximates.
double quotient_ref(double x, double xp) {
    if (x == xp) return std::tanh(x);
    return (std::log(std::cosh(x)) - std::log(std::cosh(xp))) / (x - xp);
}

TEST(Ring2, EveryBranchApproximatesTheAntiderivativeQuotient) {
    struct Case {
        float xp, x;  // saturator inputs (8 x modulator)
        bool cached;  // the antiderivative path leaves F(x) in the cache; the others leave NaN
    };
    const Case cases[] = {
        {0.1f, 0.3f, false},      // both below 0.5: series
        {-0.45f, 0.45f, false},   // series at its edge
        {2.0f, 2.0005f, false},   // nearly equal: midpoint tanh
        {-3.0f, 1.0f, true},      // antiderivative difference
        {0.2f, 5.0f, true},       // one small, one large: antiderivative
        {30.0f, 31.0f, true},     // deep saturation without overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xp << " -> " << c.x);
        Ring2Cache cache;
        alignas(16) float carrier[L], m[L], out[L];
        std::fill(carrier, carrier + L, 1.0f);
        std::fill(m, m + L, c.xp / 8.0f);
        ring2_antiderivative(cache, carrier, m, out);  // first sample: xp = x
        for (float v : out) EXPECT_NEAR(v, 0.47 * std::tanh(double(c.xp)), 1e-4);
        std::fill(m, m + L, c.x / 8.0f);
        ring2_antiderivative(cache, carrier, m, out);
        for (int l = 0; l < L; ++l) {
            EXPECT_NEAR(out[l], 0.47 * quotient_ref(c.x, c.xp), 2e-5 * std::max(1.0, std::fabs(double(c.x))));
            EXPECT_EQ(cache.previous[l], c.x);
            EXPECT_EQ(std::isnan(cache.antiderivative[l]), !c.cached);
        }
    }
}

TEST(Ring2, CachedAntiderivativeMatchesRecomputingIt) {
    Ring2Cache warm, cold;
    alignas(16) float carrier[L], m[L], a[L], b[L];
    std::fill(carrier, carrier + L, 0.7f);
    for (int i = 0; i < 100; ++i) {
        for (int l = 0; l < L; ++l) m[l] = 0.9f * std::sin(0.37f * float(i) + float(l));
        ring2_antiderivative(warm, carrier, m, a);
        // A cache with the same previous input but no stored F forces the recomputation.
        for (int l = 0; l < L; ++l) cold.antiderivative[l] = std::numeric_limits<float>::quiet_NaN();
        ring2_antiderivative(cold, carrier, m, b);
        for (int l = 0; l < L; ++l) ASSERT_NEAR(a[l], b[l], 1e-6f);
    }
}

TEST(Ring2, BlockValidityAndReset) {
    Ring2Cache cache;
    EXPECT_EQ(cache.valid, 0);
    EXPECT_EQ(cache.antiderivative[0], 0.0f);
    EXPECT_TRUE(std::isnan(cache.previous[0]));
    alignas(16) float carrier[L], m[L], out[L];
    std::fill(carrier, carrier + L, 1.0f);
    std::fill(m, m + L, 0.5f);
    ring2_antiderivative(cache, carrier, m, out);
    EXPECT_EQ(cache.valid, 1);
    cache.begin_block(true);
    EXPECT_EQ(cache.valid, 1);
    cache.begin_block(false);
    EXPECT_EQ(cache.valid, 0);
    // The next sample restarts from xp = x: a jump from the old 4.0 is not differenced.
    std::fill(m, m + L, -0.25f);
    ring2_antiderivative(cache, carrier, m, out);
    EXPECT_NEAR(out[0], 0.47 * std::tanh(-2.0), 1e-5);
}

TEST(Ring2, InlinePathSaturatesTheNaiveWaveAndKeepsTheCorrection) {
    alignas(16) float carrier[L], corrected[L], naive[L], out[L];
    for (int l = 0; l < L; ++l) {
        carrier[l] = 0.5f + 0.1f * float(l);
        naive[l] = -1.0f + 0.25f * float(l);
        corrected[l] = naive[l] + 0.03f * float(l % 3);
    }
    ring2_inline(carrier, corrected, naive, out);
    for (int l = 0; l < L; ++l)
        EXPECT_NEAR(out[l], 0.47f * carrier[l] * (saturate(8.0f * naive[l]) + SATURATOR_CEILING * (corrected[l] - naive[l])),
                    1e-6f);
}

TEST(Ring2, AntiderivativeReducesAliasingOfTheSaturatedModulator) {
    // A 3.3 kHz sine at 48 kHz driven 8x into tanh: the plain product folds strong odd harmonics; the
    // first-order antiderivative form attenuates them. The period divides the FFT length, so every
    // off-harmonic bin is aliasing.
    constexpr std::size_t N = 16384;
    constexpr int CYCLES = 1129;  // prime
    Ring2Cache cache;
    std::vector<std::complex<double>> adaa(N), plain(N);
    alignas(16) float carrier[L], m[L], out[L];
    std::fill(carrier, carrier + L, 1.0f);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < N; ++i) {
            const double ph = 2.0 * std::numbers::pi * double((i * CYCLES) % N) / double(N);
            std::fill(m, m + L, float(std::sin(ph)));
            ring2_antiderivative(cache, carrier, m, out);
            adaa[i] = out[0];
            plain[i] = 0.47 * std::tanh(8.0 * std::sin(ph));
        }
    }
    test::fft(adaa);
    test::fft(plain);
    auto alias_db = [&](const std::vector<std::complex<double>>& x) {
        double h = 0.0, a = 0.0;
        for (std::size_t b = 1; b <= N / 2; ++b) (b % CYCLES == 0 ? h : a) += std::norm(x[b]);
        return test::db(a / h);
    };
    const double plain_db = alias_db(plain), adaa_db = alias_db(adaa);
    EXPECT_LT(adaa_db, plain_db - 6.0) << "plain " << plain_db << " dB, antiderivative " << adaa_db << " dB";
}

}  // namespace
}  // namespace kelvo
