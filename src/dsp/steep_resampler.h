// Steep 2-to-1 decimator and 1-to-2 interpolator on one 85-tap low-pass prototype. Audio thread.
#pragma once

#include "dsp/cpu_features.h"

#include <array>

namespace kelvo {

inline constexpr int STEEP_TAPS = 85;

// Minimum-phase-like low-pass for the 2x rate: flat to 0.1, at least 86 dB down from 0.25 (of the 2x
// rate); taps sum to 1; group delay about 4 samples at the 2x rate.
inline constexpr std::array<float, STEEP_TAPS> STEEP_PROTOTYPE = {
    0.0020858822f,    0.016102066f,     0.062333167f,     0.15652323f,      0.2764768f,
    0.34575793f,      0.2801995f,       0.08125621f,      -0.12398349f,     -0.17792898f,
    -0.05381627f,     0.1008816f,       0.118183374f,     -0.0020334597f,   -0.10037088f,
    -0.060650606f,    0.04938639f,      0.08002858f,      0.0015055215f,    -0.068160675f,
    -0.036330514f,    0.04080863f,      0.05127495f,      -0.011010708f,    -0.049454197f,
    -0.012901712f,    0.03693811f,      0.02720266f,      -0.020091303f,    -0.0317491f,
    0.004024989f,     0.028651766f,     0.008071402f,     -0.020996133f,    -0.014950163f,
    0.011824909f,     0.016908381f,     -0.0034849772f,   -0.01519489f,     -0.0026513585f,
    0.011409345f,     0.0061542843f,    -0.007026579f,    -0.007302274f,    0.003112513f,
    0.0067656855f,    -0.00023582626f,  -0.005315358f,    -0.0014815285f,   0.0035949114f,
    0.0021946607f,    -0.0020537584f,   -0.002216923f,    0.000902024f,     0.0018695513f,
    -0.0001643815f,   -0.0013934793f,   -0.00022994909f,  0.0009361114f,    0.0003830315f,
    -0.0005678617f,   -0.00039140892f,  0.00030685664f,   0.00032954584f,   -0.00014183966f,
    -0.00024635432f,  4.948046e-5f,     0.00016871108f,   -5.2767664e-6f,   -0.000107736254f,
    -1.090455e-5f,    6.503362e-5f,     1.3143071e-5f,    -3.7633483e-5f,   -9.962244e-6f,
    2.122328e-5f,     5.7532257e-6f,    -1.18748585e-5f,  -2.279502e-6f,    6.681264e-6f,
    -1.57502654e-7f,  -3.7811037e-6f,   2.621577e-6f,     -7.7454075e-7f,   8.9122025e-8f,
};

// Keeps its 85 newest inputs twice over so each output is one contiguous dot product.
class SteepDecimatorF32 {
public:
    // main thread. `level` is lowered to what the CPU runs; the default reads the environment.
    explicit SteepDecimatorF32(SimdLevel level = preferred_simd_level()) noexcept;

    // audio thread
    // Two inputs in time order (x1 newest), one output at half the rate.
    float process(float x0, float x1) noexcept;
    // n outputs from 2n inputs in time order: the same as n process calls.
    void process_block(const float* in, float* out, int n) noexcept;
    // Two decimators (the two channels) in one loop: the bits of a.process_block and b.process_block.
    static void process_block_pair(SteepDecimatorF32& a, const float* in_a, float* out_a, SteepDecimatorF32& b,
                                   const float* in_b, float* out_b, int n) noexcept;
    // Back to silence; the instruction set is kept.
    void clear() noexcept;

private:
    // Taps are read in whole four-lane groups (88, the extra taps 0), so the ring has a zero tail.
    alignas(16) float ring_[2 * STEEP_TAPS + 6] = {};
    int write_index_ = 0;  // newest input; runs downwards
    SimdLevel simd_;
};

// The prototype on a zero-stuffed input, split into its even (43 taps) and odd (42 taps) phases.
class SteepInterpolatorF32 {
public:
    struct Pair {
        float y0, y1;
    };

    // main thread. `level` is lowered to what the CPU runs; the default reads the environment.
    explicit SteepInterpolatorF32(SimdLevel level = preferred_simd_level()) noexcept;

    // audio thread
    // One input, two outputs in time order; each phase has unity gain at DC.
    Pair process(float x) noexcept;
    // Back to silence; the instruction set is kept.
    void clear() noexcept;

    static constexpr int RING = 48;

private:
    alignas(16) float ring_[2 * RING] = {};
    int write_index_ = 0;
    SimdLevel simd_;
};

}  // namespace kelvo
