// Control-rate voice modulation maths: fast power of two, note frequency, LFO shapes, glide, amp routes,
// route evaluation, envelope stepping values, sine-profile strengths, fade weights and pan gains.
// Audio thread, once per control block (the render bank calls these).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/f4.h"
#include "patch/modulation.h"
#include "voice/adsr_core.h"

namespace kelvo {

inline constexpr int MOD_LANES = 8;

// 2^x from a degree-5 polynomial on the fraction and the exponent bits. NaN stays NaN; the result
// saturates to 0 or +inf instead of overflowing, which keeps cutoff and increments finite-or-clamped.
float fast2(float x) noexcept;

// Frequency in Hz of a pitch in semitones; key 69 is 440 Hz.
inline float note_hz(float semitones) noexcept { return 8.17579937f * fast2(semitones * (1.0f / 12.0f)); }

// fast2 and note_hz on four lanes, bit for bit the scalar results (the render bank steps its lanes with
// these, so both must agree).
inline F4 fast2_4(F4 x) noexcept {
    const __m128 v = x.v;
    // Out-of-range and NaN lanes are replaced at the end; clamping keeps their integer path defined.
    const __m128 xc = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-150.0f)), _mm_set1_ps(128.0f));
    // floor without SSE4.1: truncation rounds negative non-integers up, so step those down by one.
    __m128i t = _mm_cvttps_epi32(xc);
    const __m128 up = _mm_cmpgt_ps(_mm_cvtepi32_ps(t), xc);
    t = _mm_add_epi32(t, _mm_castps_si128(up));
    const __m128 f = _mm_sub_ps(xc, _mm_cvtepi32_ps(t));
    __m128 p = _mm_add_ps(_mm_set1_ps(0.00961812958f), _mm_mul_ps(f, _mm_set1_ps(0.00133335998f)));
    p = _mm_add_ps(_mm_set1_ps(0.0555041097f), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(0.240226507f), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(0.693147182f), _mm_mul_ps(f, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(f, p));
    const __m128i e = _mm_add_epi32(t, _mm_set1_epi32(127));
    __m128 r = _mm_mul_ps(p, _mm_castsi128_ps(_mm_slli_epi32(e, 23)));
    r = _mm_and_ps(r, _mm_castsi128_ps(_mm_cmpgt_epi32(e, _mm_setzero_si128())));
    r = select4(F4{_mm_cmpge_ps(v, _mm_set1_ps(128.0f))}, splat4(INFINITY), F4{r}).v;
    r = _mm_andnot_ps(_mm_cmple_ps(v, _mm_set1_ps(-150.0f)), r);
    return select4(F4{_mm_cmpunord_ps(v, v)}, x, F4{r});
}
inline F4 note_hz4(F4 semitones) noexcept {
    return splat4(8.17579937f) * fast2_4(semitones * splat4(1.0f / 12.0f));
}

enum class LfoShape : std::uint8_t { Sine = 0, Tri = 1, SawUp = 2, SawDown = 3, Square = 4, SampleHold = 5 };

// LFO output at phase 0-1 (parabolic sine: +1 at 0.25, -1 at 0.75). `held` is the S&H value.
float lfo_output(int shape, float phase, float held) noexcept;
// Phase at which a retriggered LFO starts: every shape at a zero crossing, Square at +1.
float lfo_start_phase(int shape) noexcept;
// Delay/fade-in factor of LFO 1 at `t` seconds since the trigger.
inline float lfo_delay_fade(float t, float delay_s, float fade_s) noexcept {
    if (t < delay_s) return 0.0f;
    if (fade_s <= 0.0f) return 1.0f;
    const float f = (t - delay_s) / fade_s;
    return f > 1.0f ? 1.0f : f;  // std::min(f, 1)
}

