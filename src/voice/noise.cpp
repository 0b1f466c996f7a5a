#include "voice/noise.h"

#include "voice/noise_kernel.h"

#include "base/check.h"
#include "dsp/random.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <numbers>

namespace kelvo {
namespace {

constexpr NoiseRate::PinkSection PINK_REFERENCE[3] = {
    {0.99765f, 0.0990460f}, {0.96300f, 0.2965164f}, {0.57000f, 1.0526913f}};

NoiseRate::Biquad butterworth_section(double k, double q) noexcept {
    const double l = k / q;
    const double m = 1.0 / (1.0 + l + k * k);
    const double b0 = k * k * m;
    return {static_cast<float>(b0), static_cast<float>(2.0 * b0), static_cast<float>(b0),
            static_cast<float>(2.0 * (k * k - 1.0) * m), static_cast<float>((1.0 - l + k * k) * m)};
}

// Moves a one-pole section designed at factor 2 to rate factor f, keeping its DC gain and its normalised
// magnitude at the frequency that is pi/4 at factor 2. Solves the quadratic for the pole; the two roots
// multiply to 1 and the stable one is the smaller.
NoiseRate::PinkSection refit(NoiseRate::PinkSection ref, double f) noexcept {
    const double p = static_cast<double>(ref.pole);
    const double g = static_cast<double>(ref.gain);
    const double c = std::cos(std::numbers::pi / 4.0 / f);
    const double w = (1.0 + p * p - 2.0 * p * std::cos(std::numbers::pi / 4.0)) / ((1.0 - p) * (1.0 - p));
    const double h = 2.0 * (w - c);
    double x = (std::sqrt(h * h - 4.0 * (1.0 - w) * (1.0 - w)) - h) / (2.0 * (1.0 - w));
    if (!std::isnan(x) && 1.0 / x < x) x = 1.0 / x;
    // No real root means the target magnitude is unreachable; the reference section is the safe answer.
    if (std::isnan(x)) return ref;
    return {static_cast<float>(x), static_cast<float>((1.0 - x) * g / (1.0 - p))};
}

}  // namespace

NoiseRate NoiseRate::at(std::uint64_t n) noexcept {
    KELVO_CHECK(n >= 1, "noise rate needs an oversampling factor of at least 1");
    NoiseRate r;
    r.factor = n;
    const double f = static_cast<double>(n) / 2.0;
    r.gain = static_cast<float>(std::sqrt(f));
    if (n >= 3) {
        r.lowpass_on = 1;
        const double k = std::tan(std::numbers::pi * 0.95 / static_cast<double>(n));
        r.biquad1 = butterworth_section(k, 0.5411961);
        r.biquad2 = butterworth_section(k, 1.306563);
    }
    for (int i = 0; i < 3; ++i) r.pink[i] = n == 2 ? PINK_REFERENCE[i] : refit(PINK_REFERENCE[i], f);
    return r;
}

void NoiseLanes::clear_lowpass() noexcept {
    for (auto& section : lowpass)
        for (auto& z : section)
            for (float& v : z) v = 0.0f;
}

namespace {

static_assert(offsetof(NoiseLanes, state) % 16 == 0, "generator states load as aligned pairs");

// The baseline: two groups of four lanes, two generators per register (SSE2 has 64-bit shifts and xor).
struct Sse2 {
    using V = __m128;
    static constexpr int WIDTH = 4;
    static V splat(float x) noexcept { return _mm_set1_ps(x); }
    static V load(const float* p) noexcept { return _mm_load_ps(p); }
    static void store(float* p, V a) noexcept { _mm_store_ps(p, a); }
    static void storeu(float* p, V a) noexcept { _mm_storeu_ps(p, a); }

    static __m128i xorshift64(__m128i x) noexcept {
        x = _mm_xor_si128(x, _mm_slli_epi64(x, 13));
        x = _mm_xor_si128(x, _mm_srli_epi64(x, 7));
        return _mm_xor_si128(x, _mm_slli_epi64(x, 17));
    }

    // Low 64 bits of a 64 x 64-bit product from three 32 x 32 -> 64 multiplies (SSE2 has no 64-bit multiply).
    static __m128i mul64(__m128i a, std::uint64_t k) noexcept {
        const __m128i k_lo = _mm_set1_epi64x(static_cast<long long>(k & 0xFFFFFFFFu));
        const __m128i k_hi = _mm_set1_epi64x(static_cast<long long>(k >> 32));
        const __m128i low = _mm_mul_epu32(a, k_lo);
        const __m128i cross = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), k_lo), _mm_mul_epu32(a, k_hi));
        return _mm_add_epi64(low, _mm_slli_epi64(cross, 32));
    }

    // Sum of the four signed 16-bit fields of each 64-bit lane, left in its low 32 bits.
    static __m128i field_sums(__m128i v) noexcept {
        const __m128i pairs = _mm_madd_epi16(v, _mm_set1_epi16(1));
        return _mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32));
    }

    static V white(std::uint64_t* state) noexcept {
        auto* p = reinterpret_cast<__m128i*>(state);  // intrinsic load/store type; the array is 16-byte aligned
        const __m128i a = xorshift64(_mm_load_si128(p));
        const __m128i b = xorshift64(_mm_load_si128(p + 1));
        _mm_store_si128(p, a);
        _mm_store_si128(p + 1, b);
        const __m128 sa = _mm_castsi128_ps(field_sums(mul64(a, XORSHIFT_STAR_MULTIPLIER)));
        const __m128 sb = _mm_castsi128_ps(field_sums(mul64(b, XORSHIFT_STAR_MULTIPLIER)));
        const __m128i sums = _mm_castps_si128(_mm_shuffle_ps(sa, sb, _MM_SHUFFLE(2, 0, 2, 0)));
        return _mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_set1_ps(1.0f / 65536.0f));
    }
};

}  // namespace

NoiseLanes::NoiseLanes(SimdLevel level) noexcept : simd(supported_simd_level(level)) {}

void process_noise(NoiseLanes& lanes, const NoiseRate& rate, NoiseColour colour, float* out) noexcept {
    if (lanes.simd == SimdLevel::Avx2) return noise_process_avx2(lanes, rate, colour, out);
    noise::process<Sse2>(lanes, rate, colour, out);
}

}  // namespace kelvo
