// Building blocks of the band-limited oscillators: residual tables, naive and corrected waves, the sine
// shaper and fast folded sines. Audio thread; shared by the oscillator, the sub and the ring modulator.
//
// Written once over an instruction set `T` (namespace osc::simd) and compiled with contraction off, so the
// SSE2 and AVX2 builds perform the same operations in the same order and agree bit for bit. A file built
// for a wider instruction set must declare its `T` in an anonymous namespace: every function here is a
// template on it, so those instantiations stay local to that object file and can never stand in for the
// baseline ones at link time. `T` provides a vector type V (GCC vector operators + - * /) and static
// splat, load (16-byte aligned data), loadu, store, storeu, min, max, abs, lt, ge, gt, and_, xor_, select
// and trunc (round towards zero through a 32-bit integer conversion); the oscillator's kernels also use
// any (true if any lane of a comparison mask is set).
//
// The four-lane F4 forms at the end serve the baseline callers (the sub, the render bank).
#pragma once

#include "dsp/f4.h"

#include <cstdint>

namespace kelvo {

// Wave indices follow the "Osc Wave" parameter.
enum class Wave : std::uint8_t { Sine = 0, Triangle = 1, Saw = 2, Pulse = 3 };

namespace osc::simd {

// floor through a truncating conversion; floats of magnitude 2^23 and above are integers already.
template <class T>
inline typename T::V floor(typename T::V x) noexcept {
    const typename T::V t = T::trunc(x);
    const typename T::V f = t - T::and_(T::gt(t, x), T::splat(1.0f));
    return T::select(T::lt(T::abs(x), T::splat(8388608.0f)), f, x);
}

// x - floor(x), kept below 1: a tiny negative x would otherwise round up to exactly 1, a phase that the
// wrap tests treat as "before the wrap" and that would put a full-height spike into a saw or pulse.
template <class T>
inline typename T::V frac(typename T::V x) noexcept {
    const typename T::V f = x - floor<T>(x);
    return T::select(T::ge(f, T::splat(1.0f)), T::splat(0.0f), f);
}

// Subtracts 1 once where p >= 1: the phase wrap after an advance by less than one cycle.
template <class T>
inline typename T::V wrap_once(typename T::V p) noexcept {
    return p - T::and_(T::ge(p, T::splat(1.0f)), T::splat(1.0f));
}

// Near branch of the step residual, ((2/3 - a/4) a^2 - 4/3) a + 1: the integrated cubic B-spline on 0...1.
template <class T>
inline typename T::V step_near(typename T::V a) noexcept {
    return ((T::splat(2.0f / 3.0f) - a * T::splat(0.25f)) * a * a - T::splat(4.0f / 3.0f)) * a + T::splat(1.0f);
}

// Signed step residual s(x) for the signed distance x (samples) from a unit half-step: +r(|x|) after it
// (x >= 0), -r(|x|) before it, zero beyond two samples.
template <class T>
inline typename T::V step_residual(typename T::V x) noexcept {
    using V = typename T::V;
    const V a = T::min(T::abs(x), T::splat(2.0f));
    const V b = T::splat(2.0f) - a;
    const V b2 = b * b;
    const V r = T::select(T::lt(a, T::splat(1.0f)), step_near<T>(a), b2 * b2 * T::splat(1.0f / 12.0f));
    return T::xor_(r, T::and_(T::lt(x, T::splat(0.0f)), T::splat(-0.0f)));
}

// Ramp residual R(|x|) for a slope corner, zero beyond two samples.
template <class T>
inline typename T::V ramp_residual(typename T::V x) noexcept {
    using V = typename T::V;
    const V a = T::min(T::abs(x), T::splat(2.0f));
    const V a2 = a * a;
    const V near = (((a * T::splat(1.0f / 40.0f) - T::splat(1.0f / 12.0f)) * a2 + T::splat(1.0f / 3.0f)) * a -
                    T::splat(0.5f)) * a + T::splat(7.0f / 30.0f);
    const V b = T::splat(2.0f) - a;
    const V b2 = b * b;
    const V far = b2 * b2 * b * T::splat(1.0f / 120.0f);
    return T::select(T::lt(a, T::splat(1.0f)), near, far);
}

// Signed distance in samples from the nearest wrap of phase p: (p - [p >= 0.5]) / dt.
template <class T>
inline typename T::V wrap_distance(typename T::V p, typename T::V inv_dt) noexcept {
    return (p - T::and_(T::ge(p, T::splat(0.5f)), T::splat(1.0f))) * inv_dt;
}

// Distance from the pulse-width edge: (q - [q >= 0.5]) / dt with q = frac(p - w + 1), computed from d = p - w
// directly so that a d just below 0 is not rounded onto the edge by the +1 -1 round trip.
template <class T>
inline typename T::V edge_distance(typename T::V p, typename T::V w, typename T::V inv_dt) noexcept {
    const typename T::V d = p - w;
    const typename T::V one = T::splat(1.0f);
    return (d - T::and_(T::ge(d, T::splat(0.5f)), one) + T::and_(T::lt(d, T::splat(-0.5f)), one)) * inv_dt;
}

// sin(pi u / 2) for u in -1...1 by an odd polynomial.
template <class T>
inline typename T::V sine_poly(typename T::V u) noexcept {
    const typename T::V u2 = u * u;
    return u * (T::splat(1.5707964f) +
                u2 * (T::splat(-0.6459641f) +
                      u2 * (T::splat(0.079692625f) +
                            u2 * (T::splat(-0.004681754f) +
                                  u2 * (T::splat(0.00016044118f) - T::splat(3.598843e-6f) * u2)))));
}

// sin(2 pi p) for 0 <= p < 1 through the triangle fold u = 1 - 4 |frac(p + 0.25) - 0.5|.
template <class T>
inline typename T::V sine_of_phase(typename T::V p) noexcept {
    const typename T::V t = wrap_once<T>(p + T::splat(0.25f));
    return sine_poly<T>(T::splat(1.0f) - T::splat(4.0f) * T::abs(t - T::splat(0.5f)));
}

// The five sine-shaper coefficients (c0, c1, c2, c3, c5) of one lane group.
template <class T>
struct SineCoeffs {
    typename T::V c0, c1, c2, c3, c5;
};

template <class T>
inline typename T::V shaped_sine(typename T::V p, const SineCoeffs<T>& c) noexcept {
    const typename T::V v = sine_of_phase<T>(p);
    const typename T::V v2 = v * v;
    return c.c0 + v * (c.c1 + v2 * (c.c3 + c.c5 * v2)) + c.c2 * v2;
}

// The wave without band-limiting, as hard sync and Ring 2 need it.
template <class T, Wave W>
inline typename T::V naive_wave(typename T::V p, typename T::V w, const SineCoeffs<T>& c) noexcept {
    if constexpr (W == Wave::Saw) {
        return T::splat(2.0f) * p - T::splat(1.0f);
    } else if constexpr (W == Wave::Triangle) {
        return T::splat(1.0f) - T::splat(4.0f) * T::abs(p - T::splat(0.5f));
    } else if constexpr (W == Wave::Pulse) {
        const typename T::V low = T::and_(T::ge(p, w), T::splat(2.0f));
        return T::splat(2.0f) - low - (w + w);
    } else {
        return shaped_sine<T>(p, c);
    }
}

// The naive wave plus its residual corrections, for phase p, increment dt (already floored) and 1 / dt.
template <class T, Wave W>
inline typename T::V corrected_wave(typename T::V p, typename T::V dt, typename T::V inv_dt, typename T::V w,
                             const SineCoeffs<T>& c) noexcept {
    if constexpr (W == Wave::Saw) {
        return naive_wave<T, W>(p, w, c) + step_residual<T>(wrap_distance<T>(p, inv_dt));
    } else if constexpr (W == Wave::Triangle) {
        const typename T::V corners =
            ramp_residual<T>(wrap_distance<T>(p, inv_dt)) - ramp_residual<T>((p - T::splat(0.5f)) * inv_dt);
        return naive_wave<T, W>(p, w, c) + T::splat(8.0f) * dt * corners;
    } else if constexpr (W == Wave::Pulse) {
        return naive_wave<T, W>(p, w, c) - step_residual<T>(wrap_distance<T>(p, inv_dt)) +
               step_residual<T>(edge_distance<T>(p, w, inv_dt));
    } else {
        return shaped_sine<T>(p, c);
    }
}

// corrected_wave, skipping the residuals where no lane of a saw or pulse is within two samples of a step.
// There each residual is exactly ±0 (a NaN distance counts as far: the clamp turns it into 2 as well), and
// the naive wave is never -0, so adding them changes no bit. At musical pitches most samples are far.
template <class T, Wave W>
inline typename T::V corrected_or_naive(typename T::V p, typename T::V dt, typename T::V inv_dt, typename T::V w,
                                        const SineCoeffs<T>& c) noexcept {
    if constexpr (W == Wave::Saw || W == Wave::Pulse) {
        const typename T::V two = T::splat(2.0f);
        bool near = T::any(T::lt(T::abs(wrap_distance<T>(p, inv_dt)), two));
        if constexpr (W == Wave::Pulse) near = near || T::any(T::lt(T::abs(edge_distance<T>(p, w, inv_dt)), two));
        if (!near) return naive_wave<T, W>(p, w, c);
    }
    return corrected_wave<T, W>(p, dt, inv_dt, w, c);
}

// sin(2 pi x) for any x: folded into -pi/2...pi/2, then a ninth-order Taylor series.
template <class T>
inline typename T::V fast_sin_cycles(typename T::V x) noexcept {
    using V = typename T::V;
    V r = x - floor<T>(x + T::splat(0.5f));  // -0.5...0.5
    r = T::select(T::lt(T::splat(0.25f), r), T::splat(0.5f) - r, r);
    r = T::select(T::lt(r, T::splat(-0.25f)), T::splat(-0.5f) - r, r);
    const V a = r * T::splat(6.2831855f);
    const V a2 = a * a;
    return a * (T::splat(1.0f) +
                a2 * (T::splat(-0.16666667f) +
                      a2 * (T::splat(0.008333334f) + a2 * (T::splat(-0.0001984127f) + a2 * T::splat(2.7557319e-6f)))));
}

}  // namespace osc::simd

namespace osc {

// The baseline instruction set for F4 callers. Only baseline-compiled files may use it: its instantiations
// are shared between object files.
struct F4Isa {
    using V = __m128;
    static constexpr int WIDTH = 4;
    static V splat(float x) noexcept { return _mm_set1_ps(x); }
    static V load(const float* p) noexcept { return _mm_load_ps(p); }
    static V loadu(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void store(float* p, V a) noexcept { _mm_store_ps(p, a); }
    static void storeu(float* p, V a) noexcept { _mm_storeu_ps(p, a); }
    static V min(V a, V b) noexcept { return _mm_min_ps(a, b); }
    static V max(V a, V b) noexcept { return _mm_max_ps(a, b); }
    static V abs(V a) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static V lt(V a, V b) noexcept { return _mm_cmplt_ps(a, b); }
    static V ge(V a, V b) noexcept { return _mm_cmpge_ps(a, b); }
    static V gt(V a, V b) noexcept { return _mm_cmpgt_ps(a, b); }
    static V and_(V mask, V a) noexcept { return _mm_and_ps(mask, a); }
    static V xor_(V a, V b) noexcept { return _mm_xor_ps(a, b); }
    static V select(V mask, V a, V b) noexcept { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    static V trunc(V x) noexcept { return _mm_cvtepi32_ps(_mm_cvttps_epi32(x)); }
    static bool any(V mask) noexcept { return _mm_movemask_ps(mask) != 0; }
};

struct SineCoeffs4 {
    F4 c0, c1, c2, c3, c5;
};

inline F4 frac4(F4 x) noexcept { return {simd::frac<F4Isa>(x.v)}; }
inline F4 wrap_once4(F4 p) noexcept { return {simd::wrap_once<F4Isa>(p.v)}; }
inline F4 fast_sin_cycles(F4 x) noexcept { return {simd::fast_sin_cycles<F4Isa>(x.v)}; }

template <Wave W>
F4 corrected_wave(F4 p, F4 dt, F4 inv_dt, F4 w, const SineCoeffs4& c) noexcept {
    const simd::SineCoeffs<F4Isa> cv{c.c0.v, c.c1.v, c.c2.v, c.c3.v, c.c5.v};
    return {simd::corrected_wave<F4Isa, W>(p.v, dt.v, inv_dt.v, w.v, cv)};
}

}  // namespace osc
}  // namespace kelvo
