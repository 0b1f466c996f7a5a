#include "voice/oversampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

#include "dsp/denormals.h"
#include "dsp/random.h"
#include "spectrum.h"

namespace kelvo {
namespace {

constexpr double OUT_RATE = 48000.0;
constexpr std::size_t FFT_SIZE = 16384;
constexpr std::size_t SETTLE = 512;  // output samples before the filters' histories are full

// A band-limited sawtooth at the oversampled rate: every harmonic up to that rate's Nyquist, so the
// decimator must remove all of them above the output band. Full scale, peak about 1.
std::vector<float> saw(double f0, double rate, std::size_t n) {
    const int harmonics = static_cast<int>(0.5 * rate / f0);
    std::vector<double> acc(n, 0.0);
    for (int k = 1; k <= harmonics; ++k) {
        const double w = 2.0 * std::numbers::pi * f0 * k / rate;
        const double a = 2.0 / (std::numbers::pi * k);
        // Rotating phasor: one complex multiply per sample instead of a sine call.
        const std::complex<double> step(std::cos(w), std::sin(w));
        std::complex<double> z(1.0, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            acc[i] += a * z.imag();
            z *= step;
        }
    }
    return {acc.begin(), acc.end()};
}

std::vector<float> decimated(const std::vector<float>& in, int factor) {
    Oversampler os;
    std::vector<float> out(in.size() / static_cast<std::size_t>(factor));
    // Control-block sized calls, as the output stage makes them.
    for (std::size_t at = 0; at < out.size(); at += 32) {
        const std::size_t n = std::min<std::size_t>(32, out.size() - at);
        os.decimate({in.data() + at * static_cast<std::size_t>(factor), n * static_cast<std::size_t>(factor)},
                    {out.data() + at, n}, factor);
    }
    return {out.begin() + SETTLE, out.begin() + SETTLE + FFT_SIZE};
}

// Strongest spectral line away from every harmonic of f0, in dB relative to the fundamental.
double worst_non_harmonic_db(const std::vector<float>& y, double f0) {
    const auto p = test::power_spectrum_bh(y);
    const double bin_hz = OUT_RATE / static_cast<double>(FFT_SIZE);
    const auto fundamental_bin = static_cast<std::size_t>(std::lround(f0 / bin_hz));
    double fundamental = 0.0;
    for (std::size_t b = fundamental_bin - 4; b <= fundamental_bin + 4; ++b) fundamental = std::max(fundamental, p[b]);
    double worst = 0.0;
    for (std::size_t b = 1; b < p.size(); ++b) {
        const double f = static_cast<double>(b) * bin_hz;
        const double harmonic = std::round(f / f0) * f0;
        if (std::fabs(f - harmonic) <= 5.0 * bin_hz) continue;  // the harmonic's own main lobe
        worst = std::max(worst, p[b]);
    }
    return test::db(worst / fundamental);
}

TEST(Oversampler, SawImagesStayFarBelowTheFundamentalAtEveryFactor) {
    // Key 96 and a pitch whose harmonics fold onto no harmonic of their own.
    for (double f0 : {2093.0, 3123.7}) {
        for (int factor : {2, 4, 8}) {
            SCOPED_TRACE(::testing::Message() << f0 << " Hz, factor " << factor);
            const auto in = saw(f0, OUT_RATE * factor, (FFT_SIZE + SETTLE) * static_cast<std::size_t>(factor));
            // The half-band stages stop 47 dB and the steep filter 86 dB; together nothing that folds
            // back comes within 80 dB of the fundamental (measured −85 to −88 dB at factors 4 and 8, below −90 dB
            // at 2). Out-of-order stages measured −30 to −33 dB here.
            EXPECT_LT(worst_non_harmonic_db(decimated(in, factor), f0), -80.0);
        }
    }
}

double sine_gain_db(double hz, int factor) {
    const double rate = OUT_RATE * factor;
    std::vector<float> in((FFT_SIZE + SETTLE) * static_cast<std::size_t>(factor));
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    const auto y = decimated(in, factor);
    double peak = 0.0;
    for (float v : y) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    return 20.0 * std::log10(peak / 0.5);
}

TEST(Oversampler, PassbandIsTheSameAtEveryFactor) {
    // The half-band stages are flat to a fifth of their input rate, far above the output band, so
    // factors 4 and 8 must match factor 2 (the steep filter alone) through the audible band.
    for (double hz : {1000.0, 5000.0, 9000.0, 12500.0, 16000.0, 18000.0}) {
        SCOPED_TRACE(hz);
        const double two = sine_gain_db(hz, 2);
        EXPECT_NEAR(two, 0.0, 0.8) << "the steep filter is nearly flat to 0.19 of its input rate";
        EXPECT_NEAR(sine_gain_db(hz, 4), two, 0.05);
        EXPECT_NEAR(sine_gain_db(hz, 8), two, 0.05);
    }
}

// The cascade one sample at a time, each stage's outputs in time order: what the block kernels must equal.
struct ReferenceCascade {
    HalfbandFir first, second;
    SteepDecimatorF32 steep{SimdLevel::Sse2};

