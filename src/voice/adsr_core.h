// Per-voice ADSR envelope record with linear and exponential segments. Audio thread (stepped once per
// base sample by the render bank, which also writes the stepping values).
#pragma once

#include <cstdint>

namespace kelvo {

enum class AdsrStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

struct AdsrCore {
    float level = 0.0f;              // current output, 0...1
    float attack_increment = 0.0f;   // per step, linear attack
    float decay_decrement = 0.0f;    // per step, linear decay
    float sustain = 0.0f;            // 0...1
    float release_s = 0.0f;          // release time, seconds
    float release_decrement = 0.0f;  // per step; set at release start
    float attack_coefficient = 0.0f;
    float decay_coefficient = 0.0f;
    float release_coefficient = 0.0f;  // set at release start
    float rate = 0.0f;                 // steps per second (the base sample rate)
    AdsrStage stage = AdsrStage::Idle;
    std::uint8_t exponential = 0;  // 1 for the "Exp" shape; selects the release kind

    // audio thread
    // One step. The gate alone never starts an envelope: the render bank sets Attack at a trigger.
    void tick_linear(bool gate) noexcept;
    // The attack aims at 1.2 and stops at 1; decay and release approach their targets geometrically.
    void tick_exponential(bool gate) noexcept;
};

}  // namespace kelvo
