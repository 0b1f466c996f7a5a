// The steep resamplers' dot product, written once over an instruction set `T` and compiled once per
// instruction set (steep_resampler.cpp for SSE2, steep_resampler_avx2.cpp for AVX2) with contraction off.
// Both keep the same two interleaved four-lane partial sums and reduce them in the same order, so they
// agree bit for bit: the AVX2 build holds the pair in one 256-bit register.
//
// `T` must be declared in an anonymous namespace of the including file, so that every instantiation stays
// local to its object file. `T` provides WIDTH (4 or 8), `dot(taps, x, groups)`, `dot2(taps, x, y, groups,
// out)`, the dot products with x and y whose dependency chains interleave, and `dot_from_input` and
// `dot2_from_input`, the same for the decimator's rings at i (and j), the newest HEAD ring entries taken
// from the inputs, and `dots_line<N, OPEN>(taps, x, i, out)`, N of them over lines (see decimate_block) for
// rings that would stand at i[r] (OPEN: all below ZERO_TAIL_FROM).
#pragma once

#include "dsp/steep_resampler.h"

#include <algorithm>
#include <cstring>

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

// A longer block reads its data from a line instead: the chunk's inputs newest first, then the 85 ring
// entries from before the chunk. Output k's ring is the line from 2 (n - 1 - k) on, so the pushes and the
// loads across just-stored floats go; the ring is written once at the end. The zero padding taps still meet
// what the ring would hold there (copies of the newest entries or its zero tail), so the bits stay.
inline constexpr int LINE_MIN = 8;     // shorter blocks push sample by sample
inline constexpr int LINE_CHUNK = 32;  // outputs per line
inline constexpr int LINE_PAD = 8;     // the tails read up to five floats before the newest
// A ring standing here or above has its zero tail under the last padding taps; below, copies of the newest.
inline constexpr int ZERO_TAIL_FROM = 2 * STEEP_TAPS - 87;

struct Line {
    // Uninitialised: fill writes what the dot products read, the tails' lanes left of the newest and right
    // of the 85th newest (zeroed) are masked or replaced.
    alignas(32) float v[LINE_PAD + 2 * LINE_CHUNK + STEEP_TAPS + 3];

    float* newest() noexcept { return v + LINE_PAD; }

    void fill(const float* ring, int write_index, const float* in, int n) noexcept {
        float* x = newest();
        std::fill_n(v, LINE_PAD, 0.0f);
        for (int m = 0; m < 2 * n; ++m) x[m] = in[2 * n - 1 - m];
        std::memcpy(x + 2 * n, ring + write_index, STEEP_TAPS * sizeof(float));
        std::fill_n(x + 2 * n + STEEP_TAPS, 3, 0.0f);
    }

    // The ring after the chunk: the newest 85 entries from `write_index` on, and their copies.
    void store(float* ring, int write_index) const noexcept {
        const float* x = v + LINE_PAD;
        const int first = STEEP_TAPS - write_index;  // entries from write_index to the ring's end
        std::memcpy(ring + write_index, x, STEEP_TAPS * sizeof(float));
        std::memcpy(ring + write_index + STEEP_TAPS, x, static_cast<std::size_t>(first) * sizeof(float));
        std::memcpy(ring, x + first, static_cast<std::size_t>(write_index) * sizeof(float));
    }
};

// The write index after one push_pair.
inline int after_pair(int i) noexcept { return i < 2 ? i + STEEP_TAPS - 2 : i - 2; }

// Two outputs per step: four (two) independent add chains keep the adder busy.
template <class T>
void decimate_line(float* ring, int& write_index, const float* in, float* out, int n) noexcept {
    Line line;
    line.fill(ring, write_index, in, n);
    const float* x = line.newest();
    int i = write_index;
    int k = 0;
    for (; k + 1 < n; k += 2) {
        const int at = 2 * (n - 1 - k);
        const int i0 = after_pair(i);
        i = after_pair(i0);
        float y[2];
        if (std::max(i0, i) < ZERO_TAIL_FROM) {
            T::template dots_line<2, true>(TABLES.decim, {x + at, x + at - 2}, {i0, i}, y);
        } else {
            T::template dots_line<2>(TABLES.decim, {x + at, x + at - 2}, {i0, i}, y);
        }
        out[k] = y[0];
        out[k + 1] = y[1];
    }
    if (k < n) {
        i = after_pair(i);
        float y[1];
        T::template dots_line<1>(TABLES.decim, {x}, {i}, y);
        out[k] = y[0];
    }
    line.store(ring, i);
    write_index = i;
}

template <class T>
void decimate_pair_line(float* ring_a, int& write_a, const float* in_a, float* out_a, float* ring_b, int& write_b,
                        const float* in_b, float* out_b, int n) noexcept {
    Line la, lb;
    la.fill(ring_a, write_a, in_a, n);
    lb.fill(ring_b, write_b, in_b, n);
    const float* xa = la.newest();
    const float* xb = lb.newest();
    int i = write_a;
    int j = write_b;
    int k = 0;
    for (; k + 1 < n; k += 2) {
        const int at = 2 * (n - 1 - k);
        const int i0 = after_pair(i);
        const int j0 = after_pair(j);
        i = after_pair(i0);
        j = after_pair(j0);
        float y[4];
        if (std::max(std::max(i0, i), std::max(j0, j)) < ZERO_TAIL_FROM) {
            T::template dots_line<4, true>(TABLES.decim, {xa + at, xa + at - 2, xb + at, xb + at - 2}, {i0, i, j0, j}, y);
        } else {
            T::template dots_line<4>(TABLES.decim, {xa + at, xa + at - 2, xb + at, xb + at - 2}, {i0, i, j0, j}, y);
        }
        out_a[k] = y[0];
        out_a[k + 1] = y[1];
        out_b[k] = y[2];
        out_b[k + 1] = y[3];
    }
    if (k < n) {
        i = after_pair(i);
        j = after_pair(j);
        float y[2];
        T::template dots_line<2>(TABLES.decim, {xa, xb}, {i, j}, y);
        out_a[k] = y[0];
        out_b[k] = y[1];
    }
    la.store(ring_a, i);
    lb.store(ring_b, j);
    write_a = i;
    write_b = j;
}

template <class T>
void decimate_block(float* ring, int& write_index, const float* in, float* out, int n) noexcept {
    while (n >= LINE_MIN) {
        const int c = std::min(n, LINE_CHUNK);
        decimate_line<T>(ring, write_index, in, out, c);
        in += 2 * c;
        out += c;
        n -= c;
    }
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
    while (n >= LINE_MIN) {
        const int c = std::min(n, LINE_CHUNK);
        decimate_pair_line<T>(ring_a, write_a, in_a, out_a, ring_b, write_b, in_b, out_b, c);
        in_a += 2 * c;
        in_b += 2 * c;
        out_a += c;
        out_b += c;
        n -= c;
    }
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
