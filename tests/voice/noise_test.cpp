/*
 * Tests the multi-lane noise generator and its per-rate design. NoiseRate::at(n) picks a gain, an
 * optional two-biquad low-pass and three one-pole pink filters for oversampling factor n, and
 * process_noise advances NoiseLanes by one frame per call. A scalar one-lane model pins the lanes'
 * arithmetic bit for bit. Statistical and spectral tests check level, mean and pink slope across
 * factors. A last test requires the SSE2 and AVX2 builds to produce identical bits from hostile
 * starting states.
 */
#include "voice/noise.h"

#include "dsp/denormals.h"
#include "dsp/random.h"
#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <optional>
#include <numbers>
#include <vector>

namespace kelvo {
namespace {

NoiseLanes seeded_lanes() {
    NoiseLanes lanes;
    // Seeds pass through the splitmix64 finaliser and are forced odd with | 1, so no lane starts
    // at zero, a state an xorshift generator never leaves.
    for (int l = 0; l < NOISE_LANES; ++l) lanes.state[l] = splitmix64_finalize(1000 + static_cast<std::uint64_t>(l)) | 1;
    return lanes;
}

// Scalar reference of one lane, written straight from the formulas.
struct ScalarNoise {
    std::uint64_t state;
    // z holds the two transposed direct-form II state words of each of the two biquad sections;
    // pink holds the three one-pole states.
    float z[2][2] = {};
    float pink[3] = {};
    float step(const NoiseRate& r, NoiseColour colour) {
        state = xorshift64(state);
        // White noise is drawn and scaled first, then optionally low-passed, so pink noise is
        // shaped from the already filtered white signal.
        float x = noise_white_unscaled(state) * r.gain;
        if (r.lowpass_on) {
            const NoiseRate::Biquad* bq[2] = {&r.biquad1, &r.biquad2};
            for (int s = 0; s < 2; ++s) {
                const float y = bq[s]->b0 * x + z[s][0];
                z[s][0] = bq[s]->b1 * x - bq[s]->a1 * y + z[s][1];
                z[s][1] = bq[s]->b2 * x - bq[s]->a2 * y;
                x = y;
            }
        }
        // With White the pink states do not advance at all.
        if (colour == NoiseColour::White) return x;
        for (int i = 0; i < 3; ++i) pink[i] = r.pink[i].pole * pink[i] + r.pink[i].gain * x;
        // The comparison against the lanes is exact, so these constants and the summation order
        // must follow any change made in the kernel.
        return (pink[0] + pink[1] + pink[2] + 0.1848f * x) * 0.11f;
    }
};

TEST(NoiseRate, DesignPerFactor) {
    const NoiseRate two = NoiseRate::at(2);
    EXPECT_EQ(two.factor, 2u);
    // The float pole and gain values are compared with EXPECT_EQ, so NoiseRate::at must produce
    // them bit-identically.
    EXPECT_EQ(two.gain, 1.0f);
    EXPECT_EQ(two.lowpass_on, 0u);
    EXPECT_EQ(two.pink[0].pole, 0.99765f);
    EXPECT_EQ(two.pink[1].gain, 0.2965164f);
    EXPECT_EQ(two.pink[2].pole, 0.57000f);

    const NoiseRate four = NoiseRate::at(4);
    for (int i = 0; i < 3; ++i) {
        // A pole closer to 1 at factor 4 keeps the corner at the same frequency in Hz when the
        // sample rate doubles.
        EXPECT_GT(four.pink[i].pole, two.pink[i].pole) << "same corner at twice the rate";
        EXPECT_LT(four.pink[i].pole, 1.0f);
        // DC gain g / (1 - p) is kept.
        EXPECT_NEAR(four.pink[i].gain / (1.0f - four.pink[i].pole), two.pink[i].gain / (1.0f - two.pink[i].pole),
                    2e-3 * two.pink[i].gain / (1.0f - two.pink[i].pole));
    }

    const NoiseRate eight = NoiseRate::at(8);
    EXPECT_EQ(eight.gain, 2.0f);
    EXPECT_EQ(eight.lowpass_on, 1u);
}

TEST(NoiseRate, LowPassIsButterworthAtTheBaseRate) {
    // Unity at DC and -3 dB at 0.95 x the base rate, evaluated from the float coefficients.
    for (std::uint64_t n : {4u, 8u}) {
        const NoiseRate r = NoiseRate::at(n);
        auto mag = [&](double cycles_per_sample) {
            // z1 is e^(−j2πf) at f cycles per sample. Each section's transfer function is
            // evaluated in double from its float coefficients and multiplied into h.
            const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * cycles_per_sample);
            std::complex<double> h = 1.0;
            for (const auto* b : {&r.biquad1, &r.biquad2})
                h *= (double(b->b0) + double(b->b1) * z1 + double(b->b2) * z1 * z1) /
                     (1.0 + double(b->a1) * z1 + double(b->a2) * z1 * z1);
            return std::abs(h);
        };
        EXPECT_NEAR(mag(0.0), 1.0, 1e-5);
        // The check point scales with the factor: for n = 8 it is 0.95 / 8 = 0.11875 cycles per
        // sample.
        EXPECT_NEAR(mag(0.95 / double(n)), std::sqrt(0.5), 1e-4);
    }
}

TEST(Noise, EightLanesMatchTheScalarReference) {
    // Factors 2 and 8 cover the path with the low-pass off and on, each for both colours.
    for (std::uint64_t n : {2u, 8u}) {
        for (NoiseColour colour : {NoiseColour::White, NoiseColour::Pink}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " colour=" << int(colour));
            const NoiseRate rate = NoiseRate::at(n);
            NoiseLanes lanes = seeded_lanes();
            ScalarNoise ref[NOISE_LANES];
            // Each reference lane starts from its vector lane's generator state, so the outputs
            // must agree exactly rather than within a tolerance.
            for (int l = 0; l < NOISE_LANES; ++l) ref[l].state = lanes.state[l];
            float out[NOISE_LANES];
            for (int i = 0; i < 500; ++i) {
                process_noise(lanes, rate, colour, out);
                for (int l = 0; l < NOISE_LANES; ++l) ASSERT_EQ(out[l], ref[l].step(rate, colour)) << l;
            }
        }
    }
}

