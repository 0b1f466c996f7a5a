// The steep resamplers' dot product with both four-lane partial sums in one 256-bit register. Built with
// -mavx2 -ffp-contract=off; the kernels are templates on the local Avx2 type (see steep_kernel.h).
#include "dsp/steep_kernel.h"

#include <immintrin.h>

namespace kelvo {
namespace {

struct Avx2 {
    static constexpr int WIDTH = 8;

    // Lanes 0-3 are the baseline's first partial sum (even groups), lanes 4-7 its second (odd groups).
    static float dot(const float* taps, const float* x, int groups) noexcept {
        __m256 ab = _mm256_setzero_ps();
        int g = 0;
        for (; g + 1 < groups; g += 2)
            ab = _mm256_add_ps(ab, _mm256_mul_ps(_mm256_loadu_ps(taps + 4 * g), _mm256_loadu_ps(x + 4 * g)));
        __m128 a = _mm256_castps256_ps128(ab);
        const __m128 b = _mm256_extractf128_ps(ab, 1);
        if (g < groups) a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(taps + 4 * g), _mm_loadu_ps(x + 4 * g)));
        return reduce(a, b);
    }

    static void dot2(const float* taps, const float* x, const float* y, int groups, float* out) noexcept {
        __m256 ab = _mm256_setzero_ps(), cd = _mm256_setzero_ps();
        for (int g = 0; g + 1 < groups; g += 2) {
            const __m256 t = _mm256_loadu_ps(taps + 4 * g);
            ab = _mm256_add_ps(ab, _mm256_mul_ps(t, _mm256_loadu_ps(x + 4 * g)));
            cd = _mm256_add_ps(cd, _mm256_mul_ps(t, _mm256_loadu_ps(y + 4 * g)));
        }
        out[0] = reduce(_mm256_castps256_ps128(ab), _mm256_extractf128_ps(ab, 1));
        out[1] = reduce(_mm256_castps256_ps128(cd), _mm256_extractf128_ps(cd, 1));
    }

    static float reduce(__m128 a, __m128 b) noexcept {
        const __m128 s = _mm_add_ps(a, b);
        const __m128 sums = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(sums, _mm_shuffle_ps(sums, sums, 0x55)));
    }
};

}  // namespace

void steep_decimate_block_avx2(float* ring, int& write_index, const float* in, float* out, int n) noexcept {
    steep::decimate_block<Avx2>(ring, write_index, in, out, n);
}

void steep_decimate_pair_avx2(float* ring_a, int& write_a, const float* in_a, float* out_a, float* ring_b,
                              int& write_b, const float* in_b, float* out_b, int n) noexcept {
    steep::decimate_pair<Avx2>(ring_a, write_a, in_a, out_a, ring_b, write_b, in_b, out_b, n);
}

SteepInterpolatorF32::Pair steep_interpolate_avx2(const float* ring) noexcept {
    return steep::interpolate<Avx2>(ring);
}

}  // namespace kelvo
