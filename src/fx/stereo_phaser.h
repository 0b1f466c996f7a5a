// Four-stage allpass phaser per channel with triangle LFO, feedback and stereo LFO offset. Audio thread.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/fx_kernel.h"
#include "dsp/smoothing.h"

namespace kelvo {

class StereoPhaser {
public:
    // main thread
    explicit StereoPhaser(float sample_rate) noexcept;

    // audio thread
    // Rate in Hz (0.05–10), depth 0–1, feedback −0.9–0.9, stereo 0–1 (of 180°), mix 0–1; clamped here.
    // The first call after construction or reset places the mix at once.
    void set(float rate_hz, float depth, float feedback, float stereo, float mix, bool enabled) noexcept;
    Stereo process(float left, float right) noexcept;
    // Advances the LFO by `samples` as silence would, and snaps the coefficients to the new position.
    void skip(std::uint64_t samples) noexcept;
    // Filter and LFO state back to rest; settings and mix are kept.
    void clear() noexcept;
    void heal() noexcept { clear(); }
    // Chain reset: clear, disable, mix 0, and re-arm the first-settings jump.
    void reset() noexcept;
    // Takes over another instance's LFO position, settings and mix, at this instance's rate.
    void follow(const StereoPhaser& other) noexcept;

    bool enabled() const noexcept { return mix_.enabled; }
    float mix() const noexcept { return mix_.current; }
    float phase() const noexcept { return phase_; }
    bool active() const noexcept { return mix_.running(); }
    // Mix at its setting (or 0 when off) and the allpass and feedback states run down.
    bool settled() const noexcept;
    // Stage coefficients of a channel (0 left, 1 right), for tests.
    std::array<float, 4> coefficients(int channel) const noexcept;

private:
    struct Channel {
        float a[4] = {};
        float x1[4] = {};
        float y1[4] = {};
        float multiplier[4] = {};
        float current[4] = {};
        float step[4] = {};
        std::uint32_t ramp = 0;
        float feedback_memory = 0.0f;
    };

    float stage_frequency(float lfo_position) const noexcept;
    void targets_for(Channel& ch, float frequency_hz, float out[4]) const noexcept;
    void snap_coefficients() noexcept;
    float right_position() const noexcept;

    float phase_ = 0.0f;
    float increment_ = 0.0f;
    float sample_rate_;
    float upper_hz_;  // 0.45 × sample rate
    Channel ch_[2];
    std::uint32_t update_counter_ = 0;  // coefficients are recomputed every 16th sample
    float rate_hz_ = 0.5f;
    float depth_ = 0.7f;
    float feedback_ = 0.0f;         // smoothed: a jump of the setting would step the feedback path
    float feedback_target_ = 0.0f;
    float stereo_ = 1.0f;
    EffectMix mix_;
    float mix_coefficient_;  // 30 ms
};

}  // namespace kelvo
