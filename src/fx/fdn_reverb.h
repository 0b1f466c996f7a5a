// Eight-line feedback delay network reverb with Hadamard feedback, modulated lengths and damping.
// Audio thread, except construction, which allocates.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/cpu_features.h"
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

// What the network's per-sample kernel reads and updates; the kernel is built once per instruction set.
struct FdnLines {
    static constexpr int LINES = 8;

    alignas(32) float base[LINES];  // line lengths at size scale 1, samples
    alignas(32) float phase[LINES];
    alignas(32) float damp_state[LINES] = {};
    float* memory = nullptr;  // frames of LINES values
    std::uint64_t mask = 0;   // frames - 1
    std::uint64_t write_position = 0;
    float longest_read = 0.0f;  // samples
    float phase_increment = 0.0f;
};

// Per-sample settings of one stretch of samples, worked out ahead of the kernel.
struct FdnControl {
    static constexpr int MAX = 64;
    float size[MAX];
    float input[MAX];  // fade on what enters the lines
    float dry[MAX];
    float wet[MAX];
    float damp = 0.0f;
    float scale = 0.0f;  // loop gain / sqrt(8)
};

class FdnReverb {
public:
    static constexpr int LINES = FdnLines::LINES;

    // main thread
    explicit FdnReverb(float sample_rate, SimdLevel level = preferred_simd_level());

    // audio thread
    void set_params(const ReverbParams& p) noexcept;
    Stereo process(float left, float right) noexcept;
    // Processes in place while running and returns how many samples it took: all of them, or up to and
    // including the one on which it stopped.
    int process_block(float* left, float* right, int frames) noexcept;
    void reset() noexcept;
    // While stopped: wipes a part of the memory, so a reverb switched on again starts from silence
    // instead of replaying its old tail, and no block pays for the whole wipe.
    void idle() noexcept;
    // Memory and filter states back to silence; settings and mix stay.
    void heal() noexcept;

    bool enabled() const noexcept { return mix_.enabled; }
    float mix() const noexcept { return mix_.current; }
    bool running() const noexcept { return mix_.running(); }
    // Stopped, and its memory wiped since it last ran.
    bool clean() const noexcept { return !running() && !active_ && wiped_ >= memory_.size(); }
    float loop_gain() const noexcept { return loop_gain_; }

private:
    using Frame = std::array<float, LINES>;

    void clear_memory() noexcept;
    void restart() noexcept;

    FdnLines lines_;
    float sample_rate_;
    float mean_length_;             // samples
    float damp_coefficient_;
    std::vector<Frame> memory_;     // one frame of eight lines per sample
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
    SimdLevel simd_;
};

}  // namespace kelvo