// Eight LFO 1 lanes of a render bank.
struct alignas(16) LfoLanes {
    std::array<std::uint64_t, MOD_LANES> state = {};  // xorshift64, non-zero
    std::array<float, MOD_LANES> control_rate = {};    // Hz, sample rate / 32
    std::array<float, MOD_LANES> phase = {};           // 0-1
    std::array<float, MOD_LANES> increment = {};
    std::array<float, MOD_LANES> held = {};            // S&H value, -1..+1
};
// One control block of every lane: the rate is modulated by `rate_mod_oct` (octaves, from the previous
// block), the phase advances by `increment` x `block_fraction` (the block's length over a full 32-sample
// block, so the rate holds for any split of the host's blocks) and a wrap draws a new held value.
// Writes the raw outputs unless `out` is null (a bank with nothing to play only keeps time).
void step_lfo(LfoLanes& lfo, float rate_hz, const float* rate_mod_oct, int shape, float block_fraction,
              float* out) noexcept;
// step_lfo without outputs for a caller that knows the increments are still those of the last step (the same
// rate and modulation): only the phases move.
void advance_lfo(LfoLanes& lfo, float block_fraction) noexcept;

// Per-block glide coefficient for `count` base samples at base rate `sr`.
float glide_coefficient(int count, float sr, float glide_s) noexcept;

struct PanGains {
    float left;
    float right;
};
// Constant-power pan of a voice: sqrt(2) x stack gain on both sides at the centre.
PanGains pan_gains(float pan, float stack_gain) noexcept;

struct FadeWeight {
    float k;     // crossfade amount towards the fundamental, 0-1
    float gain;  // fundamental gain: the B-spline response (sin(pi dt) / (pi dt))^4
};
// Fundamental-fade weight of one lane for an oscillator with increment dt at the oversampled `rate`.
FadeWeight fade_weight(float dt, float rate) noexcept;

struct SineCoefficients {
    float c0, c1, c2, c3, c5;
};
// Sine shaper coefficients from a lane's profile (a: cos 2x, b: sin 3x, c: sin 5x, d: DC) at frequency
// f Hz. The harmonics grow 6 % per octave above 110 Hz and fade out between 16 and 20 kHz; FM gets a
// pure sine.
SineCoefficients sine_coefficients(float a, float b, float c, float d, float f, bool fm) noexcept;

// The "Amp" routes taken from the raw slots. Env 1 / Env 2 routes with the Lin curve are applied per
// base sample to the envelope level; every other route is a static term per block.
struct AmpRoutes {
    std::array<Route, 16> routes = {};
    int count = 0;
    bool env1_drives = false;  // some amp route comes from Env 1 (voice-end rule)
    bool env2_drives = false;
};
AmpRoutes collect_amp_routes(const RoutingSlot* slots, int slot_count) noexcept;

struct AmpTerms {
    float c1 = 0.0f;             // coefficient of the Env 1 level
    float c2 = 0.0f;             // coefficient of the Env 2 level
    float static_target = 0.0f;  // everything else, from the sources at block start
};
// `sources` holds the twelve source values of one lane in matrix order.
AmpTerms amp_terms(const AmpRoutes& amp, const float* sources) noexcept;

// Destination sums d1..d15 (index 0..14) of one lane; "Amp" routes are left out.
void evaluate_routes(const RouteList& list, const float* sources, float* dest) noexcept;

// evaluate_routes and amp_terms of eight lanes at once, each lane with the bits of the one-lane forms:
// sources[s][lane] in matrix order, dest[d][lane].
void evaluate_routes8(const RouteList& list, const float (*sources)[MOD_LANES], float (*dest)[MOD_LANES]) noexcept;
void amp_terms8(const AmpRoutes& amp, const float (*sources)[MOD_LANES], float* c1, float* c2,
                float* static_target) noexcept;

struct EnvelopeSettings {
    float attack_s = 0.005f;
    float decay_s = 0.3f;
    float sustain = 0.0f;
    float release_s = 0.3f;
    bool exponential = false;
};
// Writes an envelope's stepping values for base rate `sr`, the drift, the lane's tolerances X and Y
// and its latched scale and sustain offset. Level and stage are left alone.
void set_envelope_stepping(AdsrCore& env, const EnvelopeSettings& s, float sr, float drift, float tol_x, float tol_y,
                           float scale, float sustain_offset) noexcept;

}  // namespace kelvo
