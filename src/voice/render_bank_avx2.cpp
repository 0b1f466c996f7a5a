// The render bank's loops around the filter with eight lanes (mixer) or eight frames (output) per step. Built
// with -mavx2 -ffp-contract=off; see render_bank_kernel.h.
#include "voice/render_bank_kernel.h"

#include <immintrin.h>

namespace kelvo {
namespace {

struct Avx2 {
    using V = __m256;
    static constexpr int WIDTH = 8;
    static constexpr int FRAMES = 8;
    static V load(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
    static V splat(float x) noexcept { return _mm256_set1_ps(x); }

    // y_l g_l for all eight lanes, then lanes 0-3 plus lanes 4-7: the baseline's p_l.
    static __m256 products(const float* y, const float* g) noexcept {
        return _mm256_mul_ps(_mm256_loadu_ps(y), _mm256_loadu_ps(g));
    }
    static float sum1(const float* y, const float* g) noexcept {
        const __m256 prod = products(y, g);
        const __m128 p = _mm_add_ps(_mm256_castps256_ps128(prod), _mm256_extractf128_ps(prod, 1));
        const __m128 shuf = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 sums = _mm_add_ps(p, shuf);
        return _mm_cvtss_f32(_mm_add_ss(sums, _mm_movehl_ps(shuf, sums)));
    }
    // Frames j and j + 4 share a register, one per 128-bit half, so one in-half transpose sums eight frames.
    static void add_sums(const float* y, const float* const* g, float* out) noexcept {
        __m256 q[4];
        for (int k = 0; k < 4; ++k) {
            const __m256 a = products(y + 8 * k, g[k]);
            const __m256 b = products(y + 8 * (k + 4), g[k + 4]);
            q[k] = _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
        }
        const __m256 t0 = _mm256_unpacklo_ps(q[0], q[1]), t1 = _mm256_unpackhi_ps(q[0], q[1]);
        const __m256 t2 = _mm256_unpacklo_ps(q[2], q[3]), t3 = _mm256_unpackhi_ps(q[2], q[3]);
        const __m256 r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 sums = _mm256_add_ps(_mm256_add_ps(r0, r1), _mm256_add_ps(r2, r3));
        _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), sums));
    }
};

}  // namespace

void bank_mix_avx2(const BankMix& m, int frames, float* out) noexcept { bank::mix<Avx2>(m, frames, out); }

void bank_output_avx2(const float* mix, const float (*gain_left)[8], const float (*gain_right)[8], int count,
                      int factor, bool constant, float* left, float* right) noexcept {
    bank::output<Avx2>(mix, gain_left, gain_right, count, factor, constant, left, right);
}

}  // namespace kelvo
