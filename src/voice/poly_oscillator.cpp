#include "voice/poly_oscillator.h"

#include "base/check.h"
#include "dsp/random.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace kelvo {

using namespace osc;

namespace {

constexpr std::uint32_t BUILTIN_DRIFT_SEED = 0x6B43A9B5u;
constexpr float MIN_INCREMENT = 1e-12f;

template <Wave W>
using WaveTag = std::integral_constant<Wave, W>;

// Calls f with the wave as a compile-time tag; the wave is uniform across the bank, so this is the only
// branch the kernels take.
template <class F>
void dispatch_wave(Wave w, F&& f) noexcept {
    switch (w) {
    case Wave::Sine:
        return f(WaveTag<Wave::Sine>{});
    case Wave::Triangle:
        return f(WaveTag<Wave::Triangle>{});
    case Wave::Saw:
        return f(WaveTag<Wave::Saw>{});
    case Wave::Pulse:
    default:
        return f(WaveTag<Wave::Pulse>{});
    }
}

SineCoeffs4 load_coeffs(const PolyOscillator& o, int g) noexcept {
    return {load4(o.sine_coeffs[0] + g), load4(o.sine_coeffs[1] + g), load4(o.sine_coeffs[2] + g),
            load4(o.sine_coeffs[3] + g), load4(o.sine_coeffs[4] + g)};
}

template <Wave W>
void process_kernel(PolyOscillator& o, const float* pulse_width, float* out, float* naive_out) noexcept {
    for (int g = 0; g < OSC_LANES; g += 4) {
        const F4 p = load4(o.phase + g);
        const F4 dt = load4(o.increment + g);
        const F4 dtc = max4(dt, splat4(MIN_INCREMENT));
        const F4 w = W == Wave::Pulse ? loadu4(pulse_width + g) : splat4(0.5f);
        const SineCoeffs4 c = W == Wave::Sine ? load_coeffs(o, g) : SineCoeffs4{};
        storeu4(out + g, corrected_wave<W>(p, dtc, splat4(1.0f) / dtc, w, c));
        if (naive_out) storeu4(naive_out + g, naive_wave<W>(p, w, c));
        store4(o.phase + g, wrap_once4(p + dt));
    }
}

// Pending-tap accumulators of one lane group for one sync sample.
struct Taps {
    F4 current = splat4(0.0f);
    F4 next = splat4(0.0f);
    F4 after = splat4(0.0f);
    F4 third = splat4(0.0f);

