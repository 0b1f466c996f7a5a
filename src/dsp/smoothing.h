// One-pole parameter smoothing shared by the effects. Audio thread.
#pragma once

#include <algorithm>
#include <cmath>

namespace kelvo {

// Coefficient of a one-pole smoother with time constant `seconds` at `sample_rate`.
inline float one_pole_coefficient(float seconds, float sample_rate) noexcept {
    return 1.0f - std::exp(-1.0f / std::max(seconds * sample_rate, 1.0f));
}

// Moves `current` towards `target` and snaps within 1e-6. It also snaps once a step no longer changes
// the value: with slow coefficients single precision stalls short of 1e-6 (a 30 ms smoother at 48 kHz
// stops about 4e-5 below 1, a 100 ms delay-time smoother several samples short of its target).
inline void smooth_toward(float& current, float target, float coefficient) noexcept {
    const float next = current + (target - current) * coefficient;
    current = std::abs(target - next) < 1e-6f || next == current ? target : next;
}

}  // namespace kelvo
