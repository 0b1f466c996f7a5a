// Lane tests and masks shared by the render bank's baseline files. Audio thread.
//
// Everything here has internal linkage on purpose: these files and render_bank_kernel.h's baseline `T` must
// never be merged at link time with copies built for AVX2. Include only from SSE2-built files.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "dsp/f4.h"
#include "voice/render_bank.h"

namespace kelvo {
namespace {

constexpr float SETTLED = 1e-4f;  // modulation below this is treated as 0 and settled
constexpr int TICK = 16;          // base samples between smoothing ticks

inline bool any_set(const std::uint8_t* flags) noexcept {
    std::uint64_t bytes;
    std::memcpy(&bytes, flags, sizeof bytes);
    return bytes != 0;
}
inline bool any_set(const std::array<std::uint8_t, BANK_LANES>& flags) noexcept { return any_set(flags.data()); }

// Whether any of the eight values is below `limit` (false for NaN, as the scalar test).
inline bool any_below(const float* x, float limit) noexcept {
    const __m128 l = _mm_set1_ps(limit);
    return _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(_mm_loadu_ps(x), l), _mm_cmplt_ps(_mm_loadu_ps(x + 4), l))) != 0;
}
inline bool any_above_zero(const float* x) noexcept {
    const __m128 z = _mm_setzero_ps();
    return _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(x), z), _mm_cmpgt_ps(_mm_loadu_ps(x + 4), z))) != 0;
}

// The lane operations below are written to give std::clamp's and std::max's results, NaN included:
// maxps(a, b) is a > b ? a : b and minps(a, b) is a < b ? a : b.
inline F4 clamp4(F4 v, float lo, float hi) noexcept { return min4(splat4(hi), max4(splat4(lo), v)); }

// All ones in the lanes whose byte flag is set.
inline F4 flag_mask4(const std::uint8_t* flags) noexcept {
    int bits;
    std::memcpy(&bits, flags, sizeof bits);
    const __m128i z = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), z), z);
    return {_mm_castsi128_ps(_mm_cmpgt_epi32(wide, z))};
}
inline int lanes_of(F4 mask) noexcept { return _mm_movemask_ps(mask.v); }

// Stores `value` into the lanes of `mask`, leaving the others.
inline void store_lanes(float* p, F4 mask, F4 value) noexcept { storeu4(p, select4(mask, value, loadu4(p))); }

// The baseline of render_bank_kernel.h: four lanes per register, four frames per output step.
struct Sse2 {
    using V = __m128;
    static constexpr int WIDTH = 4;
    static constexpr int FRAMES = 4;
    static V load(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm_storeu_ps(p, a); }
    static V splat(float x) noexcept { return _mm_set1_ps(x); }

    // p_l = y_l g_l + y_(l+4) g_(l+4).
    static __m128 products(const float* y, const float* g) noexcept {
        return _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(y), _mm_loadu_ps(g)),
                          _mm_mul_ps(_mm_loadu_ps(y + 4), _mm_loadu_ps(g + 4)));
    }
    static float sum1(const float* y, const float* g) noexcept {
        const __m128 p = products(y, g);
        const __m128 shuf = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 sums = _mm_add_ps(p, shuf);
        return _mm_cvtss_f32(_mm_add_ss(sums, _mm_movehl_ps(shuf, sums)));
    }
    // Four frames' p transposed, so that one addition tree sums all four.
    static void add_sums(const float* y, const float* const* g, float* out) noexcept {
        __m128 p0 = products(y, g[0]), p1 = products(y + 8, g[1]);
        __m128 p2 = products(y + 16, g[2]), p3 = products(y + 24, g[3]);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        const __m128 sums = _mm_add_ps(_mm_add_ps(p0, p1), _mm_add_ps(p2, p3));
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), sums));
    }
};

}  // namespace
}  // namespace kelvo
