// The ladder's per-sample loop, written once over an instruction set `T` and compiled once per instruction
// set (voice_filter.cpp for SSE2, voice_filter_avx2.cpp for AVX2) with contraction off, so every lane sees
// the same operations in the same order and both builds agree bit for bit.
//
// `T` must be declared in an anonymous namespace of the including file. Every function here is a template
// on it, so its instantiations stay local to that object file: an AVX2 copy can never be picked by the
// linker to stand in for the baseline one. For the same reason nothing here calls a non-template inline
// function. `T` provides a vector type V of T::WIDTH lanes with + - * /, and static load (of the 32-byte
// VoiceFilter arrays, which are only 16-byte aligned), loadu, store, storeu, splat, min, max and abs.
#pragma once

#include "voice/saturator.h"
#include "voice/voice_filter.h"

namespace kelvo {

// Defined in the AVX2 build; call only when the CPU runs AVX2. `nf` is 1, 2 or 4 filters sharing mode and
// slope; arguments as for VoiceFilter::process_steps.
void ladder_run_avx2(VoiceFilter* const* f, const float* const* in, float* const* out, int nf, int frames,
                     int steps, int ramp_steps) noexcept;

}  // namespace kelvo

namespace kelvo::ladder {

template <class T>
struct Saturated {
    typename T::V value, gain;
};

// saturate_with_gain4 for any width, in its operation order.
template <class T>
Saturated<T> saturate_with_gain(typename T::V v) noexcept {
    using V = typename T::V;
    const V clip = T::splat(SATURATOR_CLIP);
    const V c = T::min(T::max(v, T::splat(-SATURATOR_CLIP)), clip);
    const V c2 = T::min(v * v, T::splat(SATURATOR_CLIP2));
    const V c4 = c2 * c2;
    const V num = (T::splat(10395.0f) + T::splat(1260.0f) * c2) + T::splat(21.0f) * c4;
    const V den = (T::splat(10395.0f) + T::splat(4725.0f) * c2) + c4 * (T::splat(210.0f) + c2);
    return {c * num / den, num * clip / (den * T::max(T::abs(v), clip))};
}

// Output taps by mode and slope; the stage outputs are the binomial weights of (1 - lowpass)^n mixes.
template <class T, FilterMode M, bool S24>
typename T::V mix(typename T::V u, typename T::V y1, typename T::V y2, typename T::V y3, typename T::V y4) noexcept {
    if constexpr (M == FilterMode::LP) {
        return S24 ? y4 : y2;
    } else if constexpr (M == FilterMode::HP) {
        if constexpr (S24) {
            return u - T::splat(4.0f) * y1 + T::splat(6.0f) * y2 - T::splat(4.0f) * y3 + y4;
        } else {
            return u - T::splat(2.0f) * y1 + y2;
        }
    } else if constexpr (M == FilterMode::BP) {
        if constexpr (S24) {
            return T::splat(4.0f) * y2 - T::splat(8.0f) * y3 + T::splat(4.0f) * y4;
        } else {
            return T::splat(2.0f) * y1 - T::splat(2.0f) * y2;
        }
    } else {
        return u - T::splat(2.0f) * y1 + T::splat(2.0f) * y2;
    }
}

// The per-sample chain (feedback solve, then four saturating stages) is latency-bound, so the lane groups
// of NF filters advance stage by stage in one body and their dependency chains overlap. `steps` runs of
// `frames` frames each; after each of the first `ramp_steps` runs the coefficients take one ramp step, with
// the additions step_ramps makes.
template <class T, FilterMode M, bool S24, int NF>
void loop(VoiceFilter* const* f, const float* const* in, float* const* out, int frames, int steps,
          int ramp_steps) noexcept {
    using V = typename T::V;
    constexpr int W = T::WIDTH;
    constexpr int PER = FILTER_LANES / W;  // groups per filter
    constexpr int GROUPS = NF * PER;
    static_assert(PER * W == FILTER_LANES);
    V s[4][GROUPS], n[4][GROUPS], G[GROUPS], K[GROUPS], D[GROUPS], H[GROUPS];
    for (int gr = 0; gr < GROUPS; ++gr) {
        const VoiceFilter& v = *f[gr / PER];
        const int at = W * (gr % PER);
        for (int i = 0; i < 4; ++i) {
            s[i][gr] = T::load(v.stage[i] + at);
            n[i][gr] = T::load(v.secant[i] + at);
        }
        G[gr] = T::load(v.g + at);
        H[gr] = T::splat(1.0f) - G[gr];
        K[gr] = T::load(v.k + at);
        D[gr] = T::load(v.drive + at);
    }
    for (int st = 0, fr = 0; st < steps; ++st) {
        for (const int end = fr + frames; fr < end; ++fr) {
            V x[GROUPS], u[GROUPS], y[4][GROUPS];
            for (int gr = 0; gr < GROUPS; ++gr) {
                x[gr] = T::loadu(in[gr / PER] + fr * FILTER_LANES + W * (gr % PER));
                const V a1 = n[0][gr] * G[gr], a2 = n[1][gr] * G[gr], a3 = n[2][gr] * G[gr], a4 = n[3][gr] * G[gr];
                const V b1 = H[gr] * s[0][gr], b2 = H[gr] * s[1][gr], b3 = H[gr] * s[2][gr], b4 = H[gr] * s[3][gr];
                const V A = a1 * a2 * a3 * a4;
                const V S = a4 * (a3 * (a2 * b1 + b2) + b3) + b4;
                u[gr] = (D[gr] * x[gr] - K[gr] * S) / (T::splat(1.0f) + K[gr] * A);
            }
            for (int i = 0; i < 4; ++i) {
                for (int gr = 0; gr < GROUPS; ++gr) {
                    const Saturated<T> t = saturate_with_gain<T>(i == 0 ? u[gr] : y[i - 1][gr]);
                    y[i][gr] = G[gr] * t.value + H[gr] * s[i][gr];
                    s[i][gr] = y[i][gr] + y[i][gr] - s[i][gr];
                    n[i][gr] = t.gain;
                }
            }
            for (int gr = 0; gr < GROUPS; ++gr)
                T::storeu(out[gr / PER] + fr * FILTER_LANES + W * (gr % PER),
                          mix<T, M, S24>(u[gr], y[0][gr], y[1][gr], y[2][gr], y[3][gr]));
        }
        if (st < ramp_steps) {
            for (int gr = 0; gr < GROUPS; ++gr) {
                const VoiceFilter& v = *f[gr / PER];
                const int at = W * (gr % PER);
                G[gr] = G[gr] + T::load(v.g_step + at);
                H[gr] = T::splat(1.0f) - G[gr];
                K[gr] = K[gr] + T::load(v.k_step + at);
                D[gr] = D[gr] + T::load(v.drive_step + at);
            }
        }
    }
    for (int gr = 0; gr < GROUPS; ++gr) {
        VoiceFilter& v = *f[gr / PER];
        const int at = W * (gr % PER);
        for (int i = 0; i < 4; ++i) {
            T::store(v.stage[i] + at, s[i][gr]);
            T::store(v.secant[i] + at, n[i][gr]);
        }
        if (ramp_steps > 0) {
            T::store(v.g + at, G[gr]);
            T::store(v.k + at, K[gr]);
            T::store(v.drive + at, D[gr]);
        }
    }
}

// NF filters sharing f[0]'s mode and slope.
template <class T, int NF>
void process(VoiceFilter* const* f, const float* const* in, float* const* out, int frames, int steps,
             int ramp_steps) noexcept {
    const bool s24 = f[0]->slope24 != 0;
    switch (f[0]->mode) {
    case FilterMode::LP:
        return s24 ? loop<T, FilterMode::LP, true, NF>(f, in, out, frames, steps, ramp_steps)
                   : loop<T, FilterMode::LP, false, NF>(f, in, out, frames, steps, ramp_steps);
    case FilterMode::HP:
        return s24 ? loop<T, FilterMode::HP, true, NF>(f, in, out, frames, steps, ramp_steps)
                   : loop<T, FilterMode::HP, false, NF>(f, in, out, frames, steps, ramp_steps);
    case FilterMode::BP:
        return s24 ? loop<T, FilterMode::BP, true, NF>(f, in, out, frames, steps, ramp_steps)
                   : loop<T, FilterMode::BP, false, NF>(f, in, out, frames, steps, ramp_steps);
    case FilterMode::Notch:
    default:
        return loop<T, FilterMode::Notch, true, NF>(f, in, out, frames, steps, ramp_steps);
    }
}

// 1, 2 or 4 filters.
template <class T>
void run(VoiceFilter* const* f, const float* const* in, float* const* out, int nf, int frames, int steps,
         int ramp_steps) noexcept {
    if (nf == 4) return process<T, 4>(f, in, out, frames, steps, ramp_steps);
    if (nf == 2) return process<T, 2>(f, in, out, frames, steps, ramp_steps);
    return process<T, 1>(f, in, out, frames, steps, ramp_steps);
}

}  // namespace kelvo::ladder
