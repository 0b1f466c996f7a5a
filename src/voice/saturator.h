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

// T(v) and the secant gain T(v) / v (1 at v = 0), shaped for latency: the polynomials in Estrin form and
// T from one division, while the gain num clip / (den max(|v|, clip)) divides off the critical path.
// Inside the clip range the gain is num / den.
struct Saturated4 {
    F4 value;
    F4 gain;
};
inline constexpr float SATURATOR_CLIP2 = SATURATOR_CLIP * SATURATOR_CLIP;

inline Saturated4 saturate_with_gain4(F4 v) noexcept {
    const F4 clip = splat4(SATURATOR_CLIP);
    const F4 c = min4(max4(v, splat4(-SATURATOR_CLIP)), clip);
    const F4 c2 = min4(v * v, splat4(SATURATOR_CLIP2));
    const F4 c4 = c2 * c2;
    const F4 num = (splat4(10395.0f) + splat4(1260.0f) * c2) + splat4(21.0f) * c4;
    const F4 den = (splat4(10395.0f) + splat4(4725.0f) * c2) + c4 * (splat4(210.0f) + c2);
    return {c * num / den, num * clip / (den * max4(abs4(v), clip))};
}

// Scalar form of saturate_with_gain4 with the same operation order (bit-identical per lane).
inline void saturate_with_gain(float v, float& value, float& gain) noexcept {
    const float c = std::min(std::max(v, -SATURATOR_CLIP), SATURATOR_CLIP);
    const float c2 = std::min(v * v, SATURATOR_CLIP2);
    const float c4 = c2 * c2;
    const float num = (10395.0f + 1260.0f * c2) + 21.0f * c4;
    const float den = (10395.0f + 4725.0f * c2) + c4 * (210.0f + c2);
    value = c * num / den;
    gain = num * SATURATOR_CLIP / (den * std::max(std::fabs(v), SATURATOR_CLIP));
}

}  // namespace kelvo
