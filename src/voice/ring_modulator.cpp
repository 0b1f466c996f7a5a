#include "voice/ring_modulator.h"

#include "dsp/f4.h"
#include "voice/saturator.h"

#include <cmath>
#include <limits>

namespace kelvo {
namespace {

constexpr float DIODE_SCALE = 1.12201846f;
constexpr float RING2_GAIN = 0.47f;

// P(a) = 0.0061 - 0.3828a + 0.9589a^2 - 0.3043a^3 + 0.0451a^4 - 0.0025a^5: the diode's conduction curve.
F4 diode4(F4 v) noexcept {
    const F4 a = abs4(v) * splat4(DIODE_SCALE);
    const F4 p = splat4(0.0061f) +
                 a * (splat4(-0.3828f) + a * (splat4(0.9589f) + a * (splat4(-0.3043f) + a * (splat4(0.0451f) - splat4(0.0025f) * a))));
    const F4 d = saturate4(p) * splat4(1.0f / DIODE_SCALE);
    // P(0) is 0.0061, not 0: pin D(0) to 0 so a silent input stays silent.
    const F4 zero = {_mm_cmpeq_ps(v.v, _mm_setzero_ps())};
    return select4(zero, splat4(0.0f), d);
}

// ln(2 cosh v), an antiderivative of tanh that cannot overflow.
float log_cosh2(float v) noexcept {
    const float a = std::fabs(v);
    return a + std::log1p(std::exp(-2.0f * a));
}

// Divided difference of the series of ln cosh: q = h1/2 - h3/12 + h5/45 - 17 h7/2520 + 62 h9/28350 with
// h_k = sum of x^i xp^(k-i). Exact algebra, no cancellation, for small inputs.
float series_quotient(float x, float xp) noexcept {
    float h[10];
    h[0] = 1.0f;
    float xp_pow = 1.0f;
    for (int k = 1; k < 10; ++k) {
        xp_pow *= xp;
        h[k] = x * h[k - 1] + xp_pow;
    }
    return 0.5f * h[1] - h[3] / 12.0f + h[5] / 45.0f - 17.0f * h[7] / 2520.0f + 62.0f * h[9] / 28350.0f;
}

}  // namespace

float diode(float v) noexcept {
    alignas(16) float x[4] = {v, v, v, v};
    store4(x, diode4(load4(x)));
    return x[0];
}

void ring1(const float* carrier, const float* modulator, float* out) noexcept {
    for (int g = 0; g < RING_LANES; g += 4) {
        const F4 c = loadu4(carrier + g);
        const F4 half = loadu4(modulator + g) * splat4(0.5f);
        storeu4(out + g, diode4(c + half) - diode4(c - half));
    }
}

void Ring2Cache::reset() noexcept {
    for (int l = 0; l < RING_LANES; ++l) {
        antiderivative[l] = 0.0f;
        previous[l] = std::numeric_limits<float>::quiet_NaN();
    }
    valid = 0;
}

// Per-lane branches with scalar tanh / exp / log1p: the three paths differ per lane and each needs a
// transcendental that has no cheap four-wide form.
void ring2_antiderivative(Ring2Cache& cache, const float* carrier, const float* modulator, float* out) noexcept {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (!cache.valid) {
        for (int l = 0; l < RING_LANES; ++l) {
            cache.antiderivative[l] = nan;
            cache.previous[l] = 8.0f * modulator[l];
        }
        cache.valid = 1;
    }
    for (int l = 0; l < RING_LANES; ++l) {
        const float x = 8.0f * modulator[l];
        const float xp = cache.previous[l];
        float q;
        if (std::fabs(x) < 0.5f && std::fabs(xp) < 0.5f) {
            q = series_quotient(x, xp);
            cache.antiderivative[l] = nan;
        } else if (std::fabs(x - xp) < 0.001f) {
            q = std::tanh(0.5f * (x + xp));
            cache.antiderivative[l] = nan;
        } else {
            const float fx = log_cosh2(x);
            const float cached = cache.antiderivative[l];
            const float fxp = std::isnan(cached) ? log_cosh2(xp) : cached;
            q = (fx - fxp) / (x - xp);
            cache.antiderivative[l] = fx;
        }
        cache.previous[l] = x;
        out[l] = RING2_GAIN * carrier[l] * q;
    }
}

void ring2_inline(const float* carrier, const float* modulator_corrected, const float* modulator_naive,
                  float* out) noexcept {
    for (int g = 0; g < RING_LANES; g += 4) {
        const F4 naive = loadu4(modulator_naive + g);
        const F4 q = saturate4(splat4(8.0f) * naive) +
                     splat4(SATURATOR_CEILING) * (loadu4(modulator_corrected + g) - naive);
        storeu4(out + g, splat4(RING2_GAIN) * loadu4(carrier + g) * q);
    }
}

}  // namespace kelvo