    // A step of 2h (h already masked to 0 where absent) at fraction f in (0, 1] of the interval after the
    // current naive sample, spread over four output samples by the integrated cubic B-spline. Absent
    // steps still arrive with their computed position, which at a very low pitch lies some 1e10 samples
    // away: clamped, its powers stay finite and the zero h cancels them instead of making inf × 0.
    void add(F4 f, F4 h) noexcept {
        f = min4(max4(f, splat4(0.0f)), splat4(1.0f));
        const F4 n = splat4(1.0f) - f;
        const F4 n2 = n * n;
        const F4 f2 = f * f;
        current = current + n2 * n2 * splat4(1.0f / 12.0f) * h;
        next = next + step_near(f) * h;
        after = after - step_near(n) * h;
        third = third - f2 * f2 * splat4(1.0f / 12.0f) * h;
    }
};

// The slave's own steps inside one sample: its wrap at 1 and, for a pulse, the width edges at w and 1 + w,
// over the phase stretch [ps, end) that precedes a reset (or the whole sample without one).
template <Wave W>
void own_steps(Taps& taps, F4 ps, F4 end, F4 offset, F4 inv_ds, F4 w) noexcept {
    const F4 one = splat4(1.0f);
    const F4 minus_one = splat4(-1.0f);
    const F4 wrap_hit = ge4(end, one);
    if constexpr (W == Wave::Saw) {
        taps.add(offset + (one - ps) * inv_ds, and4(wrap_hit, minus_one));
    } else {
        const F4 edge_hit = and4(less4(ps, w), ge4(end, w));
        taps.add(offset + (w - ps) * inv_ds, and4(edge_hit, minus_one));
        taps.add(offset + (one - ps) * inv_ds, and4(wrap_hit, one));
        const F4 w1 = one + w;
        taps.add(offset + (w1 - ps) * inv_ds, and4(ge4(end, w1), minus_one));
    }
}

template <Wave SW, Wave MW>
void sync_kernel(PolyOscillator& s, PolyOscillator& m, const float* slave_pw, const float* master_pw,
                 float* slave_out, float* master_out) noexcept {
    const F4 one = splat4(1.0f);
    const F4 zero = splat4(0.0f);
    for (int g = 0; g < OSC_LANES; g += 4) {
        const F4 primed = ge4(load4(s.history[HISTORY_PRIMED] + g), splat4(0.5f));

        // Master: its own corrected wave, delayed like the slave once primed.
        const F4 pm = load4(m.phase + g);
        const F4 dm = load4(m.increment + g);
        const F4 dmc = max4(dm, splat4(MIN_INCREMENT));
        const F4 inv_dm = one / dmc;
        const F4 mw = MW == Wave::Pulse ? loadu4(master_pw + g) : splat4(0.5f);
        const F4 mo = corrected_wave<MW>(pm, dmc, inv_dm, mw, MW == Wave::Sine ? load_coeffs(m, g) : SineCoeffs4{});
        storeu4(master_out + g, select4(primed, load4(m.history[HISTORY_PREVIOUS] + g), mo));
        store4(m.history[HISTORY_PREVIOUS] + g, mo);

        // Where in this sample the master wraps.
        const F4 pm_end = pm + dm;
        const F4 wraps = ge4(pm_end, one);
        const F4 frac_before =
            min4(max4(one - (pm_end - one) * inv_dm, splat4(0x1p-126f)), one);
        const F4 frac_after = one - frac_before;
        store4(m.phase + g, wrap_once4(pm_end));

        // Slave.
        const F4 ps = load4(s.phase + g);
        const F4 ds = load4(s.increment + g);
        const F4 dsc = max4(ds, splat4(MIN_INCREMENT));
        const F4 inv_ds = one / dsc;
        const F4 sw = SW == Wave::Pulse ? loadu4(slave_pw + g) : splat4(0.5f);
        const SineCoeffs4 sc = SW == Wave::Sine ? load_coeffs(s, g) : SineCoeffs4{};
        const F4 naive = naive_wave<SW>(ps, sw, sc);

        Taps taps;
        const F4 reset_end = ps + frac_before * ds;  // unwrapped slave phase at the master's wrap
        const F4 before_reset = frac4(reset_end);
        const F4 h = (naive_wave<SW>(zero, sw, sc) - naive_wave<SW>(before_reset, sw, sc)) * splat4(0.5f);
        taps.add(frac_before, and4(wraps, h));

        const F4 restart = frac_after * ds;  // slave phase after the reset, at the next sample
        if constexpr (SW == Wave::Saw || SW == Wave::Pulse) {
            own_steps<SW>(taps, ps, select4(wraps, reset_end, ps + ds), zero, inv_ds, sw);
            if constexpr (SW == Wave::Pulse) {
                // After the reset the slave restarts high and may cross its width edge again.
                const F4 hit = and4(wraps, ge4(restart, sw));
                taps.add(frac_before + sw * inv_ds, and4(hit, splat4(-1.0f)));
            }
        }

        const F4 previous = load4(s.history[HISTORY_PREVIOUS] + g);
        const F4 out = select4(primed, previous, naive) + taps.current + load4(s.history[1] + g);
        storeu4(slave_out + g, out);
        store4(s.history[1] + g, load4(s.history[2] + g) + taps.next);
        store4(s.history[2] + g, load4(s.history[3] + g) + taps.after);
        store4(s.history[3] + g, taps.third);
        store4(s.history[HISTORY_PREVIOUS] + g, naive);
        store4(s.history[HISTORY_PRIMED] + g, one);
        store4(s.phase + g, select4(wraps, restart, wrap_once4(ps + ds)));
    }
}

// Derivative of the modulator's naive wave with respect to its phase.
template <Wave MW>
F4 modulator_slope(F4 pm) noexcept {
    if constexpr (MW == Wave::Sine) {
        return splat4(2.0f * std::numbers::pi_v<float>) * sine_of_phase(wrap_once4(pm + splat4(0.25f)));
    } else if constexpr (MW == Wave::Triangle) {
        return select4(less4(pm, splat4(0.5f)), splat4(4.0f), splat4(-4.0f));
    } else if constexpr (MW == Wave::Saw) {
        return splat4(2.0f);
    } else {
        return splat4(0.0f);
    }
}

// The carrier's residuals use the instantaneous increment of its modulated phase, so the corrections stay
// matched to how fast the phase really sweeps past a discontinuity.
template <Wave CW, Wave MW>
void pm_kernel(PolyOscillator& c, PolyOscillator& m, const float* depth, const float* carrier_pw,
               const float* modulator_pw, float* carrier_out, float* modulator_out) noexcept {
    const F4 one = splat4(1.0f);
    for (int g = 0; g < OSC_LANES; g += 4) {
        const F4 pm = load4(m.phase + g);
        const F4 dm = load4(m.increment + g);
        const F4 dmc = max4(dm, splat4(MIN_INCREMENT));
        const F4 mw = MW == Wave::Pulse ? loadu4(modulator_pw + g) : splat4(0.5f);
        const F4 mod = corrected_wave<MW>(pm, dmc, one / dmc, mw, MW == Wave::Sine ? load_coeffs(m, g) : SineCoeffs4{});
        storeu4(modulator_out + g, mod);
        store4(m.phase + g, wrap_once4(pm + dm));

        const F4 d = loadu4(depth + g);
        const F4 pc = load4(c.phase + g);
        const F4 dc = load4(c.increment + g);
        const F4 phi = frac4(pc + d * mod);
        const F4 de = max4(min4(abs4(d * modulator_slope<MW>(pm) * dm + dc), splat4(0.25f)), splat4(MIN_INCREMENT));
        const F4 cw = CW == Wave::Pulse ? loadu4(carrier_pw + g) : splat4(0.5f);
        storeu4(carrier_out + g,
                corrected_wave<CW>(phi, de, one / de, cw, CW == Wave::Sine ? load_coeffs(c, g) : SineCoeffs4{}));
        store4(c.modulated_phase + g, phi);
        store4(c.phase + g, wrap_once4(pc + dc));
    }
}

template <Wave W>
F4 fundamental(F4 phi, F4 w) noexcept {
    if constexpr (W == Wave::Saw) {
        return splat4(-2.0f / std::numbers::pi_v<float>) * fast_sin_cycles(phi);
    } else if constexpr (W == Wave::Triangle) {
        return splat4(-8.0f / (std::numbers::pi_v<float> * std::numbers::pi_v<float>)) *
               fast_sin_cycles(phi + splat4(0.25f));
    } else {
        return splat4(4.0f / std::numbers::pi_v<float>) * fast_sin_cycles(w * splat4(0.5f)) *
               fast_sin_cycles(phi - w * splat4(0.5f) + splat4(0.25f));
    }
}

template <Wave W>
void fade_kernel(const float* phase, const float* pulse_width, const FadeWeights& weights, float* out) noexcept {
    for (int g = 0; g < OSC_LANES; g += 4) {
        const F4 w = W == Wave::Pulse ? loadu4(pulse_width + g) : splat4(0.5f);
        const F4 y = loadu4(out + g);
        const F4 target = load4(weights.gain + g) * fundamental<W>(loadu4(phase + g), w);
        storeu4(out + g, y + (target - y) * load4(weights.k + g));
    }
}

}  // namespace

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

