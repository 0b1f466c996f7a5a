// Four floats in one SSE register; every operation inlines to one instruction. Audio thread.
#pragma once

#include <emmintrin.h>

namespace kelvo {

struct F4 {
    __m128 v;
};

inline F4 load4(const float* p) noexcept { return {_mm_load_ps(p)}; }
inline F4 loadu4(const float* p) noexcept { return {_mm_loadu_ps(p)}; }
inline void store4(float* p, F4 a) noexcept { _mm_store_ps(p, a.v); }
inline void storeu4(float* p, F4 a) noexcept { _mm_storeu_ps(p, a.v); }
inline F4 splat4(float x) noexcept { return {_mm_set1_ps(x)}; }
inline F4 operator+(F4 a, F4 b) noexcept { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) noexcept { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) noexcept { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) noexcept { return {_mm_div_ps(a.v, b.v)}; }
inline F4 min4(F4 a, F4 b) noexcept { return {_mm_min_ps(a.v, b.v)}; }
inline F4 max4(F4 a, F4 b) noexcept { return {_mm_max_ps(a.v, b.v)}; }
// Lane-wise select: mask lanes all-ones take `a`, others `b`.
inline F4 select4(F4 mask, F4 a, F4 b) noexcept {
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}
inline F4 less4(F4 a, F4 b) noexcept { return {_mm_cmplt_ps(a.v, b.v)}; }
inline F4 abs4(F4 a) noexcept { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }

}  // namespace kelvo
