// Stereo echo: smoothed cubic-read delay, DC-blocked and damped feedback, ping-pong and equal-power mix.
// Audio thread, except construction, which allocates 4 s of memory per channel.
#pragma once

#include "dsp/fx_kernel.h"
#include "dsp/smoothing.h"
#include "dsp/ring.h"

namespace kelvo {

struct DelayParams {
    float time_ms = 375.0f;   // 1–4000
    float feedback = 0.45f;   // 0–0.95
    float damping = 0.0f;     // 0–1, low-pass in the feedback path
    float mix = 0.0f;         // 0–1
    bool enabled = false;
    bool ping_pong = false;
};

class StereoDelay {
public:
    // main thread
    explicit StereoDelay(float sample_rate);

    // audio thread
    void set_params(const DelayParams& p) noexcept;
    Stereo process(float left, float right) noexcept;
    void reset() noexcept;
    // While stopped: wipes a part of the memory left from the last run, so a restart finds it empty
    // without paying for the whole 4 s at once.
    void idle() noexcept;
    // Memory and filter states back to silence; settings and mix stay.
    void heal() noexcept;

    bool enabled() const noexcept { return mix_.enabled; }
    float mix() const noexcept { return mix_.current; }
    bool running() const noexcept { return mix_.running(); }
    // Stopped, and its memory wiped since it last ran.
    bool clean() const noexcept { return !running() && !active_ && wiped_ >= ring_[0].size(); }
    float time_samples() const noexcept { return time_; }

private:
    void clear_memory() noexcept;
    void restart() noexcept;

    float sample_rate_;
    Ring ring_[2];
    float dc_previous_in_[2] = {};
    float dc_previous_out_[2] = {};
    float dc_pole_;                 // 10 Hz high-pass
    float lowpass_[2] = {};
    float damping_ = 0.0f;
    float time_;                    // samples
    float time_target_;
    float time_coefficient_;        // 100 ms
    float max_delay_;               // samples
    float feedback_ = 0.45f;
    EffectMix mix_;
    float mix_coefficient_;         // 30 ms
    InputFade input_;
    std::size_t wiped_ = 0;         // memory cleared up to here since the last run; ring size when clean
    bool active_ = false;           // as of the previous sample
    bool time_initialised_ = true;  // before the first reset the first settings glide from 375 ms
    bool ping_pong_ = false;
};

}  // namespace kelvo
