// The reverb network with its eight lines in one 256-bit register. Built with -mavx2 -ffp-contract=off
// and nothing else from the project that could be emitted here as a shared inline function: see
// fdn_kernel.h.
#include "fx/fdn_kernel.h"

#include <immintrin.h>

#include <climits>

namespace kelvo {
namespace {

struct Avx2 {
    using V = __m256;
    static constexpr int WIDTH = 8;
    static V loadu(const float* p) noexcept { return _mm256_loadu_ps(p); }
    static void storeu(float* p, V a) noexcept { _mm256_storeu_ps(p, a); }
    static V splat(float x) noexcept { return _mm256_set1_ps(x); }
    static V min(V a, V b) noexcept { return _mm256_min_ps(a, b); }
    static V max(V a, V b) noexcept { return _mm256_max_ps(a, b); }
    static V abs(V a) noexcept { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static V wrap(V x, V one) noexcept { return _mm256_blendv_ps(x - one, x, _mm256_cmp_ps(x, one, _CMP_LT_OQ)); }
    static void split(V x, std::int32_t* whole, float* frac) noexcept {
        const __m256i i = _mm256_cvttps_epi32(x);
        _mm256_store_si256(reinterpret_cast<__m256i*>(whole), i);
        _mm256_store_ps(frac, x - _mm256_cvtepi32_ps(i));
    }
    // Two gathers of eight. The reverb keeps this path to memories whose offsets fit 32 bits, where the
    // masked 32-bit difference equals the masked 64-bit one.
    static void read(const float* memory, std::uint64_t w, std::uint64_t mask, const std::int32_t* whole,
                     const float* frac, float* o) noexcept {
        const __m256i line = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i m = _mm256_set1_epi32(static_cast<std::int32_t>(mask));
        const __m256i back =
            _mm256_sub_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(w)), _mm256_load_si256(reinterpret_cast<const __m256i*>(whole)));
        const __m256i at_a = _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(back, m), 3), line);
        const __m256i at_b =
            _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(_mm256_sub_epi32(back, _mm256_set1_epi32(1)), m), 3), line);
        const V a = _mm256_i32gather_ps(memory, at_a, 4);
        const V b = _mm256_i32gather_ps(memory, at_b, 4);
        _mm256_store_ps(o, a + (b - a) * _mm256_load_ps(frac));
    }
    // Strides 1 and 2 inside each 128-bit half (the baseline's shuffles, both halves at once), 4 across.
    static void hadamard(V f[1], V scale) noexcept {
        const V odd_negative = _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
        const V high_negative =
            _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, INT32_MIN, 0, 0, INT32_MIN, INT32_MIN, 0, 0));
        const V v = f[0];
        const V s1 = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)) +
                     _mm256_xor_ps(_mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)), odd_negative);
        const V s2 = _mm256_shuffle_ps(s1, s1, _MM_SHUFFLE(1, 0, 1, 0)) +
                     _mm256_xor_ps(_mm256_shuffle_ps(s1, s1, _MM_SHUFFLE(3, 2, 3, 2)), high_negative);
        const V a = _mm256_permute2f128_ps(s2, s2, 0x00);  // low half twice
        const V b = _mm256_permute2f128_ps(s2, s2, 0x11);  // high half twice
        f[0] = _mm256_blend_ps(a + b, a - b, 0xF0) * scale;
    }
};

}  // namespace

void fdn_run_avx2(FdnLines& lines, const FdnControl& control, float* left, float* right, int frames) noexcept {
    fdn::run<Avx2>(lines, control, left, right, frames);
}

}  // namespace kelvo
