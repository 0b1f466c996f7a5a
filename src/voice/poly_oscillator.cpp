/*
 * Seeds each lane's pitch drift and sine colouring, advances the drift, and sends every per-sample
 * oscillator call either to the AVX2 kernels or to the SSE2 instantiation of the shared templates,
 * according to the level fixed at construction. set_drift_seed turns one seed into a drift
 * generator state and a SineProfile per lane, then folds each profile into the sine shaper's
 * polynomial coefficients. tick_drift moves each lane's random walk on every second enabled call
 * and scales it into drift_semitones. Sync and phase modulation run two oscillators together, so
 * they take the AVX2 path only when both oscillators have it.
 */
#include "voice/poly_oscillator.h"

#include "voice/poly_oscillator_kernel.h"

#include "base/check.h"
#include "dsp/random.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvo {

namespace {

constexpr std::uint32_t BUILTIN_DRIFT_SEED = 0x6B43A9B5u;

// The baseline: two groups of four lanes, with the instruction set the F4 helpers use.
using Sse2 = osc::F4Isa;

}  // namespace

// The seed and lane are mixed into one 64-bit seed, and four draws are mapped to -1...1; the third
// draw only sets the sign shared by a and d. Each level is a dB value turned into a gain: u1 = 0
// gives b = 10^(-35/20), about 0.0178.
SineProfile SineProfile::of(std::uint32_t seed, std::uint64_t lane) noexcept {
    const std::uint64_t s = static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ULL + lane * 0x632BE59BD9B4E019ULL + 1;
    Xorshift64Star rng(s);
    double u[4];
    for (double& v : u) v = rng.next_unit() * 2.0 - 1.0;
    const float u1 = static_cast<float>(u[0]);
    const float u2 = static_cast<float>(u[1]);
    const float u4 = static_cast<float>(u[3]);
    const float sign = u[2] < -7.006492321624085e-46 ? -1.0f : 1.0f;
    SineProfile p;
    p.b = std::pow(10.0f, (2.5f * u1 - 35.0f) / 20.0f);
    p.c = -std::pow(10.0f, (2.5f * u2 - 45.0f) / 20.0f);
    p.a = sign * std::pow(10.0f, (6.0f * u4 - 50.0f) / 20.0f);
    p.d = sign * 0.002f;
    return p;
}

// The fixed built-in seed makes every newly built oscillator drift and colour the same way until
// set_drift_seed is called.
PolyOscillator::PolyOscillator(SimdLevel level) noexcept : simd(supported_simd_level(level)) {
    set_drift_seed(BUILTIN_DRIFT_SEED);
}

// No 32-bit seed mixes to 0 in SineProfile::of for lanes 0-7 (checked by solving the congruence), so
// this cannot hit the zero-seed check.
void PolyOscillator::set_drift_seed(std::uint32_t seed) noexcept {
    // Lane i's generator starts at seed + i, with its walk at 0 and a step of 0.005.
    seed |= 1u;
    for (int i = 0; i < OSC_LANES; ++i) {
        drift_lanes[i] = {seed + static_cast<std::uint32_t>(i), 0.0f, 0.005f};
        drift_semitones[i] = 0.0f;
        const SineProfile p = SineProfile::of(seed, static_cast<std::uint64_t>(i));
        profiles[i] = p;
        // With s = sin x, cos 2x = 1 - 2s^2, sin 3x = 3s - 4s^3 and sin 5x = 5s - 20s^3 + 16s^5,
        // so the profile becomes a polynomial in s, and these five lines collect its coefficients.
        sine_coeffs[0][i] = p.a + p.d;
        sine_coeffs[1][i] = 1.0f + 3.0f * p.b + 5.0f * p.c;
        sine_coeffs[2][i] = -2.0f * p.a;
        sine_coeffs[3][i] = -4.0f * p.b - 20.0f * p.c;
        sine_coeffs[4][i] = 16.0f * p.c;
    }
    // Resetting the counter makes the next enabled tick_drift a skipped one.
    drift_ticks = 0;
}

void PolyOscillator::tick_drift(float amount) noexcept {
    // A NaN amount counts as off rather than spreading NaN into every pitch.
    if (!(amount > 0.0f)) {
        // Turning drift off leaves the walks and the tick counter where they were.
        for (float& d : drift_semitones) d = 0.0f;
        return;
    }
    // The walks advance on every second enabled call; the skipped call keeps the previous
    // drift_semitones.
    if (drift_ticks == 0) {
        drift_ticks = 1;
        return;
    }
    drift_ticks = 0;
    for (int i = 0; i < OSC_LANES; ++i) {
        DriftLane& l = drift_lanes[i];
        l.state = drift_lcg(l.state);
        // The state read as a signed 32-bit value times 2^-31 gives r in -1...1, so the walk moves
        // at most one step per advance before the clamp.
        const float r = static_cast<float>(static_cast<std::int32_t>(l.state)) * 0x1p-31f;
        l.walk = std::clamp(l.walk + l.step * r, -1.0f, 1.0f);
        // For example, a walk of 0.4 at amount 0.5 gives 0.4 x 0.5 x 0.125 = 0.025 semitone.
        drift_semitones[i] = l.walk * amount * 0.125f;
    }
}