TEST(Noise, WhiteIsBoundedZeroMeanWithUniformSumVariance) {
    const NoiseRate rate = NoiseRate::at(2);
    NoiseLanes lanes = seeded_lanes();
    double sum = 0.0, sq = 0.0;
    constexpr int FRAMES = 20000;
    float out[NOISE_LANES];
    for (int i = 0; i < FRAMES; ++i) {
        process_noise(lanes, rate, NoiseColour::White, out);
        for (float v : out) {
            // Each uniform on −0.5...0.5 has variance 1/12, so a sum of four has mean square 1/3
            // and can never exceed 2 in magnitude at the unity gain of factor 2.
            ASSERT_LE(std::fabs(v), 2.0f);
            sum += v;
            sq += double(v) * v;
        }
    }
    const double count = FRAMES * NOISE_LANES;
    EXPECT_NEAR(sum / count, 0.0, 0.01);      // ~5 standard errors
    EXPECT_NEAR(sq / count, 1.0 / 3.0, 0.01);  // four uniforms on -0.5...0.5
}

// Pink band energies in Hz, averaged over segments whose length scales with the factor so every factor
// sees the same bin width.
std::vector<double> pink_octaves(std::uint64_t n, const std::vector<double>& edges_hz) {
    constexpr double BASE_RATE = 48000.0;
    const double rate = BASE_RATE * double(n);
    const NoiseRate nr = NoiseRate::at(n);
    NoiseLanes lanes = seeded_lanes();
    // A segment of 8192·n samples at 48000·n Hz gives bins of 48000 / 8192 ≈ 5.86 Hz at every
    // factor.
    const std::size_t seg = 8192 * n;
    std::vector<double> bands(edges_hz.size() - 1, 0.0);
    std::vector<float> x(seg);
    float out[NOISE_LANES];
    for (int i = 0; i < 20000; ++i) process_noise(lanes, nr, NoiseColour::Pink, out);  // past the slowest pole's time constant
    for (int s = 0; s < 32; ++s) {
        for (std::size_t i = 0; i < seg; ++i) {
            process_noise(lanes, nr, NoiseColour::Pink, out);
            // Segment s reads lane s % NOISE_LANES, so the 32 segments rotate over the lanes.
            x[i] = out[s % NOISE_LANES];
        }
        const auto p = test::power_spectrum(x);
        // Normalise by the segment length so the band energy is power per Hz times bandwidth.
        for (std::size_t b = 0; b < bands.size(); ++b)
            bands[b] += test::band_energy(p, rate, edges_hz[b], edges_hz[b + 1]) / double(seg) / double(seg);
    }
    return bands;
}

