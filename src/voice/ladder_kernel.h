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

// pade_terms for any width, in its operation order.
template <class T>
struct Pade {
    typename T::V c, z, c4, m, num, den;
};

template <class T>
Pade<T> pade(typename T::V v) noexcept {
    Pade<T> p;
    p.c = T::min(T::max(v, T::splat(-SATURATOR_CLIP)), T::splat(SATURATOR_CLIP));
    p.z = T::min(v * v, T::splat(SATURATOR_CLIP2));
    p.c4 = p.z * p.z;
    p.m = T::max(T::abs(v) * T::splat(SATURATOR_INV_CLIP), T::splat(1.0f));
    p.num = (T::splat(10395.0f) + T::splat(1260.0f) * p.z) + T::splat(21.0f) * p.c4;
    p.den = (T::splat(10395.0f) + T::splat(4725.0f) * p.z) + p.c4 * (T::splat(210.0f) + p.z);
    return p;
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

// The feedback solve's numerator and denominator are scaled by this power of two (exactly), so that
// stage 1's sixth powers of the denominator stay far inside the float range.
inline constexpr float LADDER_SOLVE_SCALE = 1.0f / 16384.0f;

// Coefficients derived from G, K and d once per ramp step, so the per-sample chain has fewer links.
template <class T>
struct Coefs {
    typename T::V G, K, D, H, g0, g1, g2, kh, kh2, kg, kgh;
};

template <class T>
void derive(Coefs<T>& c) noexcept {
    const typename T::V scale = T::splat(LADDER_SOLVE_SCALE);
    c.H = T::splat(1.0f) - c.G;
    c.g0 = c.G * T::splat(10395.0f);
    c.g1 = c.G * T::splat(1260.0f);
    c.g2 = c.G * T::splat(21.0f);
    c.kh = c.K * c.H;
    c.kh2 = (c.kh + c.kh) * scale;
    c.kg = (c.K * c.G) * scale;
    c.kgh = c.kg * c.H;
}

// The per-sample chain (feedback solve, then four saturating stages) is latency-bound, so the lane groups
// of NF filters advance stage by stage in one body and their dependency chains overlap. `steps` runs of
// `frames` frames each; after each of the first `ramp_steps` runs the coefficients take one ramp step, with
// the additions step_ramps makes.
//
// Three things shorten the chain. A stage computes G T(v) as G c num / den with G folded into the
// numerator's coefficients, so its weighted terms form alongside den. The feedback solve
//   u = (d x - k S) / (1 + k A),  S = a4 T3 + H s4,  A = a1 a2 a3 a4,  a4 = G num4 / (den4 m4)
// is multiplied through by den4 m4 and takes stage 4's terms (num4, den4, m4, G c num4 and the part w of
// s4 that does not depend on the division) straight from the saturator, so no division of stage 4 lies
// between its input and u; those terms are what the filter keeps as stage 4's state. And stage 1 takes
// u = N / D undivided: with N clamped to +-clip D, G T(u) = G c num(z) / den(z) at c = N / D, z = c^2 is
// G N D P / Q with P, Q the numerator and denominator made homogeneous in N^2 and D^2, one division in all.
template <class T, FilterMode M, bool S24, int NF>
void loop(VoiceFilter* const* f, const float* const* in, float* const* out, int frames, int steps,
          int ramp_steps) noexcept {
    using V = typename T::V;
    constexpr int W = T::WIDTH;
    constexpr int PER = FILTER_LANES / W;  // groups per filter
    constexpr int GROUPS = NF * PER;
    static_assert(PER * W == FILTER_LANES);
    V s[4][GROUPS], n[3][GROUPS], tn[GROUPS], td[GROUPS], tm[GROUPS], tv[GROUPS], tw[GROUPS];
    Coefs<T> c[GROUPS];
    for (int gr = 0; gr < GROUPS; ++gr) {
        const VoiceFilter& v = *f[gr / PER];
        const int at = W * (gr % PER);
        for (int i = 0; i < 4; ++i) s[i][gr] = T::load(v.stage[i] + at);
        for (int i = 0; i < 3; ++i) n[i][gr] = T::load(v.secant[i] + at);
        tn[gr] = T::load(v.tail_num + at);
        td[gr] = T::load(v.tail_den + at);
        tm[gr] = T::load(v.tail_m + at);
        tv[gr] = T::load(v.tail_value + at);
        tw[gr] = T::load(v.tail_w + at);
        c[gr].G = T::load(v.g + at);
        c[gr].K = T::load(v.k + at);
        c[gr].D = T::load(v.drive + at);
        derive<T>(c[gr]);
    }
    for (int st = 0, fr = 0; st < steps; ++st) {
        for (const int end = fr + frames; fr < end; ++fr) {
            V u[GROUPS], y[4][GROUPS];
            for (int gr = 0; gr < GROUPS; ++gr) {
                const Coefs<T>& k = c[gr];
                const V x = T::loadu(in[gr / PER] + fr * FILTER_LANES + W * (gr % PER));
                const V a1 = n[0][gr] * k.G, a2 = n[1][gr] * k.G, a3 = n[2][gr] * k.G;
                const V kgt3 = k.kg * (a3 * (a2 * (k.H * s[0][gr]) + k.H * s[1][gr])) + k.kgh * s[2][gr];
                const V kga3 = ((k.kg * a1) * a2) * a3;
                const V ms = tm[gr] * T::splat(LADDER_SOLVE_SCALE);
                const V em = (k.D * x - k.kh * tw[gr]) * ms;
                const V nn = (em * td[gr] - kgt3 * tn[gr]) - (k.kh2 * tm[gr]) * tv[gr];
                const V dd = ms * td[gr] + kga3 * tn[gr];
                u[gr] = nn / dd;
                // Stage 1 on N / D without the division; u itself only feeds the output mix.
                const V clip_d = T::splat(SATURATOR_CLIP) * dd;
                const V nc = T::min(T::max(nn, T::splat(-SATURATOR_CLIP) * dd), clip_d);
                const V a = nc * nc, b = dd * dd;
                const V b2 = b * b;
                const V p = (b2 * T::splat(10395.0f) + (b * T::splat(1260.0f)) * a) + (a * T::splat(21.0f)) * a;
                const V q = ((b * T::splat(10395.0f)) * b2 + (b2 * T::splat(4725.0f)) * a) +
                            (a * a) * (b * T::splat(210.0f) + a);
                const V hs = k.H * s[0][gr];
                y[0][gr] = (((k.G * dd) * nc) * p) / q + hs;
                // The secant gain num / (den m) with m D = max(|N| / clip, D), so LP and BP never divide for u.
                // Its division becomes ready after y's, so it never holds the divider up on the chain.
                n[0][gr] = ((p * b) * dd) / (q * T::max(T::abs(nn) * T::splat(SATURATOR_INV_CLIP), dd));
                s[0][gr] = y[0][gr] + y[0][gr] - s[0][gr];
            }
            for (int i = 1; i < 4; ++i) {
                for (int gr = 0; gr < GROUPS; ++gr) {
                    const Coefs<T>& k = c[gr];
                    const Pade<T> p = pade<T>(y[i - 1][gr]);
                    const V gcnum = (k.g0 * p.c + (k.g1 * p.c) * p.z) + (k.g2 * p.c) * p.c4;
                    const V hs = k.H * s[i][gr];
                    y[i][gr] = gcnum / p.den + hs;
                    if (i < 3) {
                        n[i][gr] = p.num / (p.den * p.m);
                    } else {
                        tn[gr] = p.num;
                        td[gr] = p.den;
                        tm[gr] = p.m;
                        tv[gr] = gcnum;
                        tw[gr] = (hs + hs) - s[3][gr];
                    }
                    s[i][gr] = y[i][gr] + y[i][gr] - s[i][gr];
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
                c[gr].G = c[gr].G + T::load(v.g_step + at);
                c[gr].K = c[gr].K + T::load(v.k_step + at);
                c[gr].D = c[gr].D + T::load(v.drive_step + at);
                derive<T>(c[gr]);
            }
        }
    }
    for (int gr = 0; gr < GROUPS; ++gr) {
        VoiceFilter& v = *f[gr / PER];
        const int at = W * (gr % PER);
        for (int i = 0; i < 4; ++i) T::store(v.stage[i] + at, s[i][gr]);
        for (int i = 0; i < 3; ++i) T::store(v.secant[i] + at, n[i][gr]);
        T::store(v.tail_num + at, tn[gr]);
        T::store(v.tail_den + at, td[gr]);
        T::store(v.tail_m + at, tm[gr]);
        T::store(v.tail_value + at, tv[gr]);
        T::store(v.tail_w + at, tw[gr]);
        if (ramp_steps > 0) {
            T::store(v.g + at, c[gr].G);
            T::store(v.k + at, c[gr].K);
            T::store(v.drive + at, c[gr].D);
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
