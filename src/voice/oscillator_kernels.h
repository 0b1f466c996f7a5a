// Four-lane building blocks of the band-limited oscillators: residual tables, naive and corrected waves,
// the sine shaper and fast folded sines. Audio thread; shared by the oscillator, the sub and the ring modulator.
#pragma once

#include "dsp/f4.h"

#include <cstdint>

namespace kelvo {

// Wave indices follow the "Osc Wave" parameter.
enum class Wave : std::uint8_t { Sine = 0, Triangle = 1, Saw = 2, Pulse = 3 };

namespace osc {

inline F4 ge4(F4 a, F4 b) noexcept { return {_mm_cmpge_ps(a.v, b.v)}; }
inline F4 and4(F4 mask, F4 a) noexcept { return {_mm_and_ps(mask.v, a.v)}; }
inline F4 xor4(F4 a, F4 b) noexcept { return {_mm_xor_ps(a.v, b.v)}; }
inline F4 neg4(F4 a) noexcept { return xor4(a, splat4(-0.0f)); }
inline bool any4(F4 mask) noexcept { return _mm_movemask_ps(mask.v) != 0; }

// floor through a truncating conversion; floats of magnitude 2^23 and above are integers already.
inline F4 floor4(F4 x) noexcept {
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x.v));
    const __m128 f = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x.v), _mm_set1_ps(1.0f)));
    return select4(less4(abs4(x), splat4(8388608.0f)), F4{f}, x);
}

// x - floor(x), kept below 1: a tiny negative x would otherwise round up to exactly 1, a phase that the
// wrap tests treat as "before the wrap" and that would put a full-height spike into a saw or pulse.
inline F4 frac4(F4 x) noexcept {
    const F4 f = x - floor4(x);
    return select4(ge4(f, splat4(1.0f)), splat4(0.0f), f);
}

// Subtracts 1 once where p >= 1: the phase wrap after an advance by less than one cycle.
inline F4 wrap_once4(F4 p) noexcept { return p - and4(ge4(p, splat4(1.0f)), splat4(1.0f)); }

// Near branch of the step residual, ((2/3 - a/4) a^2 - 4/3) a + 1: the integrated cubic B-spline on 0...1.
inline F4 step_near(F4 a) noexcept {
    return ((splat4(2.0f / 3.0f) - a * splat4(0.25f)) * a * a - splat4(4.0f / 3.0f)) * a + splat4(1.0f);
}

// Signed step residual s(x) for the signed distance x (samples) from a unit half-step: +r(|x|) after it
// (x >= 0), -r(|x|) before it, zero beyond two samples.
inline F4 step_residual(F4 x) noexcept {
    const F4 a = min4(abs4(x), splat4(2.0f));
    const F4 b = splat4(2.0f) - a;
    const F4 b2 = b * b;
    const F4 r = select4(less4(a, splat4(1.0f)), step_near(a), b2 * b2 * splat4(1.0f / 12.0f));
    return xor4(r, and4(less4(x, splat4(0.0f)), splat4(-0.0f)));
}

// Ramp residual R(|x|) for a slope corner, zero beyond two samples.
inline F4 ramp_residual(F4 x) noexcept {
    const F4 a = min4(abs4(x), splat4(2.0f));
    const F4 a2 = a * a;
    const F4 near = (((a * splat4(1.0f / 40.0f) - splat4(1.0f / 12.0f)) * a2 + splat4(1.0f / 3.0f)) * a -
                     splat4(0.5f)) * a + splat4(7.0f / 30.0f);
    const F4 b = splat4(2.0f) - a;
    const F4 b2 = b * b;
    const F4 far = b2 * b2 * b * splat4(1.0f / 120.0f);
    return select4(less4(a, splat4(1.0f)), near, far);
}

// Signed distance in samples from the nearest wrap of phase p: (p - [p >= 0.5]) / dt.
inline F4 wrap_distance(F4 p, F4 inv_dt) noexcept {
    return (p - and4(ge4(p, splat4(0.5f)), splat4(1.0f))) * inv_dt;
}

