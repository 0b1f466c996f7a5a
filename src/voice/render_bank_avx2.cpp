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
        // Only the eight products are formed here; the callers add the two 128-bit halves to get
        // each p_l.
        return _mm256_mul_ps(_mm256_loadu_ps(y), _mm256_loadu_ps(g));
    }
    static float sum1(const float* y, const float* g) noexcept {
        const __m256 prod = products(y, g);
        // Adding the low half to the high half gives p_l = y_l g_l + y_(l+4) g_(l+4), the same
        // operations as Sse2::products, so both builds agree bit for bit.
        const __m128 p = _mm_add_ps(_mm256_castps256_ps128(prod), _mm256_extractf128_ps(prod, 1));
        // Swapping neighbours puts p0 + p1 in lane 0 and p2 + p3 in lane 2; movehl then brings
        // lane 2 down, so the result is (p0 + p1) + (p2 + p3).
        const __m128 shuf = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 sums = _mm_add_ps(p, shuf);
        return _mm_cvtss_f32(_mm_add_ss(sums, _mm_movehl_ps(shuf, sums)));
    }
    // Frames j and j + 4 share a register, one per 128-bit half, so one in-half transpose sums eight frames.
    static void add_sums(const float* y, const float* const* g, float* out) noexcept {
        __m256 q[4];
        // For each k, `a` holds frame k and `b` holds frame k + 4. Permute 0x20 takes both low
        // halves and 0x31 both high halves, so q[k] holds frame k's p in its low half and frame k
        // + 4's p in its high half.
        for (int k = 0; k < 4; ++k) {
            const __m256 a = products(y + 8 * k, g[k]);
            const __m256 b = products(y + 8 * (k + 4), g[k + 4]);
            q[k] = _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
        }
        // The unpacks and shuffles form a 4x4 transpose inside each half. For example, r0 = [q0_0,
        // q1_0, q2_0, q3_0] holds p0 of frames 0-3 (and of frames 4-7 above). The lanes of r0 to
        // r3 are therefore p0 to p3 per frame.
        const __m256 t0 = _mm256_unpacklo_ps(q[0], q[1]), t1 = _mm256_unpackhi_ps(q[0], q[1]);
        const __m256 t2 = _mm256_unpacklo_ps(q[2], q[3]), t3 = _mm256_unpackhi_ps(q[2], q[3]);
        const __m256 r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        // The same addition tree as Sse2::add_sums; the low half holds frames 0-3 and the high
        // half frames 4-7, in the order of `out`.
        const __m256 sums = _mm256_add_ps(_mm256_add_ps(r0, r1), _mm256_add_ps(r2, r3));
        // Accumulates into `out` rather than overwriting it, so all eight floats there must
        // already be set.
        _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), sums));
    }
};

__m256 lane_mask(const unsigned char* flags) noexcept {
    // Reads eight flag bytes and zero-extends them, so any nonzero byte (1 to 255) gives an
    // all-ones lane.
    const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(flags)));
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(wide, _mm256_setzero_si256()));
}

void store_lanes(float* p, __m256 mask, __m256 v) noexcept {
    // Every one of the eight floats is loaded and stored; lanes outside the mask are written back
    // unchanged.
    _mm256_storeu_ps(p, _mm256_blendv_ps(_mm256_loadu_ps(p), v, mask));
}

// The baseline's fast2_4, operation for operation, on eight lanes.
__m256 fast2_8(__m256 v) noexcept {
    // A NaN comes out of max_ps as -150, then stays -150; its NaN is restored at the end.
    const __m256 xc = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-150.0f)), _mm256_set1_ps(128.0f));
    // Truncation rounds toward zero, so a negative non-integer gets 1 subtracted (the all-ones
    // mask is -1) to reach the floor. For example, -1.5 truncates to -1, which is greater than
    // -1.5, so t = -2 and f = 0.5.
    __m256i t = _mm256_cvttps_epi32(xc);
    const __m256 up = _mm256_cmp_ps(_mm256_cvtepi32_ps(t), xc, _CMP_GT_OS);
    t = _mm256_add_epi32(t, _mm256_castps_si256(up));
    const __m256 f = _mm256_sub_ps(xc, _mm256_cvtepi32_ps(t));
    // Horner's form of a polynomial in f on [0, 1), taken as 2^f.
    __m256 p = _mm256_add_ps(_mm256_set1_ps(0.00961812958f), _mm256_mul_ps(f, _mm256_set1_ps(0.00133335998f)));
    p = _mm256_add_ps(_mm256_set1_ps(0.0555041097f), _mm256_mul_ps(f, p));
    p = _mm256_add_ps(_mm256_set1_ps(0.240226507f), _mm256_mul_ps(f, p));
    p = _mm256_add_ps(_mm256_set1_ps(0.693147182f), _mm256_mul_ps(f, p));
    p = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(f, p));
    const __m256i e = _mm256_add_epi32(t, _mm256_set1_epi32(127));
    // Shifting t + 127 into the exponent field makes 2^t.
    __m256 r = _mm256_mul_ps(p, _mm256_castsi256_ps(_mm256_slli_epi32(e, 23)));
    // When e <= 0 the shifted bits are not a valid power of two, so the result is zeroed.
    r = _mm256_and_ps(r, _mm256_castsi256_ps(_mm256_cmpgt_epi32(e, _mm256_setzero_si256())));
    r = _mm256_blendv_ps(r, _mm256_set1_ps(__builtin_inff()), _mm256_cmp_ps(v, _mm256_set1_ps(128.0f), _CMP_GE_OS));
    r = _mm256_andnot_ps(_mm256_cmp_ps(v, _mm256_set1_ps(-150.0f), _CMP_LE_OS), r);
    return _mm256_blendv_ps(r, v, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
}

