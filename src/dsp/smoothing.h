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
    // At rest, where most smoothers spend their time, the step would land on the target anyway (targets
    // are finite).
    if (current == target) {
        current = target;
        return;
    }
    const float next = current + (target - current) * coefficient;
    current = std::abs(target - next) < 1e-6f || next == current ? target : next;
}

}  // namespace kelvo

namespace kelvo {

// An effect's wet mix: it follows its setting while the effect is enabled and fades to 0 while disabled.
// The first settings after construction or clear() jump, so a fresh effect starts at its mix.
struct EffectMix {
    float current = 0.0f;
    float target = 0.0f;
    float setting = 1.0f;  // 0-1
    bool enabled = false;
    bool initialised = false;

    void set(bool on, float mix) noexcept {
        enabled = on;
        setting = std::clamp(mix, 0.0f, 1.0f);
        target = on ? setting : 0.0f;
        if (!initialised) {
            current = target;
            initialised = true;
        }
    }
    void step(float coefficient) noexcept { smooth_toward(current, target, coefficient); }
    // Still audible or switched on: the effect must keep processing.
    bool running() const noexcept { return enabled || current > 0.0f; }
    // Off and silent; the next settings jump again.
    void clear() noexcept {
        current = target = 0.0f;
        enabled = false;
        initialised = false;
    }
};

// Gain on what an effect writes into its memory. An effect that starts from empty lines would otherwise
// begin its wet signal with the input's full value, a step that the output fade alone cannot hide once
// the first echo arrives; restarting it at 0 makes every line start from silence.
struct InputFade {
    float gain = 0.0f;

    // From silence, unless the mix has just jumped to its first settings (a fresh effect starts at once).
    void restart(const EffectMix& mix) noexcept { gain = mix.current == mix.target ? 1.0f : 0.0f; }
    void silence() noexcept { gain = 0.0f; }
    float step(float coefficient) noexcept {
        if (gain != 1.0f) smooth_toward(gain, 1.0f, coefficient);
        return gain;
    }
};

}  // namespace kelvo