    float step(const float* x, int factor) {
        if (factor == 2) return steep.process(x[0], x[1]);
        if (factor == 4) {
            const float a = first.process(x[0], x[1]);
            const float b = first.process(x[2], x[3]);
            return steep.process(a, b);
        }
        float y[4];
        for (int i = 0; i < 4; ++i) y[i] = first.process(x[2 * i], x[2 * i + 1]);
        const float e = second.process(y[0], y[1]);
        const float f = second.process(y[2], y[3]);
        return steep.process(e, f);
    }
};

// Full-band noise whose level steps through normal, denormal-range, zero, huge and non-finite segments, in
// blocks of 1...200 output samples (longer than one internal chunk), with a clear after the worst. One
// channel runs alone, two more as a pair (the output stage's way), each on its own signal.
TEST(Oversampler, EveryBuildGivesTheBitsOfTheSampleBySampleCascade) {
    constexpr float LEVELS[] = {1.0f, 3e-39f, 2e-45f, 0.0f, 1e-30f, 8.0f, 1e30f, 3e38f, 1.0f};
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (supported_simd_level(level) != level) continue;  // covered by the SSE2 rows
        for (int factor : {2, 4, 8}) {
            for (bool flush : {false, true}) {
                SCOPED_TRACE(testing::Message() << simd_level_name(level) << " factor " << factor << " flush "
                                                << flush);
                std::optional<DenormalGuard> guard;
                if (flush) guard.emplace();
                Oversampler alone(level), left(level), right(level);
                ReferenceCascade ref[3];
                std::uint64_t rng = 0x9e3779b97f4a7c15ULL + std::uint64_t(factor);
                std::vector<float> in[3], out[3];
                const auto f = static_cast<std::size_t>(factor);
                for (float scale : LEVELS) {
                    for (int block = 0; block < 12; ++block) {
                        const std::size_t n = 1 + std::size_t((rng = xorshift64(rng)) % 200);
                        for (int c = 0; c < 3; ++c) {
                            in[c].resize(n * f);
                            for (float& v : in[c]) v = scale * xorshift64_bipolar(rng = xorshift64(rng));
                            out[c].resize(n);
                        }
                        if (scale == 3e38f) {
                            // Sparse infs and NaNs, so that every filter tap and ring position meets one.
                            const float bad[] = {INFINITY, -INFINITY, NAN};
                            for (auto& v : in)
                                for (float& x : v)
                                    if ((rng = xorshift64(rng)) % 300 == 0) x = bad[(rng >> 20) % 3];
                        }
                        alone.decimate(in[0], out[0], factor);
                        Oversampler::decimate_pair(left, in[1], out[1], right, in[2], out[2], factor);
                        for (int c = 0; c < 3; ++c) {
                            for (std::size_t k = 0; k < n; ++k) {
                                const float want = ref[c].step(in[c].data() + k * f, factor);
                                // Any NaN matches any NaN: which NaN an add passes on is the compiler's choice.
                                ASSERT_TRUE(std::memcmp(&want, &out[c][k], sizeof(float)) == 0 ||
                                            (std::isnan(want) && std::isnan(out[c][k])))
                                    << "channel " << c << " level " << scale << " block " << block << " sample " << k
                                    << ": " << out[c][k] << " vs " << want;
                            }
                        }
                    }
                    if (scale == 3e38f) {
                        for (Oversampler* os : {&alone, &left, &right}) os->clear();
                        for (ReferenceCascade& r : ref) r = ReferenceCascade{};
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace kelvo
