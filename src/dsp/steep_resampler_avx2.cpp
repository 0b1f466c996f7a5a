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

    static constexpr int HEAD = 8;

    // Ring entries i...i+7 from the inputs: the newest eight, newest first.
    static __m256 head(const float* newest) noexcept {
        return _mm256_permutevar8x32_ps(_mm256_loadu_ps(newest - 7), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }

    // Ring entries i+80...i+87: four old ones, the 85th newest, then the copies of the three newest, or the
    // zero tail where i+86 or i+87 reaches index 170.
    static __m256 tail(const float* ring, int i, const float* newest) noexcept {
        const __m128 v = _mm_loadu_ps(newest - 3);
        const __m128 h = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 shifted = _mm_move_ss(_mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 1, 0, 0)), _mm_load_ss(ring + i + 84));
        const __m128i keep = _mm_cmpgt_epi32(_mm_setr_epi32(2 * STEEP_TAPS, 2 * STEEP_TAPS, 2 * STEEP_TAPS - 86,
                                                            2 * STEEP_TAPS - 87),
                                             _mm_set1_epi32(i));
        const __m128 hi = _mm_and_ps(shifted, _mm_castsi128_ps(keep));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(ring + i + 80)), hi, 1);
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

    static float dot_from_input(const float* taps, const float* ring, int i, const float* newest) noexcept {
        constexpr int G = steep::DECIMATOR_GROUPS;
        const float* x = ring + i;
        __m256 ab = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(_mm256_loadu_ps(taps), head(newest)));
        for (int g = 2; g + 1 < G - 2; g += 2)
            ab = _mm256_add_ps(ab, _mm256_mul_ps(_mm256_loadu_ps(taps + 4 * g), _mm256_loadu_ps(x + 4 * g)));
        ab = _mm256_add_ps(ab, _mm256_mul_ps(_mm256_loadu_ps(taps + 4 * (G - 2)), tail(ring, i, newest)));
        return reduce(_mm256_castps256_ps128(ab), _mm256_extractf128_ps(ab, 1));
    }

    static void dot2_from_input(const float* taps, const float* ring_x, int i, const float* newest_x,
                                const float* ring_y, int j, const float* newest_y, float* out) noexcept {
        constexpr int G = steep::DECIMATOR_GROUPS;
        const float* x = ring_x + i;
        const float* y = ring_y + j;
        const __m256 t0 = _mm256_loadu_ps(taps);
        __m256 ab = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(t0, head(newest_x)));
        __m256 cd = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(t0, head(newest_y)));
        for (int g = 2; g + 1 < G - 2; g += 2) {
            const __m256 t = _mm256_loadu_ps(taps + 4 * g);
            ab = _mm256_add_ps(ab, _mm256_mul_ps(t, _mm256_loadu_ps(x + 4 * g)));
            cd = _mm256_add_ps(cd, _mm256_mul_ps(t, _mm256_loadu_ps(y + 4 * g)));
        }
        const __m256 t = _mm256_loadu_ps(taps + 4 * (G - 2));
        ab = _mm256_add_ps(ab, _mm256_mul_ps(t, tail(ring_x, i, newest_x)));
        cd = _mm256_add_ps(cd, _mm256_mul_ps(t, tail(ring_y, j, newest_y)));
        out[0] = reduce(_mm256_castps256_ps128(ab), _mm256_extractf128_ps(ab, 1));
        out[1] = reduce(_mm256_castps256_ps128(cd), _mm256_extractf128_ps(cd, 1));
    }

    // Line entries 80...87 for a ring at i: four old ones, the 85th newest, then the newest three or the
    // ring's zero tail.
    static __m256 tail_line(const float* x, int i) noexcept {
        const __m128 shifted = _mm_move_ss(_mm_loadu_ps(x - 1), _mm_load_ss(x + 84));
        const __m128i keep = _mm_cmpgt_epi32(_mm_setr_epi32(2 * STEEP_TAPS, 2 * STEEP_TAPS, 2 * STEEP_TAPS - 86,
                                                            2 * STEEP_TAPS - 87),
                                             _mm_set1_epi32(i));
        const __m128 hi = _mm_and_ps(shifted, _mm_castsi128_ps(keep));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x + 80)), hi, 1);
    }

    // The same for a ring below the zero tail: the three padding entries are the newest three.
    static __m256 open_tail_line(const float* x) noexcept {
        return _mm256_blend_ps(_mm256_loadu_ps(x + 80), _mm256_loadu_ps(x - 5), 0xE0);
    }

    // N dot products over lines at rings i[r], their add chains side by side; OPEN: every i[r] is below the
    // zero tail.
    template <int N, bool OPEN = false>
    static void dots_line(const float* taps, const float* const (&x)[N], const int (&i)[N], float (&out)[N]) noexcept {
        constexpr int G = steep::DECIMATOR_GROUPS;
        __m256 acc[N];
        for (int r = 0; r < N; ++r) acc[r] = _mm256_setzero_ps();
        for (int g = 0; g + 1 < G - 2; g += 2) {
            const __m256 t = _mm256_loadu_ps(taps + 4 * g);
            for (int r = 0; r < N; ++r) acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(t, _mm256_loadu_ps(x[r] + 4 * g)));
        }
        const __m256 t = _mm256_loadu_ps(taps + 4 * (G - 2));
        for (int r = 0; r < N; ++r)
            acc[r] = _mm256_add_ps(acc[r], _mm256_mul_ps(t, OPEN ? open_tail_line(x[r]) : tail_line(x[r], i[r])));
        for (int r = 0; r < N; ++r) out[r] = reduce(_mm256_castps256_ps128(acc[r]), _mm256_extractf128_ps(acc[r], 1));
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