// Distance from the pulse-width edge: (q - [q >= 0.5]) / dt with q = frac(p - w + 1), computed from d = p - w
// directly so that a d just below 0 is not rounded onto the edge by the +1 -1 round trip.
inline F4 edge_distance(F4 p, F4 w, F4 inv_dt) noexcept {
    const F4 d = p - w;
    const F4 one = splat4(1.0f);
    return (d - and4(ge4(d, splat4(0.5f)), one) + and4(less4(d, splat4(-0.5f)), one)) * inv_dt;
}

// sin(pi u / 2) for u in -1...1 by an odd polynomial.
inline F4 sine_poly(F4 u) noexcept {
    const F4 u2 = u * u;
    return u * (splat4(1.5707964f) +
                u2 * (splat4(-0.6459641f) +
                      u2 * (splat4(0.079692625f) + u2 * (splat4(-0.004681754f) +
                                                          u2 * (splat4(0.00016044118f) - splat4(3.598843e-6f) * u2)))));
}

// sin(2 pi p) for 0 <= p < 1 through the triangle fold u = 1 - 4 |frac(p + 0.25) - 0.5|.
inline F4 sine_of_phase(F4 p) noexcept {
    const F4 t = wrap_once4(p + splat4(0.25f));
    return sine_poly(splat4(1.0f) - splat4(4.0f) * abs4(t - splat4(0.5f)));
}

// The five sine-shaper coefficients (c0, c1, c2, c3, c5) of one lane group.
struct SineCoeffs4 {
    F4 c0, c1, c2, c3, c5;
};

inline F4 shaped_sine(F4 p, const SineCoeffs4& c) noexcept {
    const F4 v = sine_of_phase(p);
    const F4 v2 = v * v;
    return c.c0 + v * (c.c1 + v2 * (c.c3 + c.c5 * v2)) + c.c2 * v2;
}

// The wave without band-limiting, as hard sync and Ring 2 need it.
template <Wave W>
inline F4 naive_wave(F4 p, F4 w, const SineCoeffs4& c) noexcept {
    if constexpr (W == Wave::Saw) {
        return splat4(2.0f) * p - splat4(1.0f);
    } else if constexpr (W == Wave::Triangle) {
        return splat4(1.0f) - splat4(4.0f) * abs4(p - splat4(0.5f));
    } else if constexpr (W == Wave::Pulse) {
        const F4 low = and4(ge4(p, w), splat4(2.0f));
        return splat4(2.0f) - low - (w + w);
    } else {
        return shaped_sine(p, c);
    }
}

// The naive wave plus its residual corrections, for phase p, increment dt (already floored) and 1 / dt.
template <Wave W>
inline F4 corrected_wave(F4 p, F4 dt, F4 inv_dt, F4 w, const SineCoeffs4& c) noexcept {
    if constexpr (W == Wave::Saw) {
        return naive_wave<W>(p, w, c) + step_residual(wrap_distance(p, inv_dt));
    } else if constexpr (W == Wave::Triangle) {
        const F4 corners = ramp_residual(wrap_distance(p, inv_dt)) - ramp_residual((p - splat4(0.5f)) * inv_dt);
        return naive_wave<W>(p, w, c) + splat4(8.0f) * dt * corners;
    } else if constexpr (W == Wave::Pulse) {
        return naive_wave<W>(p, w, c) - step_residual(wrap_distance(p, inv_dt)) +
               step_residual(edge_distance(p, w, inv_dt));
    } else {
        return shaped_sine(p, c);
    }
}

// sin(2 pi x) for any x: folded into -pi/2...pi/2, then a ninth-order Taylor series.
inline F4 fast_sin_cycles(F4 x) noexcept {
    F4 r = x - floor4(x + splat4(0.5f));  // -0.5...0.5
    r = select4(less4(splat4(0.25f), r), splat4(0.5f) - r, r);
    r = select4(less4(r, splat4(-0.25f)), splat4(-0.5f) - r, r);
    const F4 a = r * splat4(6.2831855f);
    const F4 a2 = a * a;
    return a * (splat4(1.0f) +
                a2 * (splat4(-0.16666667f) +
                      a2 * (splat4(0.008333334f) + a2 * (splat4(-0.0001984127f) + a2 * splat4(2.7557319e-6f)))));
}

}  // namespace osc
}  // namespace kelvo
