// The render bank's per-sample loops around the filter, written once over an instruction set `T` and compiled
// once per set (render_bank_lanes.h's Sse2, render_bank_avx2.cpp for AVX2) with contraction off, so both builds
// make the same operations in the same order and agree bit for bit.
//
// As in ladder_kernel.h, `T` must be declared in an anonymous namespace of the including file and nothing here
// calls a non-template inline function, so no AVX2 instantiation can stand in for a baseline one at link time.
// `T` provides V (T::WIDTH lanes, 4 or 8) with + and *, load, store and splat, and the lane sums of output.
#pragma once

namespace kelvo {

// Arguments of the mixer: per oversampled frame, eight lanes each of Osc 1 (or the ring product), Osc 2, sub
// and noise, and their levels.
struct BankMix {
    const float* osc1;
    const float* osc2;
    const float* sub;
    const float* noise;
    float osc1_level, osc2_level, sub_level, noise_level;
    bool sub_on, noise_on;
};

// Arguments of the eight-lane increments and fade weights (the render bank's update_increments): lanes in
// `lanes` (all when null) get new values; lanes in `pitched` add their smoothed pitch.
struct BankIncrements {
    const float* base1;
    const float* base2;
    const float* pitch2;
    const float* sweep2;
    float sweep_w1, sweep_w2;
    const unsigned char* lanes;
    const unsigned char* pitched;
    float rate;
    bool sync, sub;
    float* inc1;
    float* inc2;
    float* k[3];     // Osc 1, Osc 2, sub
    float* gain[3];
};

// Defined in the AVX2 build; call only when the CPU runs AVX2.
void bank_mix_avx2(const BankMix& m, int frames, float* out) noexcept;
// Writes a gain of 1 everywhere and returns, in bits 8 s + l, the lanes whose fade s needs its sinc gain.
int bank_increments_avx2(const BankIncrements& a) noexcept;
void bank_output_avx2(const float* mix, const float (*gain_left)[8], const float (*gain_right)[8], int count,
                      int factor, bool constant, float* left, float* right) noexcept;

}  // namespace kelvo

namespace kelvo::bank {

template <class T>
void mix(const BankMix& m, int frames, float* out) noexcept {
    using V = typename T::V;
    const V l1 = T::splat(m.osc1_level), l2 = T::splat(m.osc2_level);
    const V ls = T::splat(m.sub_level), ln = T::splat(m.noise_level);
    if (!m.sub_on && !m.noise_on) {  // the usual patch, without the per-step tests
        for (int at = 0; at < frames * 8; at += T::WIDTH) {
            T::store(out + at, T::load(m.osc1 + at) * l1 + T::load(m.osc2 + at) * l2);
        }
        return;
    }
    for (int at = 0; at < frames * 8; at += T::WIDTH) {
        V x = T::load(m.osc1 + at) * l1 + T::load(m.osc2 + at) * l2;
        if (m.sub_on) x = x + T::load(m.sub + at) * ls;
        if (m.noise_on) x = x + T::load(m.noise + at) * ln;
        T::store(out + at, x);
    }
}

// Each frame f of base sample b adds the sum over the lanes of y * gain[b] to left[f] (and likewise right),
// the lanes summed as (p0 + p1) + (p2 + p3) with p_l = y_l g_l + y_(l+4) g_(l+4). T::add_sums does that for
// T::FRAMES consecutive frames given their gain rows; T::sum1 returns one frame's sum, for the tail.
// `constant`: every base sample's gains equal the first's, so the rows need no walking.
template <class T>
void output(const float* mix, const float (*gain_left)[8], const float (*gain_right)[8], int count, int factor,
            bool constant, float* left, float* right) noexcept {
    const int frames = count * factor;
    int b = 0, j = 0;  // base sample and frame within it
    int f = 0;
    if (constant) {
        const float* gl[T::FRAMES];
        const float* gr[T::FRAMES];
        for (int k = 0; k < T::FRAMES; ++k) {
            gl[k] = gain_left[0];
            gr[k] = gain_right[0];
        }
        for (; f + T::FRAMES <= frames; f += T::FRAMES) {
            T::add_sums(mix + f * 8, gl, left + f);
            T::add_sums(mix + f * 8, gr, right + f);
        }
        for (; f < frames; ++f) {
            left[f] += T::sum1(mix + f * 8, gain_left[0]);
            right[f] += T::sum1(mix + f * 8, gain_right[0]);
        }
        return;
    }
    for (; f + T::FRAMES <= frames; f += T::FRAMES) {
        const float* gl[T::FRAMES];
        const float* gr[T::FRAMES];
        for (int k = 0; k < T::FRAMES; ++k) {
            gl[k] = gain_left[b];
            gr[k] = gain_right[b];
            if (++j == factor) {
                j = 0;
                ++b;
            }
        }
        T::add_sums(mix + f * 8, gl, left + f);
        T::add_sums(mix + f * 8, gr, right + f);
    }
    for (; f < frames; ++f) {
        left[f] += T::sum1(mix + f * 8, gain_left[b]);
        right[f] += T::sum1(mix + f * 8, gain_right[b]);
        if (++j == factor) {
            j = 0;
            ++b;
        }
    }
}

}  // namespace kelvo::bank
