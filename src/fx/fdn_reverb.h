// Eight-line feedback delay network reverb with Hadamard feedback, modulated lengths and damping.
// Audio thread, except construction, which allocates.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/fx_kernel.h"
#include "dsp/smoothing.h"

namespace kelvo {

struct ReverbParams {
    float size = 0.5f;     // 0–1: line lengths × 0.2–2.0
    float decay_s = 2.5f;  // time to fall 60 dB; at least 0.1
    float damp = 0.4f;     // 0–1: 20 kHz to 500 Hz in the loop
    float mix = 0.0f;      // 0–1
    bool enabled = false;
};

class FdnReverb {
public:
    static constexpr int LINES = 8;

    // main thread
    explicit FdnReverb(float sample_rate);

    // audio thread
    void set_params(const ReverbParams& p) noexcept;
    Stereo process(float left, float right) noexcept;
    void reset() noexcept;
    // While stopped: wipes a part of the memory, so a reverb switched on again starts from silence
    // instead of replaying its old tail, and no block pays for the whole wipe.
    void idle() noexcept;
    // Memory and filter states back to silence; settings and mix stay.
    void heal() noexcept;

    bool enabled() const noexcept { return mix_.enabled; }
    float mix() const noexcept { return mix_.current; }
    bool running() const noexcept { return mix_.running(); }
    float loop_gain() const noexcept { return loop_gain_; }

private:
    using Frame = std::array<float, LINES>;

    void clear_memory() noexcept;
    void restart() noexcept;

    float sample_rate_;
    alignas(16) float base_[LINES];  // line lengths at size scale 1, samples
    alignas(16) float phase_[LINES];
    alignas(16) float damp_state_[LINES] = {};
    float mean_length_;             // samples
    float phase_increment_;         // 0.5 Hz
    float damp_coefficient_;
    std::vector<Frame> memory_;     // one frame of eight lines per sample
    std::uint64_t mask_;
    std::uint64_t write_position_ = 0;
    float longest_read_;            // samples
    float size_ = 1.19f;
    float size_target_ = 1.19f;
    float size_coefficient_;        // 500 ms
    float loop_gain_;
    EffectMix mix_;
    float mix_coefficient_;         // 30 ms
    InputFade input_;
    std::size_t wiped_;             // frames cleared since the last run; the frame count when clean
    bool active_ = false;
    bool size_initialised_ = true;  // before the first reset the first settings glide from 1.19
};

}  // namespace kelvo
