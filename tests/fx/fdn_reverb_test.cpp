/*
 * Tests FdnReverb against a scalar model, and against expectations for decay, settings clamps,
 * first-reflection timing and damping. ScalarFdn rebuilds one network step by step: eight
 * modulated delay lines read with linear interpolation, one-pole damping, an orthogonal mix scaled
 * by the loop gain, and a write-back of the inputs. Both SIMD kernels must match it bit for bit.
 * fresh resets before setting parameters, and tail_energy feeds a fixed noise burst, then measures
 * the silence after it in quarter-second windows.
 */
#include "fx/fdn_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace kelvo {
namespace {

constexpr float SR = 48000.0f;

ReverbParams room(float size, float decay, float damp, float mix) {
    ReverbParams p;
    p.size = size;
    p.decay_s = decay;
    p.damp = damp;
    p.mix = mix;
    p.enabled = true;
    return p;
}

// reset comes before set_params; the SIMD level defaults to the one preferred_simd_level reports.
FdnReverb fresh(const ReverbParams& p, SimdLevel level = preferred_simd_level()) {
    FdnReverb r(SR, level);
    r.reset();
    r.set_params(p);
    return r;
}

// Energy per 0.25 s window of the tail after a noise burst.
std::vector<double> tail_energy(FdnReverb& r, int windows) {
    // A fixed seed gives every reverb the same 0.1 s burst, so two tails can be compared exactly.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 4800; ++i) r.process(dist(rng), dist(rng));
    std::vector<double> e;
    for (int w = 0; w < windows; ++w) {
        double sum = 0.0;
        // 12000 samples is 0.25 s at SR; each window sums the energy of both channels.
        for (int i = 0; i < 12000; ++i) {
            const Stereo y = r.process(0.0f, 0.0f);
            sum += static_cast<double>(y.left) * y.left + static_cast<double>(y.right) * y.right;
        }
        e.push_back(sum);
    }
    return e;
}

// Scalar reference of the network step, written straight from the line-by-line description, for the
// vectorised kernel: wet outputs only (mix 1), fixed settings after a reset.
struct ScalarFdn {
    // Line lengths are in seconds; the longest, 0.0793 s, sizes the memory.
    static constexpr float LENGTHS_S[8] = {0.0297f, 0.0371f, 0.0411f, 0.0437f, 0.0533f, 0.0597f, 0.0671f, 0.0793f};
    float sr, base[8], phase[8], damp_state[8] = {}, a, g, size_scale, size_coefficient;
    std::vector<std::array<float, 8>> memory;
    std::uint64_t mask, w = 0;
    float longest;

    ScalarFdn(float sample_rate, float size, float decay, float damp) : sr(sample_rate) {
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
            base[k] = sr * LENGTHS_S[k];
            sum += base[k];
            phase[k] = static_cast<float>(k) / 8.0f;
        }
        std::size_t frames = 1;
        while (frames < static_cast<std::size_t>(std::ceil(0.0793f * sr * 2.0f + 6.0f))) frames *= 2;
        memory.assign(frames, {});
        mask = frames - 1;
        longest = static_cast<float>(frames - 2);
        // A size from 0 to 1 scales every line by 0.2 to 2.0.
        size_scale = size * 1.8f + 0.2f;
        size_coefficient = 1.0f - std::exp(-1.0f / (0.5f * sr));
        // g makes one pass through the mean line length lose its share of 60 dB over decay
        // seconds. The mean is 0.051375 s, so at size 1 (×2) and a 3 s decay, g = 10^(−0.10275) ≈
        // 0.789, capped at 0.999.
        g = std::min(std::pow(10.0f, -3.0f * (sum / 8.0f) * size_scale / (decay * sr)), 0.999f);
        // damp 0 puts the cutoff at 20 kHz and damp 1 at 500 Hz; 0.3 gives about 6.6 kHz, which is
        // turned into the one-pole coefficient a.
        const float cutoff_hz = 20000.0f * std::pow(0.025f, damp);
        a = std::exp(-2.0f * std::numbers::pi_v<float> * cutoff_hz / sr);
    }