void PolyOscillator::process(Wave wave, const float* pulse_width, float* out) noexcept {
    if (simd == SimdLevel::Avx2) return oscillator_process_avx2(*this, wave, pulse_width, out, nullptr);
    osc::simd::process<Sse2, false>(*this, wave, pulse_width, out, nullptr);
}

void PolyOscillator::process(Wave wave, const float* pulse_width, float* out, float* naive_out) noexcept {
    if (simd == SimdLevel::Avx2) return oscillator_process_avx2(*this, wave, pulse_width, out, naive_out);
    osc::simd::process<Sse2>(*this, wave, pulse_width, out, naive_out);
}

void PolyOscillator::process_frames(Wave wave, const float* pulse_width, float* out, int frames) noexcept {
    if (simd == SimdLevel::Avx2) return oscillator_frames_avx2(*this, wave, pulse_width, out, frames);
    osc::simd::frames<Sse2>(*this, wave, pulse_width, out, frames);
}

void PolyOscillator::process_sync(PolyOscillator& master, Wave slave_wave, Wave master_wave,
                                  const float* slave_pulse_width, const float* master_pulse_width, float* slave_out,
                                  float* master_out) noexcept {
    // The kernel runs both oscillators, so the AVX2 path needs both to have it; otherwise both use
    // the SSE2 baseline.
    if (simd == SimdLevel::Avx2 && master.simd == SimdLevel::Avx2) {
        return oscillator_sync_avx2(*this, master, slave_wave, master_wave, slave_pulse_width, master_pulse_width,
                                    slave_out, master_out);
    }
    osc::simd::sync<Sse2>(*this, master, slave_wave, master_wave, slave_pulse_width, master_pulse_width, slave_out,
                          master_out);
}

void PolyOscillator::process_pm(PolyOscillator& modulator, const float* depth, Wave carrier_wave,
                                Wave modulator_wave, const float* carrier_pulse_width,
                                const float* modulator_pulse_width, float* carrier_out,
                                float* modulator_out) noexcept {
    if (simd == SimdLevel::Avx2 && modulator.simd == SimdLevel::Avx2) {
        return oscillator_pm_avx2(*this, modulator, depth, carrier_wave, modulator_wave, carrier_pulse_width,
                                  modulator_pulse_width, carrier_out, modulator_out);
    }
    osc::simd::pm<Sse2>(*this, modulator, depth, carrier_wave, modulator_wave, carrier_pulse_width,
                        modulator_pulse_width, carrier_out, modulator_out);
}

// The shared depth runs through the per-lane kernel, which makes the two variants identical by construction.
void PolyOscillator::process_pm(PolyOscillator& modulator, float depth, Wave carrier_wave, Wave modulator_wave,
                                const float* carrier_pulse_width, const float* modulator_pulse_width,
                                float* carrier_out, float* modulator_out) noexcept {
    alignas(16) float depths[OSC_LANES];
    std::fill(depths, depths + OSC_LANES, depth);
    process_pm(modulator, depths, carrier_wave, modulator_wave, carrier_pulse_width, modulator_pulse_width,
               carrier_out, modulator_out);
}

void PolyOscillator::fade(Wave wave, const float* pulse_width, const FadeWeights& weights, float* out) const noexcept {
    // Sine returns early; other waves recover the phase the last sample used and fade at it with
    // this oscillator's level.
    if (wave == Wave::Sine) return;
    alignas(16) float last[OSC_LANES];
    if (simd == SimdLevel::Avx2) {
        oscillator_last_phase_avx2(*this, last);
    } else {
        osc::simd::last_phase<Sse2>(*this, last);
    }
    fade_at_phase(wave, last, pulse_width, weights, out, simd);
}

void fade_at_phase(Wave wave, const float* phase, const float* pulse_width, const FadeWeights& weights, float* out,
                   SimdLevel level) noexcept {
    if (level == SimdLevel::Avx2) return oscillator_fade_avx2(wave, phase, pulse_width, weights, out);
    osc::simd::fade<Sse2>(wave, phase, pulse_width, weights, out);
}

void PolyOscillator::clear_history(int lane) noexcept {
    KELVO_CHECK(lane >= 0 && lane < OSC_LANES, "oscillator lane out of range");
    // All five rows are cleared, primed flag included, so this lane's next sync sample is treated
    // as the first after a trigger.
    for (auto& row : history) row[lane] = 0.0f;
}

void PolyOscillator::clear_primed() noexcept {
    // Only the primed row is cleared; the other history rows keep their values.
    for (float& v : history[HISTORY_PRIMED]) v = 0.0f;
}

}  // namespace kelvo
