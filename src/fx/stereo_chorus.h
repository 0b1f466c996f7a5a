// Analogue-style stereo chorus on two bucket-brigade delay models, with wow and hiss. Audio thread,
// except construction, which allocates.
#pragma once

#include <cstdint>

#include "dsp/fx_kernel.h"
#include "dsp/smoothing.h"
#include "fx/mod_delay_line.h"

namespace kelvo {

struct ChorusParams {
    float rate_hz = 0.6f;  // 0.01–12
    float depth = 0.5f;    // 0–1
    float mix = 0.0f;      // 0–1
    float hiss = 0.0625f;  // 0–1
    float wow = 0.3f;      // 0–1
    bool enabled = false;
    bool antialiased_saturation = true;
};

class StereoChorus {
public:
    // main thread
    explicit StereoChorus(float sample_rate);

    // audio thread
    void set_params(const ChorusParams& p) noexcept;
    Stereo process(float left, float right) noexcept;
    void reset() noexcept;
    // Line and filter states back to silence; settings and mix stay.
    void heal() noexcept;

    bool enabled() const noexcept { return mix_.enabled; }
    float mix() const noexcept { return mix_.current; }
    bool running() const noexcept { return mix_.running(); }
    // Delay times (seconds) used by the last processed sample; 0 left, 1 right.
    float delay_time_s(int channel) const noexcept { return last_delay_s_[channel]; }

private:
    // A slow random walk, stepped every 64 samples and interpolated linearly in between.
    struct Wow {
        std::uint32_t state;
        float walk = 0.0f;
        float previous = 0.0f;
        float current = 0.0f;
        std::uint32_t counter = 0;
        float next() noexcept;
    };

    std::uint32_t phase_ = 0;
    std::uint32_t increment_ = 0;
    Wow wow_[2] = {{0x1BBD0001u}, {0x1BBD0002u}};
    std::uint64_t hiss_state_ = 24037;
    ModDelayLine line_[2];
    float sample_rate_;
    float depth_s_ = 0.0f;        // smoothed, so a jump of the setting glides instead of stepping the delay
    float depth_target_s_ = 0.0f;
    float hiss_level_ = 0.0f;
    float wow_depth_ = 0.0f;
    float noise_scale_;  // keeps the hiss spectrum level across sample rates
    EffectMix mix_;
    float mix_coefficient_;
    InputFade input_;
    bool active_ = false;  // as of the previous sample
    float last_delay_s_[2] = {};
};

}  // namespace kelvo