    Stereo step(float l, float r) {
        float f[8];
        for (int k = 0; k < 8; ++k) {
            // q runs over [−0.5, 0.5), and the parabola 16q(|q| − 0.5) spans −1 to 1 (q = −0.25
            // gives 1). The next line refines it toward a sine, and the line length then swings ±2
            // samples around its scaled base.
            const float q = phase[k] - 0.5f;
            float s = 16.0f * q * (std::abs(q) - 0.5f);
            s += 0.225f * s * (std::abs(s) - 1.0f);
            const float length = std::clamp(base[k] * size_scale + 2.0f * s, 1.0f, longest);
            // i is the whole part of the delay, and frac blends toward the sample one older; both
            // are read relative to the frame last written.
            const auto i = static_cast<std::uint64_t>(length);
            const float frac = length - static_cast<float>(i);
            const float A = memory[(w - i) & mask][static_cast<std::size_t>(k)];
            const float B = memory[(w - i - 1) & mask][static_cast<std::size_t>(k)];
            const float o = A + (B - A) * frac;
            // The phase steps by 0.5/sr, which gives a 0.5 Hz modulation.
            phase[k] += 0.5f / sr;
            if (phase[k] >= 1.0f) phase[k] -= 1.0f;
            damp_state[k] = (1.0f - a) * o + a * damp_state[k];
            f[k] = damp_state[k];
        }
        const Stereo wet{0.5f * (f[0] + f[1] + f[2] + f[3]), 0.5f * (f[4] + f[5] + f[6] + f[7])};
        float v[8];
        for (int row = 0; row < 8; ++row) {
            // Sylvester order: sign (-1)^popcount(row & col). Summed in butterfly order to stay bit-exact.
            float stage[8];
            std::copy(f, f + 8, stage);
            // The butterfly stages produce the Sylvester-order Hadamard transform of f. Each row
            // keeps only its own element, scaled by g/√8 (0.35355339), so the mix is an orthogonal
            // matrix times the loop gain.
            for (int h = 1; h < 8; h *= 2)
                for (int i = 0; i < 8; i += 2 * h)
                    for (int j = i; j < i + h; ++j) {
                        const float x = stage[j], y = stage[j + h];
                        stage[j] = x + y;
                        stage[j + h] = x - y;
                    }
            v[row] = stage[row] * (g * 0.35355339f);
        }
        // The write index advances before the write, so memory[w] is always the newest frame, and
        // the reads above never see the frame being written this step.
        w = (w + 1) & mask;
        memory[w] = {v[0] + l, v[1] - l, v[2] + l, v[3] + l, v[4] - r, v[5] + r, v[6] - r, v[7] - r};
        return wet;
    }
};

// Both instruction sets' kernels against the reference.
TEST(FdnReverb, VectorKernelMatchesTheScalarReference) {
    for (const SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        // The trace names the level that supported_simd_level reports for the requested one.
        SCOPED_TRACE(simd_level_name(supported_simd_level(level)));
        for (float size : {0.0f, 0.37f, 1.0f}) {
            SCOPED_TRACE(size);
            FdnReverb r = fresh(room(size, 3.0f, 0.3f, 1.0f), level);
            ScalarFdn ref(SR, size, 3.0f, 0.3f);
            std::mt19937 rng(5);
            std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
            for (int i = 0; i < 30000; ++i) {
                // Left noise runs for 10000 samples and right noise for only 5000; then both fall
                // silent, so 20000 tail samples are compared exactly.
                const float l = i < 10000 ? dist(rng) : 0.0f, rr = i < 5000 ? dist(rng) : 0.0f;
                const Stereo a = r.process(l, rr);
                const Stereo b = ref.step(l, rr);
                ASSERT_EQ(a.left, b.left) << i;
                ASSERT_EQ(a.right, b.right) << i;
            }
        }
    }
}

