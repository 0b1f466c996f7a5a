// The oscillator's per-sample kernels, written once over an instruction set `T` (see oscillator_kernels.h
// for what `T` provides and why it must live in an anonymous namespace of the including file) and compiled
// once per instruction set: poly_oscillator.cpp for SSE2 (two groups of four lanes), poly_oscillator_avx2.cpp
// for AVX2 (the eight lanes in one register).
#pragma once

#include "voice/poly_oscillator.h"

#include <algorithm>
#include <numbers>

namespace kelvo {

// Defined in the AVX2 build; call only when the CPU runs AVX2.
void oscillator_process_avx2(PolyOscillator& o, Wave wave, const float* pulse_width, float* out,
                             float* naive_out) noexcept;
void oscillator_frames_avx2(PolyOscillator& o, Wave wave, const float* pulse_width, float* out, int frames) noexcept;
void oscillator_sync_avx2(PolyOscillator& s, PolyOscillator& m, Wave slave_wave, Wave master_wave,
                          const float* slave_pw, const float* master_pw, float* slave_out,
                          float* master_out) noexcept;
void oscillator_pm_avx2(PolyOscillator& c, PolyOscillator& m, const float* depth, Wave carrier_wave,
                        Wave modulator_wave, const float* carrier_pw, const float* modulator_pw, float* carrier_out,
                        float* modulator_out) noexcept;
void oscillator_fade_avx2(Wave wave, const float* phase, const float* pulse_width, const FadeWeights& weights,
                          float* out) noexcept;
void oscillator_last_phase_avx2(const PolyOscillator& o, float* last) noexcept;

}  // namespace kelvo

