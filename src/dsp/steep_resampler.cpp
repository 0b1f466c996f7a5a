// Steep 2x resamplers: dot products over twice-stored rings.
#include "dsp/steep_resampler.h"

#include "dsp/steep_kernel.h"

#include <emmintrin.h>

#include <algorithm>
#include <iterator>

namespace kelvo {

namespace {

// The baseline: two four-lane partial sums over alternate groups.
struct Sse2 {
    static constexpr int WIDTH = 4;

    // Dot product of `groups` × 4 aligned taps with unaligned ring data.
    static float dot(const float* taps, const float* x, int groups) noexcept {
        __m128 a = _mm_setzero_ps();
        __m128 b = _mm_setzero_ps();
        int g = 0;
        for (; g + 1 < groups; g += 2) {
            a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(taps + 4 * g), _mm_loadu_ps(x + 4 * g)));
            b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(taps + 4 * g + 4), _mm_loadu_ps(x + 4 * g + 4)));
        }
        if (g < groups) a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(taps + 4 * g), _mm_loadu_ps(x + 4 * g)));
        const __m128 s = _mm_add_ps(a, b);
        const __m128 sums = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(sums, _mm_shuffle_ps(sums, sums, 0x55)));
    }
};

}  // namespace

SteepDecimatorF32::SteepDecimatorF32(SimdLevel level) noexcept : simd_(supported_simd_level(level)) {}

float SteepDecimatorF32::process(float x0, float x1) noexcept {
    const float in[2] = {x0, x1};
    float out;
    process_block(in, &out, 1);
    return out;
}

void SteepDecimatorF32::process_block(const float* in, float* out, int n) noexcept {
    if (simd_ == SimdLevel::Avx2) return steep_decimate_block_avx2(ring_, write_index_, in, out, n);
    steep::decimate_block<Sse2>(ring_, write_index_, in, out, n);
}

void SteepDecimatorF32::clear() noexcept {
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    write_index_ = 0;
}

SteepInterpolatorF32::SteepInterpolatorF32(SimdLevel level) noexcept : simd_(supported_simd_level(level)) {}

SteepInterpolatorF32::Pair SteepInterpolatorF32::process(float x) noexcept {
    const int i = write_index_ == 0 ? RING - 1 : write_index_ - 1;
    ring_[i] = x;
    ring_[i + RING] = x;
    write_index_ = i;
    if (simd_ == SimdLevel::Avx2) return steep_interpolate_avx2(ring_ + i);
    return steep::interpolate<Sse2>(ring_ + i);
}

void SteepInterpolatorF32::clear() noexcept {
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    write_index_ = 0;
}

}  // namespace kelvo