PolyOscillator::PolyOscillator() noexcept { set_drift_seed(BUILTIN_DRIFT_SEED); }

// No 32-bit seed mixes to 0 in SineProfile::of for lanes 0-7 (checked by solving the congruence), so
// this cannot hit the zero-seed check.
void PolyOscillator::set_drift_seed(std::uint32_t seed) noexcept {
    seed |= 1u;
    for (int i = 0; i < OSC_LANES; ++i) {
        drift_lanes[i] = {seed + static_cast<std::uint32_t>(i), 0.0f, 0.005f};
        drift_semitones[i] = 0.0f;
        const SineProfile p = SineProfile::of(seed, static_cast<std::uint64_t>(i));
        profiles[i] = p;
        sine_coeffs[0][i] = p.a + p.d;
        sine_coeffs[1][i] = 1.0f + 3.0f * p.b + 5.0f * p.c;
        sine_coeffs[2][i] = -2.0f * p.a;
        sine_coeffs[3][i] = -4.0f * p.b - 20.0f * p.c;
        sine_coeffs[4][i] = 16.0f * p.c;
    }
    drift_ticks = 0;
}

void PolyOscillator::tick_drift(float amount) noexcept {
    // A NaN amount counts as off rather than spreading NaN into every pitch.
    if (!(amount > 0.0f)) {
        for (float& d : drift_semitones) d = 0.0f;
        return;
    }
    if (drift_ticks == 0) {
        drift_ticks = 1;
        return;
    }
    drift_ticks = 0;
    for (int i = 0; i < OSC_LANES; ++i) {
        DriftLane& l = drift_lanes[i];
        l.state = drift_lcg(l.state);
        const float r = static_cast<float>(static_cast<std::int32_t>(l.state)) * 0x1p-31f;
        l.walk = std::clamp(l.walk + l.step * r, -1.0f, 1.0f);
        drift_semitones[i] = l.walk * amount * 0.125f;
    }
}