namespace kelvo::osc::simd {

inline constexpr float MIN_INCREMENT = 1e-12f;

template <Wave W>
struct WaveTag {
    static constexpr Wave value = W;
};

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

template <class T>
inline SineCoeffs<T> load_coeffs(const PolyOscillator& o, int g) noexcept {
    return {T::load(o.sine_coeffs[0] + g), T::load(o.sine_coeffs[1] + g), T::load(o.sine_coeffs[2] + g),
            T::load(o.sine_coeffs[3] + g), T::load(o.sine_coeffs[4] + g)};
}

template <class T, Wave W>
void process_kernel(PolyOscillator& o, const float* pulse_width, float* out, float* naive_out) noexcept {
    using V = typename T::V;
    for (int g = 0; g < OSC_LANES; g += T::WIDTH) {
        const V p = T::load(o.phase + g);
        const V dt = T::load(o.increment + g);
        const V dtc = T::max(dt, T::splat(MIN_INCREMENT));
        const V w = W == Wave::Pulse ? T::loadu(pulse_width + g) : T::splat(0.5f);
        const SineCoeffs<T> c = W == Wave::Sine ? load_coeffs<T>(o, g) : SineCoeffs<T>{};
        T::storeu(out + g, corrected_or_naive<T, W>(p, dtc, T::splat(1.0f) / dtc, w, c));
        if (naive_out) T::storeu(naive_out + g, naive_wave<T, W>(p, w, c));
        T::store(o.phase + g, wrap_once<T>(p + dt));
    }
}

// How many samples from phase p on (at most `limit`) are sure to be two samples or more from every lane's
// wrap, so a saw is its naive wave there (see corrected_or_naive). Conservative: 2.0001 increments cover the
// rounding of 1 / dt and of the distance, 1e-5 of phase the rounding of up to a few hundred advances. The
// phase stays below 1 - 2 dt, so it does not wrap either. 0 where a lane is near or its numbers are odd
// (NaN, negative or huge increment).
template <class T>
inline int saw_far_run(typename T::V p, typename T::V dt, typename T::V dtc, int limit) noexcept {
    using V = typename T::V;
    const V guard = T::splat(2.0001f) * dtc;
    const V last = T::splat(1.0f) - guard - T::splat(1e-5f);
    const V ok = T::and_(T::and_(T::ge(dt, T::splat(0.0f)), T::lt(dt, T::splat(0.25f))),
                         T::and_(T::ge(p, guard), T::ge(last, p)));
    // Samples f = 0... with p + f dt <= last; a zero increment (p never moves) gives inf or NaN, both 64.
    const V count = T::min(T::and_(ok, T::trunc(T::min((last - p) / dt, T::splat(64.0f))) + T::splat(1.0f)),
                           T::splat(static_cast<float>(limit)));
    alignas(32) float lanes[T::WIDTH];
    T::storeu(lanes, count);
    float run = lanes[0];
    for (int l = 1; l < T::WIDTH; ++l) run = lanes[l] < run ? lanes[l] : run;
    return static_cast<int>(run);
}

// process_kernel over consecutive samples, the phase kept in a register and everything that stays put for
// the call (increment, its inverse, width, shaper) computed once: the same operations per sample. A saw
// runs its stretches far from every wrap without testing each sample.
template <class T, Wave W>
void frames_kernel(PolyOscillator& o, const float* pulse_width, float* out, int frames) noexcept {
    using V = typename T::V;
    for (int g = 0; g < OSC_LANES; g += T::WIDTH) {
        V p = T::load(o.phase + g);
        const V dt = T::load(o.increment + g);
        const V dtc = T::max(dt, T::splat(MIN_INCREMENT));
        const V inv = T::splat(1.0f) / dtc;
        const V w = W == Wave::Pulse ? T::loadu(pulse_width + g) : T::splat(0.5f);
        const SineCoeffs<T> c = W == Wave::Sine ? load_coeffs<T>(o, g) : SineCoeffs<T>{};
        for (int f = 0; f < frames;) {
            if constexpr (W == Wave::Saw) {
                // The run ends before the wrap, where wrap_once would subtract +0: the same bits.
                const int end = f + saw_far_run<T>(p, dt, dtc, frames - f);
                for (; f < end; ++f) {
                    T::storeu(out + f * OSC_LANES + g, naive_wave<T, W>(p, w, c));
                    p = p + dt;
                }
                if (f == frames) break;
            }
            // A stretch ends about four samples before some lane's wrap: test those one by one before
            // looking for the next stretch.
            const int checked_end = W == Wave::Saw ? std::min(frames, f + 4) : frames;
            for (; f < checked_end; ++f) {
                T::storeu(out + f * OSC_LANES + g, corrected_or_naive<T, W>(p, dtc, inv, w, c));
                p = wrap_once<T>(p + dt);
            }
        }
        T::store(o.phase + g, p);
    }
}

// Pending-tap accumulators of one lane group for one sync sample.
template <class T>
struct Taps {
    using V = typename T::V;
    V current = T::splat(0.0f);
    V next = T::splat(0.0f);
    V after = T::splat(0.0f);
    V third = T::splat(0.0f);

