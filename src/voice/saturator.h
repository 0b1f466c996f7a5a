// Clipped Pade tanh saturator and its secant gain, shared by the ladder filter and the ring modulators.
// Audio thread; pure functions.
#pragma once

#include "dsp/f4.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

// Inputs are clamped here; the [7/6] Pade approximant of tanh is monotonic up to this point.
inline constexpr float SATURATOR_CLIP = 4.3730998f;
inline constexpr float SATURATOR_CEILING = 0.999281526f;  // T at the clip point

// T(v) = vc (10395 + 1260 vc^2 + 21 vc^4) / (10395 + 4725 vc^2 + 210 vc^4 + vc^6), vc the clamped input.
inline float saturate(float v) noexcept {
    const float c = std::clamp(v, -SATURATOR_CLIP, SATURATOR_CLIP);
    const float c2 = c * c;
    return c * (10395.0f + c2 * (1260.0f + 21.0f * c2)) / (10395.0f + c2 * (4725.0f + c2 * (210.0f + c2)));
}

inline F4 saturate4(F4 v) noexcept {
    const F4 c = min4(max4(v, splat4(-SATURATOR_CLIP)), splat4(SATURATOR_CLIP));
    const F4 c2 = c * c;
    const F4 num = splat4(10395.0f) + c2 * (splat4(1260.0f) + splat4(21.0f) * c2);
    const F4 den = splat4(10395.0f) + c2 * (splat4(4725.0f) + c2 * (splat4(210.0f) + c2));
    return c * num / den;
}

inline constexpr float SATURATOR_CLIP2 = SATURATOR_CLIP * SATURATOR_CLIP;
inline constexpr float SATURATOR_INV_CLIP = 1.0f / SATURATOR_CLIP;

// The terms the ladder builds T(v) and its secant gain T(v) / v from: c the clamped input, z = c^2 and
// c4 = z^2 (z clamped from v^2, so a NaN input becomes the clip), T = c num / den and the gain
// num / (den m) with m = max(|v| / clip, 1). This scalar form has the ladder kernel's operation order.
struct PadeTerms {
    float c, z, c4, m, num, den;
};

inline PadeTerms pade_terms(float v) noexcept {
    PadeTerms p;
    p.c = std::min(std::max(v, -SATURATOR_CLIP), SATURATOR_CLIP);
    p.z = std::min(v * v, SATURATOR_CLIP2);
    p.c4 = p.z * p.z;
    p.m = std::max(std::fabs(v) * SATURATOR_INV_CLIP, 1.0f);
    p.num = (10395.0f + 1260.0f * p.z) + 21.0f * p.c4;
    p.den = (10395.0f + 4725.0f * p.z) + p.c4 * (210.0f + p.z);
    return p;
}

// T(v) and the secant gain T(v) / v (1 at v = 0).
inline void saturate_with_gain(float v, float& value, float& gain) noexcept {
    const PadeTerms p = pade_terms(v);
    value = p.c * p.num / p.den;
    gain = p.num / (p.den * p.m);
}

}  // namespace kelvo