TEST(Noise, PinkSpectrumIsTheSameAtEveryFactor) {
    const std::vector<double> edges = {50, 100, 200, 400, 800, 1600, 3200, 6400, 12800};
    const auto ref = pink_octaves(2, edges);
    for (std::uint64_t n : {4u, 8u}) {
        const auto got = pink_octaves(n, edges);
        for (std::size_t b = 0; b < ref.size(); ++b)
            EXPECT_NEAR(test::db(got[b] / ref[b]), 0.0, 1.0) << "factor " << n << " band from " << edges[b] << " Hz";
    }
    // Pink means equal energy per octave: the octaves stay within a few dB of each other.
    for (std::size_t b = 1; b < ref.size(); ++b) EXPECT_NEAR(test::db(ref[b] / ref[0]), 0.0, 3.0) << edges[b];
}

// Both builds from hostile starting points: extreme generator states, filter states that are denormal,
// huge or non-finite, the oversampling factor and colour switching every 1...64 samples (the low-pass
// cleared as the render bank does), with and without flushing denormals. Every output and state bit counts.
TEST(Noise, Avx2AndSse2BuildsGiveTheSameBits) {
    // Without AVX2 there is no second build to compare against, so the test is skipped.
    if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2; only the SSE2 build runs here";
    // The seeds include 1, all ones, single high bits and small values; none of them is zero.
    const std::uint64_t seeds[NOISE_LANES] = {1, ~0ULL, 1ULL << 63, 0x5555555555555555ULL, 2, 3, 0xFFFF, 1ULL << 32};
    const float hostile[] = {3e-39f, -1e-45f, 3e38f, -INFINITY, NAN, 0.5f, -0.0f, 1e30f};
    auto render = [&](SimdLevel level, bool flush) {
        // The guard is emplaced only for the flush pass and is destroyed when render returns.
        std::optional<DenormalGuard> guard;
        if (flush) guard.emplace();
        NoiseLanes lanes(level);
        for (int l = 0; l < NOISE_LANES; ++l) {
            lanes.state[l] = seeds[l];
            // Pink states take the hostile values directly. Low-pass states take them scaled by
            // 1e-3, which turns 3e38 into a finite 3e35, keeps inf and NaN non-finite and pushes
            // 3e-39 further down to about 3e-42.
            for (int i = 0; i < 3; ++i) lanes.pink[i][l] = hostile[(l + i) % 8];
            for (int s = 0; s < 2; ++s)
                for (int z = 0; z < 2; ++z) lanes.lowpass[s][z][l] = hostile[(l + 3 * s + z) % 8] * 1e-3f;
        }
        std::vector<float> out;
        std::uint64_t rng = 77;
        for (int block = 0; block < 80; ++block) {
            // Both builds run the same rng sequence, so they see identical factors (1...8),
            // colours, clears and block lengths.
            const NoiseRate rate = NoiseRate::at(1 + (rng = xorshift64(rng)) % 8);
            const NoiseColour colour = (rng = xorshift64(rng)) % 2 ? NoiseColour::Pink : NoiseColour::White;
            if (block > 0 && rng % 3 == 0) lanes.clear_lowpass();
            const int frames = 1 + int((rng = xorshift64(rng)) % 64);
            for (int f = 0; f < frames; ++f) {
                out.resize(out.size() + NOISE_LANES);
                process_noise(lanes, rate, colour, out.data() + out.size() - NOISE_LANES);
            }
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(&lanes);
        // Only the bytes laid out before the simd member are compared, so the generator, pink and
        // low-pass states must match while simd itself is excluded.
        std::vector<unsigned char> state(bytes, bytes + offsetof(NoiseLanes, simd));
        return std::make_pair(out, state);
    };
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "no flush");
        const auto a = render(SimdLevel::Sse2, flush);
        const auto b = render(SimdLevel::Avx2, flush);
        ASSERT_EQ(a.first.size(), b.first.size());
        for (std::size_t i = 0; i < a.first.size(); ++i)
            ASSERT_EQ(std::memcmp(&a.first[i], &b.first[i], sizeof(float)), 0)
                << "frame " << i / NOISE_LANES << " lane " << i % NOISE_LANES << ": " << a.first[i] << " vs "
                << b.first[i];
        EXPECT_EQ(a.second, b.second) << "final state";
    }
}

}  // namespace
}  // namespace kelvo
