// The steep resamplers' dot product, written once over an instruction set `T` and compiled once per
// instruction set (steep_resampler.cpp for SSE2, steep_resampler_avx2.cpp for AVX2) with contraction off.
// Both keep the same two interleaved four-lane partial sums and reduce them in the same order, so they
// agree bit for bit: the AVX2 build holds the pair in one 256-bit register.
//
// `T` must be declared in an anonymous namespace of the including file, so that every instantiation stays
// local to its object file. `T` provides WIDTH (4 or 8), `dot(taps, x, groups)`, `dot2(taps, x, y, groups,
// out)`, the dot products with x and y whose dependency chains interleave, and `dot_from_input` and
// `dot2_from_input`, the same for the decimator's rings at i (and j), the newest HEAD ring entries taken
// from the inputs.
#pragma once

#include "dsp/steep_resampler.h"

namespace kelvo {

// Defined in the AVX2 build; call only when the CPU runs AVX2.
void steep_decimate_block_avx2(float* ring, int& write_index, const float* in, float* out, int n) noexcept;
void steep_decimate_pair_avx2(float* ring_a, int& write_a, const float* in_a, float* out_a, float* ring_b,
                              int& write_b, const float* in_b, float* out_b, int n) noexcept;
SteepInterpolatorF32::Pair steep_interpolate_avx2(const float* ring) noexcept;

namespace steep {

// Zero-padded tap sets, built at compile time so the kernels read whole four-lane groups.
struct Tables {
    alignas(32) float decim[88] = {};
    alignas(32) float even[44] = {};  // 2·c(2j), j 0..42
    alignas(32) float odd[44] = {};   // 2·c(2j + 1), j 0..41
};

consteval Tables make_tables() {
    Tables t;
    for (int j = 0; j < STEEP_TAPS; ++j) t.decim[j] = STEEP_PROTOTYPE[j];
    for (int j = 0; 2 * j < STEEP_TAPS; ++j) t.even[j] = 2.0f * STEEP_PROTOTYPE[2 * j];
    for (int j = 0; 2 * j + 1 < STEEP_TAPS; ++j) t.odd[j] = 2.0f * STEEP_PROTOTYPE[2 * j + 1];
    return t;
}

inline constexpr Tables TABLES = make_tables();
inline constexpr int DECIMATOR_GROUPS = 22;  // 88 taps; the extra three are 0
inline constexpr int INTERPOLATOR_GROUPS = 11;

// Writes one input pair into the twice-stored ring (newest at the lowest index) and returns the dot product
// start. Reads reach i + 87 ≤ 171; the padding past 2 × 85 is never written and stays 0. A template like
// everything here, so that no copy built for a wider instruction set is shared.
template <class T>
int push_pair(float* ring, int& write_index, float x0, float x1) noexcept {
    int i = write_index == 0 ? STEEP_TAPS - 1 : write_index - 1;
    ring[i] = x0;
    ring[i + STEEP_TAPS] = x0;
    i = i == 0 ? STEEP_TAPS - 1 : i - 1;
    ring[i] = x1;
    ring[i + STEEP_TAPS] = x1;
    write_index = i;
    return i;
}

template <class T>
void decimate_block(float* ring, int& write_index, const float* in, float* out, int n) noexcept {
    for (int k = 0; k < n; ++k) {
        const int i = push_pair<T>(ring, write_index, in[2 * k], in[2 * k + 1]);
        // See decimate_pair.
        if (2 * k + 1 >= T::HEAD - 1) {
            out[k] = T::dot_from_input(TABLES.decim, ring, i, in + 2 * k + 1);
        } else {
            out[k] = T::dot(TABLES.decim, ring + i, DECIMATOR_GROUPS);
        }
    }
}

// Two channels' decimators in one loop: each output's sum is a chain of dependent adds, so running two
// independent chains side by side nearly halves the time per output.
template <class T>
void decimate_pair(float* ring_a, int& write_a, const float* in_a, float* out_a, float* ring_b, int& write_b,
                   const float* in_b, float* out_b, int n) noexcept {
    for (int k = 0; k < n; ++k) {
        const int i = push_pair<T>(ring_a, write_a, in_a[2 * k], in_a[2 * k + 1]);
        const int j = push_pair<T>(ring_b, write_b, in_b[2 * k], in_b[2 * k + 1]);
        // The newest ring entries were stored just now as single floats; a vector load across them waits
        // for the stores to reach the cache, which chains every output to the one before. Where the block
        // holds them, the first vector comes from the input instead: the same values, reversed.
        // The last group's padding lanes meet copies of the newest entries too (or the ring's zero tail).
        const bool from_input = 2 * k + 1 >= T::HEAD - 1;
        float y[2];
        if (from_input) {
            T::dot2_from_input(TABLES.decim, ring_a, i, in_a + 2 * k + 1, ring_b, j, in_b + 2 * k + 1, y);
        } else {
            T::dot2(TABLES.decim, ring_a + i, ring_b + j, DECIMATOR_GROUPS, y);
        }
        out_a[k] = y[0];
        out_b[k] = y[1];
    }
}

// 44 taps per phase: the zero taps past 43 (even) and 42 (odd) cancel whatever they meet.
template <class T>
SteepInterpolatorF32::Pair interpolate(const float* ring) noexcept {
    return {T::dot(TABLES.even, ring, INTERPOLATOR_GROUPS), T::dot(TABLES.odd, ring, INTERPOLATOR_GROUPS)};
}

}  // namespace steep
}  // namespace kelvo
