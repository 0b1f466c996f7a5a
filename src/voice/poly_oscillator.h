// One oscillator slot for the eight voice lanes of a render bank: band-limited waves, hard sync, phase
// modulation, fundamental crossfade and per-lane pitch drift. Audio thread, except set_drift_seed and
// SineProfile::of (main or audio thread; neither allocates).
#pragma once

#include "dsp/cpu_features.h"
#include "voice/oscillator_kernels.h"

#include <cstdint>

namespace kelvo {

inline constexpr int OSC_LANES = 8;

// Fixed harmonic colouring of one lane's sine: sin x + D + A cos 2x + B sin 3x + C sin 5x.
struct SineProfile {
    float a;  // second harmonic, random sign, -56...-44 dB
    float b;  // third harmonic, -37.5...-32.5 dB, positive
    float c;  // fifth harmonic, -47.5...-42.5 dB, negative
    float d;  // DC offset, +-0.002 with the sign of a

    // Deterministic per (seed, lane); aborts if the mixed seed is 0 (xorshift64* needs a non-zero seed).
    static SineProfile of(std::uint32_t seed, std::uint64_t lane) noexcept;
};

struct DriftLane {
    std::uint32_t state;  // drift LCG state
    float walk;           // random walk, -1...+1
    float step;           // walk step scale
};

// Crossfade towards the wave's fundamental, per lane: amount k (0...1) and fundamental gain.
struct alignas(16) FadeWeights {
    float k[OSC_LANES] = {};
    float gain[OSC_LANES] = {};
};

// Sync history rows.
inline constexpr int HISTORY_PREVIOUS = 0;  // previous naive slave value (master: previous output)
inline constexpr int HISTORY_PRIMED = 4;    // 0 right after a trigger, 1 after the first sync sample

// All per-lane arrays hold eight lanes run as two groups of four. Pointer arguments of the process calls
// point at eight floats (any alignment). Increments must stay below 1 cycle per sample.
struct alignas(16) PolyOscillator {
    float phase[OSC_LANES] = {};      // cycles, 0 <= phase < 1
    float increment[OSC_LANES] = {};  // cycles per sample; written by the render bank
    // Rows: previous naive value, three pending residual taps (next, after, third), primed flag.
    float history[5][OSC_LANES] = {};
    float drift_semitones[OSC_LANES] = {};  // current pitch drift, read by the render bank
    // c0, c1, c2, c3, c5 of the sine shaper; rewritten by the render bank every control block.
    float sine_coeffs[5][OSC_LANES] = {};
    float modulated_phase[OSC_LANES] = {};  // carrier phase the last process_pm sample used (for its fade)
    SineProfile profiles[OSC_LANES] = {};
    DriftLane drift_lanes[OSC_LANES] = {};
    std::uint8_t drift_ticks = 0;  // drift advances on every second tick_drift
    // Set by the constructor only: a level the CPU lacks would fault on the audio thread.
    SimdLevel simd = SimdLevel::Sse2;

    // Phases, increments and history 0; drift and profiles from a fixed built-in seed. `level` is lowered
    // to what the CPU runs; the default reads the environment, so build oscillators on the main thread.
    explicit PolyOscillator(SimdLevel level = preferred_simd_level()) noexcept;

    // Forces the seed odd, restarts every drift walk and sets full-strength sine coefficients from the
    // lanes' profiles.
    void set_drift_seed(std::uint32_t seed) noexcept;

    // audio thread
    // Once per control block with the global Drift (0...1). Outputs are at most +-0.125 semitone.
    void tick_drift(float amount) noexcept;

    // Free-running oscillator: one sample per lane, then the phases advance.
    void process(Wave wave, const float* pulse_width, float* out) noexcept;
    // The same, also writing the uncorrected wave (the Ring 2 modulator saturates the naive part).
    void process(Wave wave, const float* pulse_width, float* out, float* naive_out) noexcept;

    // `frames` free-running samples in a row, frame f at out + 8 f: the bits of as many process calls, for
    // less than their cost.
    void process_frames(Wave wave, const float* pulse_width, float* out, int frames) noexcept;

    // Hard sync, called on the slave with its master. Both outputs run one sample late except the first
    // sample after a trigger (primed flag 0), because the reset correction reaches one sample back.
    void process_sync(PolyOscillator& master, Wave slave_wave, Wave master_wave, const float* slave_pulse_width,
                      const float* master_pulse_width, float* slave_out, float* master_out) noexcept;

    // Phase modulation, called on the carrier with its modulator. Depth is in cycles per unit of modulator
    // output (>= 0), one for all lanes or one per lane; both give identical results for equal depths.
    void process_pm(PolyOscillator& modulator, float depth, Wave carrier_wave, Wave modulator_wave,
                    const float* carrier_pulse_width, const float* modulator_pulse_width, float* carrier_out,
                    float* modulator_out) noexcept;
    void process_pm(PolyOscillator& modulator, const float* depth, Wave carrier_wave, Wave modulator_wave,
                    const float* carrier_pulse_width, const float* modulator_pulse_width, float* carrier_out,
                    float* modulator_out) noexcept;

    // Crossfades `out` towards the fundamental of the wave at the phase the last sample used. No-op for Sine.
    void fade(Wave wave, const float* pulse_width, const FadeWeights& weights, float* out) const noexcept;

    // Clears a lane's sync history (trigger) and every lane's primed flag (sync switched off).
    void clear_history(int lane) noexcept;
    void clear_primed() noexcept;
};

// Fundamental crossfade at explicit phases, for callers whose sample used another phase (the carrier's
// modulated phase, a sync master's delayed phase, the sub). No-op for Sine. `level` must be an oscillator's
// `simd` (one the CPU runs).
void fade_at_phase(Wave wave, const float* phase, const float* pulse_width, const FadeWeights& weights, float* out,
                   SimdLevel level = SimdLevel::Sse2) noexcept;

}  // namespace kelvo
