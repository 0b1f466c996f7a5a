// One channel's decimation cascade from a layer's 2x, 4x or 8x rate down to the output rate. Audio thread.
#pragma once

#include <span>

#include "dsp/steep_resampler.h"
#include "voice/halfband_fir.h"

namespace kelvo {

class Oversampler {
public:
    // audio thread
    // Writes one output per `factor` inputs (input holds output.size() × factor samples). Factors 2, 4
    // and 8 run half-band stages and the steep decimator; any other factor copies inputs unfiltered.
    void decimate(std::span<const float> input, std::span<float> output, int factor) noexcept;
    void clear() noexcept;

private:
    HalfbandFir first_;
    HalfbandFir second_;
    SteepDecimatorF32 steep_;
};

}  // namespace kelvo
