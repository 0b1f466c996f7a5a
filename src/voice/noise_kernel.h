// The noise generator's per-sample kernel, written once over an instruction set `T` and compiled once per
// instruction set (noise.cpp for SSE2, two groups of four lanes; noise_avx2.cpp for AVX2, the eight lanes
// in one register) with contraction off, so both give the same bits. `T` must be declared in an anonymous
// namespace of the including file (see ladder_kernel.h). It provides WIDTH, a vector type V (GCC vector
// operators + - *), splat, load, store, storeu and `white(state)`: steps WIDTH lane generators and returns
// their noise_white_unscaled values.
#pragma once

#include "voice/noise.h"

namespace kelvo {

// Defined in the AVX2 build; call only when the CPU runs AVX2.
void noise_process_avx2(NoiseLanes& lanes, const NoiseRate& rate, NoiseColour colour, float* out) noexcept;

namespace noise {

template <class T>
typename T::V biquad(const NoiseRate::Biquad& c, float* z1p, float* z2p, typename T::V x) noexcept {
    using V = typename T::V;
    const V z1 = T::load(z1p);
    const V z2 = T::load(z2p);
    const V y = T::splat(c.b0) * x + z1;
    T::store(z1p, T::splat(c.b1) * x - T::splat(c.a1) * y + z2);
    T::store(z2p, T::splat(c.b2) * x - T::splat(c.a2) * y);
    return y;
}

template <class T>
void process(NoiseLanes& lanes, const NoiseRate& rate, NoiseColour colour, float* out) noexcept {
    using V = typename T::V;
    const V gain = T::splat(rate.gain);
    for (int g = 0; g < NOISE_LANES; g += T::WIDTH) {
        V x = T::white(lanes.state + g) * gain;
        if (rate.lowpass_on) {
            x = biquad<T>(rate.biquad1, lanes.lowpass[0][0] + g, lanes.lowpass[0][1] + g, x);
            x = biquad<T>(rate.biquad2, lanes.lowpass[1][0] + g, lanes.lowpass[1][1] + g, x);
        }
        if (colour == NoiseColour::Pink) {
            const V sum = T::splat(0.1848f) * x;
            V b[3];
            for (int i = 0; i < 3; ++i) {
                b[i] = T::splat(rate.pink[i].pole) * T::load(lanes.pink[i] + g) + T::splat(rate.pink[i].gain) * x;
                T::store(lanes.pink[i] + g, b[i]);
            }
            x = (b[0] + b[1] + b[2] + sum) * T::splat(0.11f);
        }
        T::storeu(out + g, x);
    }
}

}  // namespace noise
}  // namespace kelvo