TEST(FdnReverb, LongUndampedTailDecaysWithoutGrowth) {
    // With damping at 0, only the loop gain removes energy, so the 10 s decay is tested on its
    // own.
    FdnReverb r = fresh(room(1.0f, 10.0f, 0.0f, 1.0f));
    EXPECT_LT(r.loop_gain(), 1.0f);
    // The windows are 0.25 s each, so a comparison four windows back spans one second.
    const auto e = tail_energy(r, 40);
    // 60 dB per 10 s is 1.5 dB per window; allow the modulation a little wobble, never growth overall.
    for (std::size_t w = 4; w < e.size(); ++w) ASSERT_LT(e[w], e[w - 4]) << w;
    // Windows 3 to 39 are 36 windows, or 9 s, of 10·log10 energy ratio.
    const double db_per_second = 10.0 * std::log10(e.back() / e[3]) / (0.25 * 36.0);
    EXPECT_NEAR(db_per_second, -6.0, 1.5) << "about 60 dB in 10 s";
}

TEST(FdnReverb, DecayBelowATenthActsAsATenth) {
    // A 0.01 s decay is clamped to 0.1 s, so both reverbs must give an identical gain and, with
    // the same burst, identical tail energies.
    FdnReverb a = fresh(room(0.5f, 0.01f, 0.4f, 1.0f)), b = fresh(room(0.5f, 0.1f, 0.4f, 1.0f));
    EXPECT_EQ(a.loop_gain(), b.loop_gain());
    EXPECT_EQ(tail_energy(a, 4), tail_energy(b, 4));
}

TEST(FdnReverb, FirstReflectionFollowsTheSizeAndMixOneIsWetOnly) {
    struct Case {
        float size;
        int first;  // shortest line 0.0297 s × (0.2 + 1.8 × size), ±2 samples of modulation
    };
    // The expected delays follow from 1425.6 × 0.2 = 285, × 1.1 = 1568 and × 2.0 = 2851 samples.
    for (const Case& c : {Case{0.0f, 285}, Case{0.5f, 1568}, Case{1.0f, 2851}}) {
        SCOPED_TRACE(c.size);
        FdnReverb r = fresh(room(c.size, 2.0f, 0.0f, 1.0f));
        int first = -1;
        for (int i = 0; i < 4000 && first < 0; ++i) {
            const Stereo y = r.process(i == 0 ? 1.0f : 0.0f, 0.0f);
            if (std::abs(y.left) > 1e-6f) first = i;
            ASSERT_EQ(y.right, 0.0f) << "left input only reaches lines 0-3";
        }
        EXPECT_NEAR(first, c.first, 3);
    }
}

TEST(FdnReverb, DampingDarkensTheTail) {
    // Damping 1 puts the cutoff at 500 Hz, against 20 kHz for damping 0.
    FdnReverb bright = fresh(room(0.5f, 3.0f, 0.0f, 1.0f)), dark = fresh(room(0.5f, 3.0f, 1.0f, 1.0f));
    // Sample-to-sample differences measure high-frequency content.
    auto hf_ratio = [](FdnReverb& r) {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        double diff = 0.0, level = 0.0;
        float prev = 0.0f;
        for (int i = 0; i < 48000; ++i) {
            const float y = r.process(i < 4800 ? dist(rng) : 0.0f, 0.0f).left;
            // Measurement starts 0.1 s after the 0.1 s burst ends, so only the tail counts.
            if (i > 9600) {
                diff += static_cast<double>(y - prev) * (y - prev);
                level += static_cast<double>(y) * y;
            }
            prev = y;
        }
        return diff / level;
    };
    // The dark tail's ratio must be less than a tenth of the bright one's.
    EXPECT_LT(hf_ratio(dark), 0.1 * hf_ratio(bright));
}

}  // namespace
}  // namespace kelvo