__m256 increment8(__m256 semitones, __m256 inv_rate) noexcept {
    // Each 12 semitones doubles hz.
    const __m256 hz = _mm256_mul_ps(_mm256_set1_ps(8.17579937f),
                                    fast2_8(_mm256_mul_ps(semitones, _mm256_set1_ps(1.0f / 12.0f))));
    const __m256 inc = _mm256_mul_ps(hz, inv_rate);
    // Clamped to [0, 0.5]; a NaN increment becomes 0, because max_ps returns its second operand.
    return _mm256_min_ps(_mm256_max_ps(inc, _mm256_setzero_ps()), _mm256_set1_ps(0.5f));
}

// The baseline's fade_weights4 without the sinc gain: k, a gain of 1, and the lanes that need the gain.
int fade_weights8(__m256 dt, float rate, __m256 mask, float* k_out, float* gain_out) noexcept {
    const __m256 r = _mm256_set1_ps(rate);
    // Writes a gain of 1 in every masked lane; the caller later overwrites the lanes that need the
    // sinc gain.
    store_lanes(gain_out, mask, _mm256_set1_ps(1.0f));
    const __m256 low = _mm256_and_ps(_mm256_cmp_ps(dt, _mm256_set1_ps(0.25f), _CMP_LE_OS),
                                     _mm256_cmp_ps(_mm256_mul_ps(dt, r), _mm256_set1_ps(10000.0f), _CMP_LE_OS));
    // The early exit needs all eight lanes to be low, unmasked ones included.
    if (_mm256_movemask_ps(low) == 0xFF) {
        store_lanes(k_out, mask, _mm256_setzero_ps());
        return 0;
    }
    const auto clamp01 = [](__m256 x) { return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), x)); };
    // Example with rate 48000 and dt 0.3: a = 0.05 / 0.2 = 0.25; dt·rate = 14400, so b = 4400 /
    // 8000 = 0.55; k = 0.55.
    const __m256 a = clamp01(_mm256_div_ps(_mm256_sub_ps(dt, _mm256_set1_ps(0.25f)), _mm256_set1_ps(0.2f)));
    const __m256 b = clamp01(_mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(dt, r), _mm256_set1_ps(10000.0f)),
                                           _mm256_set1_ps(8000.0f)));
    const __m256 k = _mm256_max_ps(b, a);
    store_lanes(k_out, mask, k);
    return _mm256_movemask_ps(_mm256_and_ps(mask, _mm256_cmp_ps(k, _mm256_setzero_ps(), _CMP_GT_OS)));
}

}  // namespace

int bank_increments_avx2(const BankIncrements& a) noexcept {
    // A null `lanes` selects all eight lanes. If no lane is selected, nothing is written and 0 is
    // returned.
    const __m256 mask = a.lanes ? lane_mask(a.lanes) : _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    if (!_mm256_movemask_ps(mask)) return 0;
    // `pitched` is always read, so it must point to eight bytes even when no lane is pitched.
    const __m256 smoothed = lane_mask(a.pitched);
    const __m256 b1 = _mm256_loadu_ps(a.base1), b2 = _mm256_loadu_ps(a.base2);
    const __m256 p2 = _mm256_loadu_ps(a.pitch2), sw2 = _mm256_loadu_ps(a.sweep2);
    // Same order as the baseline, b1 + (p2 + w·sw2), so both builds round alike.
    const __m256 s1 = _mm256_blendv_ps(
        b1, _mm256_add_ps(b1, _mm256_add_ps(p2, _mm256_mul_ps(_mm256_set1_ps(a.sweep_w1), sw2))), smoothed);
    const __m256 s2 = _mm256_blendv_ps(
        b2, _mm256_add_ps(b2, _mm256_add_ps(p2, _mm256_mul_ps(_mm256_set1_ps(a.sweep_w2), sw2))), smoothed);
    const __m256 inv_rate = _mm256_set1_ps(1.0f / a.rate);
    const __m256 inc1 = increment8(s1, inv_rate);
    const __m256 inc2 = increment8(s2, inv_rate);
    store_lanes(a.inc1, mask, inc1);
    store_lanes(a.inc2, mask, inc2);
    int fading = fade_weights8(inc1, a.rate, mask, a.k[0], a.gain[0]);
    // Osc 1 fills bits 0-7, Osc 2 bits 8-15 and the sub bits 16-23.
    fading |= fade_weights8(inc2, a.rate, mask, a.k[1], a.gain[1]) << 8;
    if (a.sub) {
        // The sub fades on half of Osc 2's increment under sync, otherwise on half of Osc 1's.
        const __m256 dt = _mm256_mul_ps(_mm256_set1_ps(0.5f), a.sync ? inc2 : inc1);
        fading |= fade_weights8(dt, a.rate, mask, a.k[2], a.gain[2]) << 16;
    }
    return fading;
}

void bank_mix_avx2(const BankMix& m, int frames, float* out) noexcept { bank::mix<Avx2>(m, frames, out); }

void bank_output_avx2(const float* mix, const float (*gain_left)[8], const float (*gain_right)[8], int count,
                      int factor, bool constant, float* left, float* right) noexcept {
    bank::output<Avx2>(mix, gain_left, gain_right, count, factor, constant, left, right);
}

}  // namespace kelvo
