// The decimation cascade's kernels, written once over an instruction set `T` and compiled once per
// instruction set (oversampler.cpp for SSE2, oversampler_avx2.cpp for AVX2) with contraction off.
//
// The half-band stage computes T::WIDTH consecutive outputs side by side, one per lane, each with the
// operations of HalfbandFir::process in its order, so every width gives the scalar filter's bits.
// `T` must be declared in an anonymous namespace of the including file (see ladder_kernel.h).
#pragma once

#include "voice/halfband_fir.h"

#include <cstddef>

namespace kelvo {

// Defined in the AVX2 build; call only when the CPU runs AVX2. n <= halfband::MAX_BLOCK.
void halfband_decimate_avx2(HalfbandFir& f, const float* in, float* out, int n) noexcept;

namespace halfband {

inline constexpr int MAX_BLOCK = 128;  // outputs per call
inline constexpr int PAD = 8;          // room for the last, partly used vector

// n outputs from 2n inputs; the same bits as n HalfbandFir::process calls.
template <class T>
void decimate(HalfbandFir& f, const float* in, float* out, int n) noexcept {
    using V = typename T::V;
    constexpr int W = T::WIDTH;
    constexpr int EH = HalfbandFir::EVEN_HISTORY;
    constexpr int OH = HalfbandFir::ODD_HISTORY;
    // Even and odd inputs, each after its history: output k's centre is e[k], its taps o[k + 7 - m] and
    // o[k + 8 + m].
    alignas(32) float e[EH + MAX_BLOCK + PAD];
    alignas(32) float o[OH + MAX_BLOCK + PAD];
    for (int j = 0; j < EH; ++j) e[j] = f.even[j];
    for (int j = 0; j < OH; ++j) o[j] = f.odd[j];
    for (int k = 0; k < n; ++k) {
        e[EH + k] = in[2 * k];
        o[OH + k] = in[2 * k + 1];
    }
    for (int j = 0; j < PAD; ++j) e[EH + n + j] = o[OH + n + j] = 0.0f;
    for (int k = 0; k < n; k += W) {
        V y = T::splat(HalfbandFir::CENTRE) * T::loadu(e + k);
        for (int m = 0; m < 8; ++m)
            y = y + T::splat(HalfbandFir::TAPS[static_cast<std::size_t>(m)]) *
                        (T::loadu(o + k + 7 - m) + T::loadu(o + k + 8 + m));
        if (k + W <= n) {
            T::storeu(out + k, y);
        } else {
            alignas(32) float tail[W];
            T::storeu(tail, y);
            for (int j = 0; k + j < n; ++j) out[k + j] = tail[j];
        }
    }
    for (int j = 0; j < EH; ++j) f.even[j] = e[n + j];
    for (int j = 0; j < OH; ++j) f.odd[j] = o[n + j];
}

}  // namespace halfband
}  // namespace kelvo
