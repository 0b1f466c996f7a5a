// One channel's decimation cascade from a layer's 2x, 4x or 8x rate down to the output rate. Audio thread.
#pragma once

#include <span>

#include "dsp/cpu_features.h"
#include "dsp/steep_resampler.h"
#include "voice/halfband_fir.h"

namespace kelvo {

class Oversampler {
public:
    // main thread. `level` is lowered to what the CPU runs; the default reads the environment.
    explicit Oversampler(SimdLevel level = preferred_simd_level()) noexcept;

    // audio thread
    // Writes one output per `factor` inputs (input holds output.size() × factor samples). Factors 2, 4
    // and 8 run half-band stages and the steep decimator; any other factor copies inputs unfiltered.
    void decimate(std::span<const float> input, std::span<float> output, int factor) noexcept;
    // Both channels, the bits of a.decimate and b.decimate; their steep decimators share one loop.
    static void decimate_pair(Oversampler& a, std::span<const float> input_a, std::span<float> output_a,
                              Oversampler& b, std::span<const float> input_b, std::span<float> output_b,
                              int factor) noexcept;
    // Back to silence; the instruction set is kept.
    void clear() noexcept;

private:
    void halfband(HalfbandFir& f, const float* in, float* out, int n) noexcept;
    // The half-band stages of factor 4 or 8: m outputs at twice the output rate into `out`.
    void halfbands(const float* in, float* out, int m, int factor) noexcept;

    HalfbandFir first_;
    HalfbandFir second_;
    SteepDecimatorF32 steep_;
    SimdLevel simd_;
};

}  // namespace kelvo
