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
        // An odd group count leaves one group over: with the interpolator's 11, the loop ends at g
        // = 10 and group 10 joins a, so even groups stay in a and odd groups in b.
        if (g < groups) a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(taps + 4 * g), _mm_loadu_ps(x + 4 * g)));
        return reduce(a, b);
    }

    // dot(taps, x, groups) and dot(taps, y, groups), for an even number of groups.
    static constexpr int HEAD = 4;

    // Ring entries i...i+3 from the inputs: the newest four, newest first.
    static __m128 head(const float* newest) noexcept {
        // The four floats ending at the newest input, reversed so that lane 0 holds the newest, as
        // ring entry i does. This needs three earlier inputs in the block, hence from_input only
        // when 2k + 1 ≥ 3.
        const __m128 v = _mm_loadu_ps(newest - 3);
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
    }

    // Ring entries i+84...i+87: the 85th newest, then the copies of the three newest, or the zero tail
    // where i+86 or i+87 reaches index 170.
    static __m128 tail(const float* ring, int i, const float* newest) noexcept {
        const __m128 h = head(newest);
        // Lane 0 becomes ring entry i+84, stored by an older push. Lanes 1 to 3 become the newest
        // three from h, which the twice-stored ring repeats at i+85...i+87.
        const __m128 shifted = _mm_move_ss(_mm_shuffle_ps(h, h, _MM_SHUFFLE(2, 1, 0, 0)), _mm_load_ss(ring + i + 84));
        // The lane thresholds are 170, 170, 84 and 83. Entry i+86 is a copy only for i < 84, and
        // i+87 only for i < 83; at index 170 and above lies the zero padding. For i = 84 the last
        // two lanes become 0; for i = 83 only the last one does.
        const __m128i keep = _mm_cmpgt_epi32(_mm_setr_epi32(2 * STEEP_TAPS, 2 * STEEP_TAPS, 2 * STEEP_TAPS - 86,
                                                            2 * STEEP_TAPS - 87),
                                             _mm_set1_epi32(i));
        return _mm_and_ps(shifted, _mm_castsi128_ps(keep));
    }

    // Each tap load serves both rings. Each ring's sums follow dot's order exactly (even groups in
    // a, odd in b, the same reduce), so each output equals dot bit for bit. An odd group count
    // would drop its last group, which the static_assert below rules out.
    static void dot2(const float* taps, const float* x, const float* y, int groups, float* out) noexcept {
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();
        for (int g = 0; g + 1 < groups; g += 2) {
            const __m128 t0 = _mm_load_ps(taps + 4 * g);
            const __m128 t1 = _mm_load_ps(taps + 4 * g + 4);
            a = _mm_add_ps(a, _mm_mul_ps(t0, _mm_loadu_ps(x + 4 * g)));
            c = _mm_add_ps(c, _mm_mul_ps(t0, _mm_loadu_ps(y + 4 * g)));
            b = _mm_add_ps(b, _mm_mul_ps(t1, _mm_loadu_ps(x + 4 * g + 4)));
            d = _mm_add_ps(d, _mm_mul_ps(t1, _mm_loadu_ps(y + 4 * g + 4)));
        }
        out[0] = reduce(a, b);
        out[1] = reduce(c, d);
    }

    // Only groups 0 and 21 touch the just-stored entries: head supplies group 0 and tail supplies
    // group 21, while groups 1...20 still load from the ring.
    static float dot_from_input(const float* taps, const float* ring, int i, const float* newest) noexcept {
        constexpr int G = steep::DECIMATOR_GROUPS;
        const float* x = ring + i;
        // Adding the product to zero repeats dot's first step. A -0 product therefore becomes +0
        // here too, and the sum keeps dot's bits.
        __m128 a = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_load_ps(taps), head(newest)));
        __m128 b = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_load_ps(taps + 4), _mm_loadu_ps(x + 4)));
        // Runs g = 2...18, covering groups 2 to 19. As in dot, group 20 then joins a and group 21
        // joins b.
        for (int g = 2; g + 1 < G - 2; g += 2) {
            a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(taps + 4 * g), _mm_loadu_ps(x + 4 * g)));
            b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(taps + 4 * g + 4), _mm_loadu_ps(x + 4 * g + 4)));
        }
        a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(taps + 4 * (G - 2)), _mm_loadu_ps(x + 4 * (G - 2))));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(taps + 4 * (G - 1)), tail(ring, i, newest)));
        return reduce(a, b);
    }

    // The two-ring form of dot_from_input, with each tap vector loaded once for both rings.
    static void dot2_from_input(const float* taps, const float* ring_x, int i, const float* newest_x,
                                const float* ring_y, int j, const float* newest_y, float* out) noexcept {
        constexpr int G = steep::DECIMATOR_GROUPS;
        const float* x = ring_x + i;
        const float* y = ring_y + j;
        const __m128 t0 = _mm_load_ps(taps);
        const __m128 t1 = _mm_load_ps(taps + 4);
        __m128 a = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(t0, head(newest_x)));
        __m128 c = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(t0, head(newest_y)));
        __m128 b = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(t1, _mm_loadu_ps(x + 4)));
        __m128 d = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(t1, _mm_loadu_ps(y + 4)));
        for (int g = 2; g + 1 < G - 2; g += 2) {
            const __m128 u0 = _mm_load_ps(taps + 4 * g);
            const __m128 u1 = _mm_load_ps(taps + 4 * g + 4);
            a = _mm_add_ps(a, _mm_mul_ps(u0, _mm_loadu_ps(x + 4 * g)));
            c = _mm_add_ps(c, _mm_mul_ps(u0, _mm_loadu_ps(y + 4 * g)));
            b = _mm_add_ps(b, _mm_mul_ps(u1, _mm_loadu_ps(x + 4 * g + 4)));
            d = _mm_add_ps(d, _mm_mul_ps(u1, _mm_loadu_ps(y + 4 * g + 4)));
        }
        const __m128 u0 = _mm_load_ps(taps + 4 * (G - 2));
        const __m128 u1 = _mm_load_ps(taps + 4 * (G - 1));
        a = _mm_add_ps(a, _mm_mul_ps(u0, _mm_loadu_ps(x + 4 * (G - 2))));
        c = _mm_add_ps(c, _mm_mul_ps(u0, _mm_loadu_ps(y + 4 * (G - 2))));
        b = _mm_add_ps(b, _mm_mul_ps(u1, tail(ring_x, i, newest_x)));
        d = _mm_add_ps(d, _mm_mul_ps(u1, tail(ring_y, j, newest_y)));
        out[0] = reduce(a, b);
        out[1] = reduce(c, d);
    }

    // Line entries 84...87 for a ring at i: the 85th newest, then the newest three or the ring's zero tail.
    static __m128 tail_line(const float* x, int i) noexcept {
        // x is the line position of ring entry i, newest first, so x[0...2] are what the ring
        // copies to i+85...i+87. x[-1] lies inside the line: it is a newer input or, for the
        // newest, a LINE_PAD zero, and lane 0 replaces it with x[84].
        const __m128 shifted = _mm_move_ss(_mm_loadu_ps(x - 1), _mm_load_ss(x + 84));
        const __m128i keep = _mm_cmpgt_epi32(_mm_setr_epi32(2 * STEEP_TAPS, 2 * STEEP_TAPS, 2 * STEEP_TAPS - 86,
                                                            2 * STEEP_TAPS - 87),
                                             _mm_set1_epi32(i));
        return _mm_and_ps(shifted, _mm_castsi128_ps(keep));
    }

    // The same for a ring below the zero tail: the three padding entries are the newest three.
    static __m128 open_tail_line(const float* x) noexcept { return _mm_move_ss(_mm_loadu_ps(x - 1), _mm_load_ss(x + 84)); }

    // N dot products over lines at rings i[r], their add chains side by side; OPEN: every i[r] is below the
    // zero tail.
    template <int N, bool OPEN = false>
    static void dots_line(const float* taps, const float* const (&x)[N], const int (&i)[N], float (&out)[N]) noexcept {
        // Each row r keeps its own a and b while sharing the tap loads. Group 20 joins a and group
        // 21, through the tail, joins b, so every row reduces in dot's order. With OPEN, every
        // i[r] is below 83, where all four tail lanes survive the mask, so the compare is skipped.
        constexpr int G = steep::DECIMATOR_GROUPS;
        __m128 a[N], b[N];
        for (int r = 0; r < N; ++r) a[r] = b[r] = _mm_setzero_ps();
        for (int g = 0; g + 1 < G - 2; g += 2) {
            const __m128 u0 = _mm_load_ps(taps + 4 * g);
            const __m128 u1 = _mm_load_ps(taps + 4 * g + 4);
            for (int r = 0; r < N; ++r) {
                a[r] = _mm_add_ps(a[r], _mm_mul_ps(u0, _mm_loadu_ps(x[r] + 4 * g)));
                b[r] = _mm_add_ps(b[r], _mm_mul_ps(u1, _mm_loadu_ps(x[r] + 4 * g + 4)));
            }
        }
        const __m128 u0 = _mm_load_ps(taps + 4 * (G - 2));
        const __m128 u1 = _mm_load_ps(taps + 4 * (G - 1));
        for (int r = 0; r < N; ++r) {
            a[r] = _mm_add_ps(a[r], _mm_mul_ps(u0, _mm_loadu_ps(x[r] + 4 * (G - 2))));
            b[r] = _mm_add_ps(b[r], _mm_mul_ps(u1, OPEN ? open_tail_line(x[r]) : tail_line(x[r], i[r])));
            out[r] = reduce(a[r], b[r]);
        }
    }

    // Sums the lanes as ((a0+b0)+(a2+b2)) + ((a1+b1)+(a3+b3)): movehl folds lanes 2 and 3 onto 0
    // and 1, then the 0x55 shuffle brings lane 1 down. Another order would change the low bits of
    // every output.
    static float reduce(__m128 a, __m128 b) noexcept {
        const __m128 s = _mm_add_ps(a, b);
        const __m128 sums = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(sums, _mm_shuffle_ps(sums, sums, 0x55)));
    }
};

