// Four-stage transistor-ladder filter for the eight voice lanes of a render bank. Coefficient design runs
// once per control block, the ramps once per base sample and process per oversampled sample, all on the
// audio thread.
#pragma once

#include "dsp/cpu_features.h"

#include <cstdint>

namespace kelvo {

inline constexpr int FILTER_LANES = 8;

enum class FilterMode : std::uint8_t { LP = 0, HP = 1, BP = 2, Notch = 3 };

// G = tan w / (1 + tan w) with w = pi fc / rate, clamped to 1e-5...0.999. fc in Hz, already clamped by the
// caller to 5...0.45 x rate; rate is the oversampled rate in Hz.
float ladder_cutoff_coefficient(float cutoff_hz, float rate_hz) noexcept;
// The same for eight cutoffs at once, with each one's bits.
void ladder_cutoff_coefficients8(const float* cutoff_hz, float rate_hz, float* out) noexcept;
// Feedback k = 4.2 x clamp(resonance, 0, 1); 4.2 lies above the four-pole self-oscillation point.
float ladder_feedback(float resonance) noexcept;
// Input gain d = max(drive, 0).
float ladder_drive(float drive) noexcept;

// Per-lane state and ramped coefficients. Each stage is a trapezoidal one-pole behind a saturator; the
// feedback from stage 4 is solved in one step with the stages linearised by their previous secant gains.
struct alignas(16) VoiceFilter {
    float stage[4][FILTER_LANES];  // s1...s4 trapezoidal integrator states
    float secant[3][FILTER_LANES];  // n1...n3 secant gains of the last sample
    // Stage 4's last saturator terms, kept in place of its secant gain num / (den m) so the next feedback
    // solve needs no division of them: num, den, m, G c num, and w = 2 H s4' - s4' (s4' the state before).
    float tail_num[FILTER_LANES], tail_den[FILTER_LANES], tail_m[FILTER_LANES];
    float tail_value[FILTER_LANES], tail_w[FILTER_LANES];
    float g[FILTER_LANES], g_step[FILTER_LANES], g_target[FILTER_LANES];
    float k[FILTER_LANES], k_step[FILTER_LANES], k_target[FILTER_LANES];
    float drive[FILTER_LANES], drive_step[FILTER_LANES], drive_target[FILTER_LANES];
    FilterMode mode = FilterMode::LP;
    std::uint8_t slope24 = 1;  // 1 for "24", 0 for "12"
    // Set by the constructor only: a level the CPU lacks would fault on the audio thread.
    SimdLevel simd = SimdLevel::Sse2;

    // States 0, secant gains 1, coefficients G = 0.5, k = 0, d = 1 with no ramp. `level` is lowered to what
    // the CPU runs; the default reads the environment, so build filters on the main thread.
    explicit VoiceFilter(SimdLevel level = preferred_simd_level()) noexcept;

    // audio thread
    // States 0 and secant gains 1; coefficients, mode and slope are kept.
    void reset() noexcept;
    // Starts the ramps towards the targets over `base_samples` steps; below 1 the coefficients jump.
    void start_ramps(int base_samples) noexcept;
    // One base sample of ramp.
    void step_ramps() noexcept;
    // Filters `frames` lane-interleaved frames (lane l of frame f at [f * 8 + l]); in and out may alias.
    void process(const float* in, float* out, int frames) noexcept;
    // `steps` runs of `frames` frames each (run r starts at frame r x frames), with one step_ramps after each
    // of the first `ramp_steps` runs: the bits of process and step_ramps called in turn, in one loop.
    void process_steps(const float* in, float* out, int frames, int steps, int ramp_steps) noexcept;
    // Filters two banks in one loop, the same bits as two process calls. The ladder is latency-bound, so on
    // AVX2 (one register per bank) interleaving two banks' chains nearly doubles throughput; filters that
    // differ in mode, slope or level run one after the other. Each bank's in and out may alias; the two banks'
    // buffers must not overlap.
    static void process_pair(VoiceFilter& a, const float* in_a, float* out_a, VoiceFilter& b, const float* in_b,
                             float* out_b, int frames) noexcept;
    // process_steps for `count` filters, their chains interleaved in fours and pairs; the same conditions
    // and bits as process_pair.
    static void process_steps_many(VoiceFilter* const* f, const float* const* in, float* const* out, int count,
                                   int frames, int steps, int ramp_steps) noexcept;
};

}  // namespace kelvo
