// Control-rate voice modulation maths. Audio thread.
#include "voice/voice_mod.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "dsp/random.h"

namespace kelvo {

// Splits x into floor i and fraction f in [0, 1), approximates 2^f with the polynomial and scales
// it by 2^i, built directly as exponent bits (i + 127) << 23. Example: x = 3.5 gives i = 3, f =
// 0.5, p ≈ 1.4142, e = 130 and a result of ≈ 11.314.
float fast2(float x) noexcept {
    if (std::isnan(x)) return x;
    if (x >= 128.0f) return INFINITY;
    // No denormals are produced: inputs of -150 and below return early, and any floor below -126
    // gives e <= 0, which also returns 0.
    if (x <= -150.0f) return 0.0f;
    const float i = std::floor(x);
    const float f = x - i;
    const float p =
        1.0f + f * (0.693147182f + f * (0.240226507f + f * (0.0555041097f + f * (0.00961812958f + f * 0.00133335998f))));
    const int e = static_cast<int>(i) + 127;
    if (e <= 0) return 0.0f;
    if (e > 254) return INFINITY;
    return p * std::bit_cast<float>(static_cast<std::uint32_t>(e) << 23);
}

// o centres the phase on 0. Sine is a parabola pair refined by 0.225 u (|u| - 1). Example: p =
// 0.25 gives o = -0.25, u = 16 x -0.25 x -0.25 = 1, and a result of 1.
float lfo_output(int shape, float p, float held) noexcept {
    const float o = p - 0.5f;
    switch (static_cast<LfoShape>(shape)) {
        case LfoShape::Sine: {
            const float u = 16.0f * o * (std::fabs(o) - 0.5f);
            return u + 0.225f * u * (std::fabs(u) - 1.0f);
        }
        case LfoShape::Tri: return 1.0f - 4.0f * std::fabs(o);
        case LfoShape::SawUp: return 2.0f * p - 1.0f;
        case LfoShape::SawDown: return 1.0f - 2.0f * p;
        case LfoShape::Square: return p < 0.5f ? 1.0f : -1.0f;
        case LfoShape::SampleHold: return held;
    }
    // Shape codes outside the enum output 0.
    return 0.0f;
}

// Tri starts at 0.25, where 1 - 4|o| = 0, and the saws at 0.5, their midpoint. Sine, Square and
// SampleHold start at 0, where Sine is 0 and Square is +1.
float lfo_start_phase(int shape) noexcept {
    switch (static_cast<LfoShape>(shape)) {
        case LfoShape::Tri: return 0.25f;
        case LfoShape::SawUp:
        case LfoShape::SawDown: return 0.5f;
        default: return 0.0f;
    }
}

namespace {

// lfo_output of four lanes for one of the six shapes, with the same operations in the same order.
F4 lfo_output4(LfoShape shape, F4 p, F4 held) noexcept {
    const F4 o = p - splat4(0.5f);
    switch (shape) {
        case LfoShape::Sine: {
            const F4 u = splat4(16.0f) * o * (abs4(o) - splat4(0.5f));
            return u + splat4(0.225f) * u * (abs4(u) - splat4(1.0f));
        }
        case LfoShape::Tri: return splat4(1.0f) - splat4(4.0f) * abs4(o);
        case LfoShape::SawUp: return splat4(2.0f) * p - splat4(1.0f);
        case LfoShape::SawDown: return splat4(1.0f) - splat4(2.0f) * p;
        case LfoShape::Square: return select4(less4(p, splat4(0.5f)), splat4(1.0f), splat4(-1.0f));
        case LfoShape::SampleHold: return held;
    }
    return splat4(0.0f);
}

// Lanes g..g+3 move on by increment x fraction; a wrap draws a new held value. Returns the new phases.
F4 advance4(LfoLanes& lfo, int g, F4 increment, float block_fraction) noexcept {
    // Only one wrap is taken per call; the stored phase keeps the remainder past 1.
    F4 p = loadu4(lfo.phase.data() + g) + increment * splat4(block_fraction);
    const F4 wrapped = {_mm_cmpge_ps(p.v, _mm_set1_ps(1.0f))};
    // movemask packs the compare into four bits, so the draw loop runs only for lanes that
    // wrapped. Each such lane steps its own xorshift state before drawing its held value from it.
    const int wraps = _mm_movemask_ps(wrapped.v);
    if (wraps) {
        p = select4(wrapped, p - splat4(1.0f), p);
        for (int j = 0; j < 4; ++j) {
            if (!(wraps & (1 << j))) continue;
            const auto i = static_cast<std::size_t>(g + j);
            lfo.state[i] = xorshift64(lfo.state[i]);
            lfo.held[i] = xorshift64_bipolar(lfo.state[i]);
        }
    }
    storeu4(lfo.phase.data() + g, p);
    return p;
}

}  // namespace

void advance_lfo(LfoLanes& lfo, float block_fraction) noexcept {
    // Reuses the increments stored by the last step_lfo; lanes that were never stepped have zero
    // increments and stay still.
    for (int g = 0; g < MOD_LANES; g += 4) advance4(lfo, g, loadu4(lfo.increment.data() + g), block_fraction);
}

void step_lfo(LfoLanes& lfo, float rate_hz, const float* rate_mod_oct, int shape, float block_fraction,
              float* out) noexcept {
    // Codes outside the enum skip the vector path and go lane by lane through lfo_output, which
    // returns 0 for them.
    const bool known_shape = shape >= 0 && shape <= static_cast<int>(LfoShape::SampleHold);
    for (int g = 0; g < MOD_LANES; g += 4) {
        // std::clamp as maxps/minps: max(lo, v) is lo > v ? lo : v, min(hi, v) is hi < v ? hi : v.
        const F4 octaves = min4(splat4(2.0f), max4(splat4(-2.0f), loadu4(rate_mod_oct + g)));
        alignas(16) float rho[4];
        // Every lane starts at the unmodulated rate; only lanes flagged below are overwritten.
        store4(rho, splat4(rate_hz));
        // Most lanes have no rate modulation; exp2(0) is exactly 1, so skipping it changes nothing.
        const int modulated = _mm_movemask_ps(_mm_cmpneq_ps(octaves.v, _mm_setzero_ps()));
        if (modulated) {
            alignas(16) float oct[4];
            store4(oct, octaves);
            for (int j = 0; j < 4; ++j) {
                // Example: 2 Hz with +1 octave gives 4 Hz; since octaves are already held to ±2,
                // the rate stays within a quarter and four times rate_hz.
                if (modulated & (1 << j)) rho[j] = rate_hz * std::exp2(oct[j]);
            }
        }
        // The rate is held to 0.001...40 Hz and divided by the lane's control rate. Example: 4 Hz
        // at a 1500 Hz control rate gives 0.0026667 cycles per full block. The increment is stored
        // before the advance, so advance_lfo can reuse it.
        const F4 increment = min4(splat4(40.0f), max4(splat4(0.001f), load4(rho))) / loadu4(lfo.control_rate.data() + g);
        storeu4(lfo.increment.data() + g, increment);
        const F4 p = advance4(lfo, g, increment, block_fraction);
        // Without an output buffer the phases and held values still move, so the LFO keeps time.
        if (!out) continue;
        if (known_shape) {
            storeu4(out + g, lfo_output4(static_cast<LfoShape>(shape), p, loadu4(lfo.held.data() + g)));
        } else {
            for (int j = 0; j < 4; ++j) {
                const auto i = static_cast<std::size_t>(g + j);
                out[i] = lfo_output(shape, lfo.phase[i], lfo.held[i]);
            }
        }
    }
}

// The negated test sends zero, negative and NaN glide times to 1, an instant jump. Example: count
// 32, sr 48000 and glide 0.1 s give 1 - exp(-32 / 4800) ≈ 0.00664.
float glide_coefficient(int count, float sr, float glide_s) noexcept {
    if (!(glide_s > 0.0f)) return 1.0f;
    return 1.0f - std::exp(-static_cast<float>(count) / (sr * glide_s));
}

PanGains pan_gains(float pan, float stack_gain) noexcept {
    // Pan -1...1 maps to an angle of 0...pi/2. At the centre the angle is pi/4 and cos = sin =
    // 1/sqrt 2, so with the sqrt 2 factor each side gets stack_gain.
    const float angle = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * (std::numbers::pi_v<float> * 0.25f);
    const float g = std::numbers::sqrt2_v<float> * stack_gain;
    return {std::cos(angle) * g, std::sin(angle) * g};
}

// k is the larger of two ramps: dt from 0.25 to 0.45, and dt x rate from 10 kHz to 18 kHz. gain is
// sinc^4 only when k > 0 and x > 0, and 1 otherwise. Example: dt = 0.35 at rate 20000 (7 kHz, so
// the second ramp is 0) gives k = 0.5 and gain ≈ 0.810^4 ≈ 0.431.
FadeWeight fade_weight(float dt, float rate) noexcept {
    const float f = dt * rate;
    const float k = std::max(std::clamp((dt - 0.25f) / 0.2f, 0.0f, 1.0f), std::clamp((f - 10000.0f) / 8000.0f, 0.0f, 1.0f));
    const float x = std::numbers::pi_v<float> * dt;
    float gain = 1.0f;
    if (k > 0.0f && x > 0.0f) {
        const float s = std::sin(x) / x;
        gain = (s * s) * (s * s);
    }
    return {k, gain};
}

// The five values are those of a2 cos 2x + b3 sin 3x + c5 sin 5x + d + sin x written as powers of
// sin x. This uses cos 2x = 1 - 2 sin^2 x, sin 3x = 3 sin x - 4 sin^3 x and sin 5x = 5 sin x - 20
// sin^3 x + 16 sin^5 x.
SineCoefficients sine_coefficients(float a, float b, float c, float d, float f, bool fm) noexcept {
    if (fm) return {0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    // Example: f = 440 Hz gives g = 1 + 0.06 x 2 = 1.12. g is held to 0.6...1.4, and f <= 1 skips
    // the log.
    const float g = f <= 1.0f ? 1.0f : std::clamp(1.0f + 0.06f * std::log2(f / 110.0f), 0.6f, 1.4f);
    // Each harmonic fades linearly from full to 0 as h x f rises from 16 kHz to 20 kHz. Example:
    // the third harmonic of 6000 Hz lies at 18 kHz and keeps 0.5.
    const auto harmonic = [f](float h) { return std::clamp((20000.0f - h * f) / 4000.0f, 0.0f, 1.0f); };
    const float a2 = a * g * harmonic(2.0f);
    const float b3 = b * g * harmonic(3.0f);
    const float c5 = c * g * harmonic(5.0f);
    return {a2 + d, 1.0f + 3.0f * b3 + 5.0f * c5, -2.0f * a2, -4.0f * b3 - 20.0f * c5, 16.0f * c5};
}

// Reads at most 16 slots, the capacity of the routes array. A slot qualifies with the amp
// destination, on == 1, a non-zero source and a non-zero depth. It is compiled alone, and its
// first route is appended.
AmpRoutes collect_amp_routes(const RoutingSlot* slots, int slot_count) noexcept {
    AmpRoutes amp;
    const int n = std::min(slot_count, 16);
    for (int i = 0; i < n; ++i) {
        const RoutingSlot& s = slots[i];
        if (s.dest != static_cast<std::uint8_t>(ModDest::amp) || s.on != 1 || s.source == 0 || !(s.depth != 0.0f)) {
            continue;
        }
        // Compiling the single slot gives the scale mode; the "Amp" depth scale is 1, so the depth is raw.
        const RouteList one = RouteList::from_slots(&s, 1);
        if (one.count == 0) continue;
        amp.routes[static_cast<std::size_t>(amp.count++)] = one.routes[0];
        // The flags are set whatever the curve, so a curved Env 1 route still sets env1_drives.
        amp.env1_drives = amp.env1_drives || s.source == static_cast<std::uint8_t>(ModSource::env1);
        amp.env2_drives = amp.env2_drives || s.source == static_cast<std::uint8_t>(ModSource::env2);
    }
    return amp;
}

// Linear routes (family 0, variant 0) from source index 0 or 1 add depth x scale to c1 or c2, for
// use against that envelope's level. Every other route is evaluated once through curve_value into
// static_target.
AmpTerms amp_terms(const AmpRoutes& amp, const float* sources) noexcept {
    AmpTerms t;
    for (int i = 0; i < amp.count; ++i) {
        const Route& r = amp.routes[static_cast<std::size_t>(i)];
        const float s = r.has_scale ? scale_factor(r.scale_mode, r.scale_curve_variant, sources[r.scale_source]) : 1.0f;
        const bool linear = r.curve_family == 0 && r.curve_variant == 0;
        if (linear && r.source == 0) {
            t.c1 += r.depth * s;
        } else if (linear && r.source == 1) {
            t.c2 += r.depth * s;
        } else {
            t.static_target += r.depth * s * curve_value(r.curve_family, r.curve_variant, sources[r.source]);
        }
    }
    return t;
}

// Zeroes every destination first, then adds route_amount per route in list order. The scale source
// is read only when has_scale is set.
void evaluate_routes(const RouteList& list, const float* sources, float* dest) noexcept {
    for (int d = 0; d < MOD_DEST_COUNT; ++d) dest[d] = 0.0f;
    // Route destinations are zero-based here, so ModDest::amp minus one is the amp index to skip.
    constexpr int amp = static_cast<int>(ModDest::amp) - 1;
    for (int i = 0; i < list.count; ++i) {
        const Route& r = list.routes[static_cast<std::size_t>(i)];
        if (r.dest == amp || r.dest >= MOD_DEST_COUNT || r.source >= MOD_SOURCE_COUNT) continue;
        dest[r.dest] += route_amount(r, sources[r.source], r.has_scale ? sources[r.scale_source] : 0.0f);
    }
}

namespace {

// curve_value, scale_factor and route_amount of four lanes, operation for operation.
F4 curve4(int family, int variant, F4 x) noexcept {
    // family first remaps x as 2x - 1, |x| or (x + 1) / 2. variant then gives y|y|, or a signed
    // square root formed by OR-ing y's sign bit onto sqrt |y|. Example: variant 2 maps y = -0.25
    // to -0.5.
    F4 y = x;
    switch (family) {
        case 1: y = splat4(2.0f) * x - splat4(1.0f); break;
        case 2: y = abs4(x); break;
        case 3: y = (x + splat4(1.0f)) * splat4(0.5f); break;
        default: break;
    }
    switch (variant) {
        case 1: return y * abs4(y);
        case 2: return {_mm_or_ps(_mm_sqrt_ps(abs4(y).v), _mm_and_ps(y.v, _mm_set1_ps(-0.0f)))};
        default: return y;
    }
}

F4 scale4(int mode, int variant, F4 z) noexcept {
    F4 s = z;
    switch (mode) {
        // Example: mode 1 maps z = 0.2 to 0.6, and variant 1 then gives 0.36.
        case 1: s = (z + splat4(1.0f)) * splat4(0.5f); break;
        case 2: s = abs4(z); break;
        case 3: s = splat4(2.0f) * z - splat4(1.0f); break;
        default: break;
    }
    s = min4(splat4(1.0f), max4(splat4(0.0f), s));  // std::clamp, NaN passing through
    if (variant == 1) return s * s;
    if (variant == 2) return {_mm_sqrt_ps(s.v)};
    return s;
}

// depth x scale of a route on four lanes.
F4 depth_scale4(const Route& r, const float* scale_source) noexcept {
    // The scale pointer is loaded only when has_scale is set, so without a scale its lanes are
    // never read.
    const F4 s = r.has_scale ? scale4(r.scale_mode, r.scale_curve_variant, loadu4(scale_source)) : splat4(1.0f);
    return splat4(r.depth) * s;
}

}  // namespace

// Routes are added to their destinations four lanes at a time in list order, with the same skips
// as evaluate_routes.
void evaluate_routes8(const RouteList& list, const float (*sources)[MOD_LANES], float (*dest)[MOD_LANES]) noexcept {
    for (int d = 0; d < MOD_DEST_COUNT; ++d) {
        for (int l = 0; l < MOD_LANES; ++l) dest[d][l] = 0.0f;
    }
    constexpr int amp = static_cast<int>(ModDest::amp) - 1;
    for (int i = 0; i < list.count; ++i) {
        const Route& r = list.routes[static_cast<std::size_t>(i)];
        if (r.dest == amp || r.dest >= MOD_DEST_COUNT || r.source >= MOD_SOURCE_COUNT) continue;
        for (int g = 0; g < MOD_LANES; g += 4) {
            const F4 a = depth_scale4(r, sources[r.scale_source] + g) *
                         curve4(r.curve_family, r.curve_variant, loadu4(sources[r.source] + g));
            storeu4(dest[r.dest] + g, loadu4(dest[r.dest] + g) + a);
        }
    }
}

// Routes go to c1, c2 or static_target by the same test as amp_terms. The linear sums skip curve4,
// because family 0 with variant 0 returns its input unchanged, so only depth x scale is added.
void amp_terms8(const AmpRoutes& amp, const float (*sources)[MOD_LANES], float* c1, float* c2,
                float* static_target) noexcept {
    for (int l = 0; l < MOD_LANES; ++l) c1[l] = c2[l] = static_target[l] = 0.0f;
    for (int i = 0; i < amp.count; ++i) {
        const Route& r = amp.routes[static_cast<std::size_t>(i)];
        const bool linear = r.curve_family == 0 && r.curve_variant == 0;
        float* const sum = linear && r.source == 0 ? c1 : linear && r.source == 1 ? c2 : nullptr;
        for (int g = 0; g < MOD_LANES; g += 4) {
            const F4 ds = depth_scale4(r, sources[r.scale_source] + g);
            if (sum) {
                storeu4(sum + g, loadu4(sum + g) + ds);
            } else {
                const F4 a = ds * curve4(r.curve_family, r.curve_variant, loadu4(sources[r.source] + g));
                storeu4(static_target + g, loadu4(static_target + g) + a);
            }
        }
    }
}

void set_envelope_stepping(AdsrCore& env, const EnvelopeSettings& s, float sr, float drift, float tol_x, float tol_y,
                           float scale, float sustain_offset) noexcept {
    // tau stretches every time by 12 % per unit of drift x tol_x. Sustain shifts by 3 % per unit
    // of drift x tol_y plus the offset, then is held to 0...1.
    const float tau = scale * (1.0f + 0.12f * drift * tol_x);
    const float sustain = std::clamp(s.sustain * (1.0f + 0.03f * drift * tol_y) + sustain_offset, 0.0f, 1.0f);
    // `!(x >= floor)` also catches NaN times.
    const auto floored = [](float t) { return !(t >= 1e-4f) ? 1e-4f : t; };
    // Times are floored to 0.1 ms, then become sample counts. Example: 5 ms at 48 kHz with tau 1
    // gives a = 240 and an attack increment of 1/240.
    const float a = sr * floored(s.attack_s * tau);
    const float q = sr * floored(s.decay_s * tau);
    env.sustain = sustain;
    env.attack_increment = 1.0f / a;
    // The linear decay covers the distance 1 - sustain in q samples.
    env.decay_decrement = (1.0f - sustain) / q;
    // Release stays in seconds, unlike attack and decay.
    env.release_s = floored(s.release_s * tau);
    // ln 6: an exponential attack aiming at 1.2 from 0 crosses 1 after exactly `a` samples.
    env.attack_coefficient = std::clamp(1.0f - std::exp(-1.7917595f / std::max(a, 1.0f)), 0.0f, 1.0f);
    // exp(-5 / q) leaves about e^-5 ≈ 0.67 % of the distance after q samples; the max with 1 keeps
    // the exponent at -5 or above.
    env.decay_coefficient = std::clamp(1.0f - std::exp(-5.0f / std::max(q, 1.0f)), 0.0f, 1.0f);
    env.exponential = s.exponential ? 1 : 0;
    env.rate = sr;
}

}  // namespace kelvo