static_assert(steep::DECIMATOR_GROUPS % 2 == 0, "dot2 runs whole pairs of groups");

}  // namespace

// simd_ is fixed here, lowered to what the CPU runs, so a request for AVX2 on a CPU without it
// runs the SSE2 path.
SteepDecimatorF32::SteepDecimatorF32(SimdLevel level) noexcept : simd_(supported_simd_level(level)) {}

float SteepDecimatorF32::process(float x0, float x1) noexcept {
    // A one-output block: n = 1 is below LINE_MIN, so the pair is pushed into the ring. The SSE2
    // build then reads it with dot, since 2k + 1 = 1 is under HEAD - 1.
    const float in[2] = {x0, x1};
    float out;
    process_block(in, &out, 1);
    return out;
}

void SteepDecimatorF32::process_block(const float* in, float* out, int n) noexcept {
    if (simd_ == SimdLevel::Avx2) return steep_decimate_block_avx2(ring_, write_index_, in, out, n);
    steep::decimate_block<Sse2>(ring_, write_index_, in, out, n);
}

void SteepDecimatorF32::process_block_pair(SteepDecimatorF32& a, const float* in_a, float* out_a,
                                           SteepDecimatorF32& b, const float* in_b, float* out_b, int n) noexcept {
    // The pair kernels run one instruction set for both rings. With mixed levels, each decimator
    // runs on its own.
    if (a.simd_ != b.simd_) {
        a.process_block(in_a, out_a, n);
        b.process_block(in_b, out_b, n);
    } else if (a.simd_ == SimdLevel::Avx2) {
        steep_decimate_pair_avx2(a.ring_, a.write_index_, in_a, out_a, b.ring_, b.write_index_, in_b, out_b, n);
    } else {
        steep::decimate_pair<Sse2>(a.ring_, a.write_index_, in_a, out_a, b.ring_, b.write_index_, in_b, out_b, n);
    }
}

void SteepDecimatorF32::clear() noexcept {
    // Zeroes the whole array. With write_index_ at 0, the next push_pair stores x0 at 84 and x1 at
    // 83.
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    write_index_ = 0;
}

SteepInterpolatorF32::SteepInterpolatorF32(SimdLevel level) noexcept : simd_(supported_simd_level(level)) {}

SteepInterpolatorF32::Pair SteepInterpolatorF32::process(float x) noexcept {
    // Moves the newest position down one, wrapping from 0 to RING - 1, and stores x at both i and
    // i + RING. The entries from ring_ + i on then run newest first without a wrap.
    const int i = write_index_ == 0 ? RING - 1 : write_index_ - 1;
    ring_[i] = x;
    ring_[i + RING] = x;
    write_index_ = i;
    // Each input yields two outputs, one per tap phase (even, odd).
    if (simd_ == SimdLevel::Avx2) return steep_interpolate_avx2(ring_ + i);
    return steep::interpolate<Sse2>(ring_ + i);
}

void SteepInterpolatorF32::clear() noexcept {
    // The same reset as the decimator's: the next input lands at RING - 1.
    std::fill(std::begin(ring_), std::end(ring_), 0.0f);
    write_index_ = 0;
}

}  // namespace kelvo