    // A step of 2h (h already masked to 0 where absent) at fraction f in (0, 1] of the interval after the
    // current naive sample, spread over four output samples by the integrated cubic B-spline. Absent
    // steps still arrive with their computed position, which at a very low pitch lies some 1e10 samples
    // away: clamped, its powers stay finite and the zero h cancels them instead of making inf × 0.
    inline void add(V f, V h) noexcept {
        f = T::min(T::max(f, T::splat(0.0f)), T::splat(1.0f));
        const V n = T::splat(1.0f) - f;
        const V n2 = n * n;
        const V f2 = f * f;
        current = current + n2 * n2 * T::splat(1.0f / 12.0f) * h;
        next = next + step_near<T>(f) * h;
        after = after - step_near<T>(n) * h;
        third = third - f2 * f2 * T::splat(1.0f / 12.0f) * h;
    }
};

// The slave's own steps inside one sample: its wrap at 1 and, for a pulse, the width edges at w and 1 + w,
// over the phase stretch [ps, end) that precedes a reset (or the whole sample without one).
template <class T, Wave W>
inline void own_steps(Taps<T>& taps, typename T::V ps, typename T::V end, typename T::V offset, typename T::V inv_ds,
               typename T::V w) noexcept {
    using V = typename T::V;
    const V one = T::splat(1.0f);
    const V minus_one = T::splat(-1.0f);
    const V wrap_hit = T::ge(end, one);
    if constexpr (W == Wave::Saw) {
        taps.add(offset + (one - ps) * inv_ds, T::and_(wrap_hit, minus_one));
    } else {
        const V edge_hit = T::and_(T::lt(ps, w), T::ge(end, w));
        taps.add(offset + (w - ps) * inv_ds, T::and_(edge_hit, minus_one));
        taps.add(offset + (one - ps) * inv_ds, T::and_(wrap_hit, one));
        const V w1 = one + w;
        taps.add(offset + (w1 - ps) * inv_ds, T::and_(T::ge(end, w1), minus_one));
    }
}

template <class T, Wave SW, Wave MW>
void sync_kernel(PolyOscillator& s, PolyOscillator& m, const float* slave_pw, const float* master_pw,
                 float* slave_out, float* master_out) noexcept {
    using V = typename T::V;
    const V one = T::splat(1.0f);
    const V zero = T::splat(0.0f);
    for (int g = 0; g < OSC_LANES; g += T::WIDTH) {
        const V primed = T::ge(T::load(s.history[HISTORY_PRIMED] + g), T::splat(0.5f));

        // Master: its own corrected wave, delayed like the slave once primed.
        const V pm = T::load(m.phase + g);
        const V dm = T::load(m.increment + g);
        const V dmc = T::max(dm, T::splat(MIN_INCREMENT));
        const V inv_dm = one / dmc;
        const V mw = MW == Wave::Pulse ? T::loadu(master_pw + g) : T::splat(0.5f);
        const V mo = corrected_wave<T, MW>(pm, dmc, inv_dm, mw,
                                           MW == Wave::Sine ? load_coeffs<T>(m, g) : SineCoeffs<T>{});
        T::storeu(master_out + g, T::select(primed, T::load(m.history[HISTORY_PREVIOUS] + g), mo));
        T::store(m.history[HISTORY_PREVIOUS] + g, mo);

        // Where in this sample the master wraps.
        const V pm_end = pm + dm;
        const V wraps = T::ge(pm_end, one);
        const V frac_before = T::min(T::max(one - (pm_end - one) * inv_dm, T::splat(0x1p-126f)), one);
        const V frac_after = one - frac_before;
        T::store(m.phase + g, wrap_once<T>(pm_end));

        // Slave.
        const V ps = T::load(s.phase + g);
        const V ds = T::load(s.increment + g);
        const V dsc = T::max(ds, T::splat(MIN_INCREMENT));
        const V inv_ds = one / dsc;
        const V sw = SW == Wave::Pulse ? T::loadu(slave_pw + g) : T::splat(0.5f);
        const SineCoeffs<T> sc = SW == Wave::Sine ? load_coeffs<T>(s, g) : SineCoeffs<T>{};
        const V naive = naive_wave<T, SW>(ps, sw, sc);

        Taps<T> taps;
        const V reset_end = ps + frac_before * ds;  // unwrapped slave phase at the master's wrap
        const V before_reset = frac<T>(reset_end);
        const V h = (naive_wave<T, SW>(zero, sw, sc) - naive_wave<T, SW>(before_reset, sw, sc)) * T::splat(0.5f);
        taps.add(frac_before, T::and_(wraps, h));

        const V restart = frac_after * ds;  // slave phase after the reset, at the next sample
        if constexpr (SW == Wave::Saw || SW == Wave::Pulse) {
            own_steps<T, SW>(taps, ps, T::select(wraps, reset_end, ps + ds), zero, inv_ds, sw);
            if constexpr (SW == Wave::Pulse) {
                // After the reset the slave restarts high and may cross its width edge again.
                const V hit = T::and_(wraps, T::ge(restart, sw));
                taps.add(frac_before + sw * inv_ds, T::and_(hit, T::splat(-1.0f)));
            }
        }

        const V previous = T::load(s.history[HISTORY_PREVIOUS] + g);
        const V out = T::select(primed, previous, naive) + taps.current + T::load(s.history[1] + g);
        T::storeu(slave_out + g, out);
        T::store(s.history[1] + g, T::load(s.history[2] + g) + taps.next);
        T::store(s.history[2] + g, T::load(s.history[3] + g) + taps.after);
        T::store(s.history[3] + g, taps.third);
        T::store(s.history[HISTORY_PREVIOUS] + g, naive);
        T::store(s.history[HISTORY_PRIMED] + g, one);
        T::store(s.phase + g, T::select(wraps, restart, wrap_once<T>(ps + ds)));
    }
}

// Derivative of the modulator's naive wave with respect to its phase.
template <class T, Wave MW>
inline typename T::V modulator_slope(typename T::V pm) noexcept {
    if constexpr (MW == Wave::Sine) {
        return T::splat(2.0f * std::numbers::pi_v<float>) * sine_of_phase<T>(wrap_once<T>(pm + T::splat(0.25f)));
    } else if constexpr (MW == Wave::Triangle) {
        return T::select(T::lt(pm, T::splat(0.5f)), T::splat(4.0f), T::splat(-4.0f));
    } else if constexpr (MW == Wave::Saw) {
        return T::splat(2.0f);
    } else {
        return T::splat(0.0f);
    }
}

// The carrier's residuals use the instantaneous increment of its modulated phase, so the corrections stay
// matched to how fast the phase really sweeps past a discontinuity.
template <class T, Wave CW, Wave MW>
void pm_kernel(PolyOscillator& c, PolyOscillator& m, const float* depth, const float* carrier_pw,
               const float* modulator_pw, float* carrier_out, float* modulator_out) noexcept {
    using V = typename T::V;
    const V one = T::splat(1.0f);
    for (int g = 0; g < OSC_LANES; g += T::WIDTH) {
        const V pm = T::load(m.phase + g);
        const V dm = T::load(m.increment + g);
        const V dmc = T::max(dm, T::splat(MIN_INCREMENT));
        const V mw = MW == Wave::Pulse ? T::loadu(modulator_pw + g) : T::splat(0.5f);
        const V mod = corrected_wave<T, MW>(pm, dmc, one / dmc, mw,
                                            MW == Wave::Sine ? load_coeffs<T>(m, g) : SineCoeffs<T>{});
        T::storeu(modulator_out + g, mod);
        T::store(m.phase + g, wrap_once<T>(pm + dm));

        const V d = T::loadu(depth + g);
        const V pc = T::load(c.phase + g);
        const V dc = T::load(c.increment + g);
        const V phi = frac<T>(pc + d * mod);
        const V de = T::max(T::min(T::abs(d * modulator_slope<T, MW>(pm) * dm + dc), T::splat(0.25f)),
                            T::splat(MIN_INCREMENT));
        const V cw = CW == Wave::Pulse ? T::loadu(carrier_pw + g) : T::splat(0.5f);
        T::storeu(carrier_out + g, corrected_wave<T, CW>(phi, de, one / de, cw,
                                                          CW == Wave::Sine ? load_coeffs<T>(c, g) : SineCoeffs<T>{}));
        T::store(c.modulated_phase + g, phi);
        T::store(c.phase + g, wrap_once<T>(pc + dc));
    }
}

template <class T, Wave W>
inline typename T::V fundamental(typename T::V phi, typename T::V w) noexcept {
    if constexpr (W == Wave::Saw) {
        return T::splat(-2.0f / std::numbers::pi_v<float>) * fast_sin_cycles<T>(phi);
    } else if constexpr (W == Wave::Triangle) {
        return T::splat(-8.0f / (std::numbers::pi_v<float> * std::numbers::pi_v<float>)) *
               fast_sin_cycles<T>(phi + T::splat(0.25f));
    } else {
        return T::splat(4.0f / std::numbers::pi_v<float>) * fast_sin_cycles<T>(w * T::splat(0.5f)) *
               fast_sin_cycles<T>(phi - w * T::splat(0.5f) + T::splat(0.25f));
    }
}

template <class T, Wave W>
void fade_kernel(const float* phase, const float* pulse_width, const FadeWeights& weights, float* out) noexcept {
    using V = typename T::V;
    for (int g = 0; g < OSC_LANES; g += T::WIDTH) {
        const V w = W == Wave::Pulse ? T::loadu(pulse_width + g) : T::splat(0.5f);
        const V y = T::loadu(out + g);
        const V target = T::load(weights.gain + g) * fundamental<T, W>(T::loadu(phase + g), w);
        T::storeu(out + g, y + (target - y) * T::load(weights.k + g));
    }
}

// Entry points with the waves as run-time values; each includer instantiates them for its own `T`. The
// free-running one is per sample on the hottest path: without the naive output it is its own instantiation,
// so the test for it folds away.
template <class T, bool NAIVE = true>
void process(PolyOscillator& o, Wave wave, const float* pulse_width, float* out, float* naive_out) noexcept {
    dispatch_wave(wave, [&](auto w) {
        process_kernel<T, decltype(w)::value>(o, pulse_width, out, NAIVE ? naive_out : nullptr);
    });
}

template <class T>
void frames(PolyOscillator& o, Wave wave, const float* pulse_width, float* out, int count) noexcept {
    dispatch_wave(wave, [&](auto w) { frames_kernel<T, decltype(w)::value>(o, pulse_width, out, count); });
}

template <class T>
void sync(PolyOscillator& s, PolyOscillator& m, Wave slave_wave, Wave master_wave, const float* slave_pw,
          const float* master_pw, float* slave_out, float* master_out) noexcept {
    dispatch_wave(slave_wave, [&](auto sw) {
        dispatch_wave(master_wave, [&](auto mw) {
            sync_kernel<T, decltype(sw)::value, decltype(mw)::value>(s, m, slave_pw, master_pw, slave_out,
                                                                     master_out);
        });
    });
}

template <class T>
void pm(PolyOscillator& c, PolyOscillator& m, const float* depth, Wave carrier_wave, Wave modulator_wave,
        const float* carrier_pw, const float* modulator_pw, float* carrier_out, float* modulator_out) noexcept {
    dispatch_wave(carrier_wave, [&](auto cw) {
        dispatch_wave(modulator_wave, [&](auto mw) {
            pm_kernel<T, decltype(cw)::value, decltype(mw)::value>(c, m, depth, carrier_pw, modulator_pw,
                                                                   carrier_out, modulator_out);
        });
    });
}

template <class T>
void fade(Wave wave, const float* phase, const float* pulse_width, const FadeWeights& weights, float* out) noexcept {
    switch (wave) {
    case Wave::Sine:
        return;
    case Wave::Triangle:
        return fade_kernel<T, Wave::Triangle>(phase, pulse_width, weights, out);
    case Wave::Saw:
        return fade_kernel<T, Wave::Saw>(phase, pulse_width, weights, out);
    case Wave::Pulse:
    default:
        return fade_kernel<T, Wave::Pulse>(phase, pulse_width, weights, out);
    }
}

// The phase the last sample used.
template <class T>
void last_phase(const PolyOscillator& o, float* last) noexcept {
    for (int g = 0; g < OSC_LANES; g += T::WIDTH)
        T::storeu(last + g, frac<T>(T::load(o.phase + g) - T::load(o.increment + g)));
}

}  // namespace kelvo::osc::simd