void PolyOscillator::process(Wave wave, const float* pulse_width, float* out) noexcept {
    dispatch_wave(wave, [&](auto w) { process_kernel<decltype(w)::value>(*this, pulse_width, out, nullptr); });
}

void PolyOscillator::process(Wave wave, const float* pulse_width, float* out, float* naive_out) noexcept {
    dispatch_wave(wave, [&](auto w) { process_kernel<decltype(w)::value>(*this, pulse_width, out, naive_out); });
}

void PolyOscillator::process_sync(PolyOscillator& master, Wave slave_wave, Wave master_wave,
                                  const float* slave_pulse_width, const float* master_pulse_width, float* slave_out,
                                  float* master_out) noexcept {
    dispatch_wave(slave_wave, [&](auto sw) {
        dispatch_wave(master_wave, [&](auto mw) {
            sync_kernel<decltype(sw)::value, decltype(mw)::value>(*this, master, slave_pulse_width,
                                                                  master_pulse_width, slave_out, master_out);
        });
    });
}

void PolyOscillator::process_pm(PolyOscillator& modulator, const float* depth, Wave carrier_wave,
                                Wave modulator_wave, const float* carrier_pulse_width,
                                const float* modulator_pulse_width, float* carrier_out,
                                float* modulator_out) noexcept {
    dispatch_wave(carrier_wave, [&](auto cw) {
        dispatch_wave(modulator_wave, [&](auto mw) {
            pm_kernel<decltype(cw)::value, decltype(mw)::value>(*this, modulator, depth, carrier_pulse_width,
                                                                modulator_pulse_width, carrier_out, modulator_out);
        });
    });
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
    if (wave == Wave::Sine) return;
    alignas(16) float last[OSC_LANES];
    for (int g = 0; g < OSC_LANES; g += 4) store4(last + g, frac4(load4(phase + g) - load4(increment + g)));
    fade_at_phase(wave, last, pulse_width, weights, out);
}

void fade_at_phase(Wave wave, const float* phase, const float* pulse_width, const FadeWeights& weights,
                   float* out) noexcept {
    switch (wave) {
    case Wave::Sine:
        return;
    case Wave::Triangle:
        return fade_kernel<Wave::Triangle>(phase, pulse_width, weights, out);
    case Wave::Saw:
        return fade_kernel<Wave::Saw>(phase, pulse_width, weights, out);
    case Wave::Pulse:
    default:
        return fade_kernel<Wave::Pulse>(phase, pulse_width, weights, out);
    }
}

void PolyOscillator::clear_history(int lane) noexcept {
    KELVO_CHECK(lane >= 0 && lane < OSC_LANES, "oscillator lane out of range");
    for (auto& row : history) row[lane] = 0.0f;
}

void PolyOscillator::clear_primed() noexcept {
    for (float& v : history[HISTORY_PRIMED]) v = 0.0f;
}

}  // namespace kelvo
