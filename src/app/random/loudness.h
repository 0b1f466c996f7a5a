// The loudness guard of random patches: a meter interface and the level correction it drives. Main thread.
#pragma once

#include <span>

namespace kelvo {

// How loud a patch plays on the test chord. The randomiser stays free of the audio side: whoever links the
// engine (the plug-in, the preset tool) supplies the meter.
class PatchMeter {
public:
    virtual ~PatchMeter() = default;
    // Peak magnitude (1 = full scale) of the output for `values` (one per parameter, in table order) over the
    // test chord. The same values always give the same peak. May take a few hundred milliseconds.
    virtual float chord_peak(std::span<const float> values) const = 0;
};

// The ceiling a random layer is held to on the test chord: 1.5 dB below the promised -3 dBFS, so other
// voicings, longer holds and small engine changes stay under it.
inline constexpr float RANDOM_PEAK_CEILING_DB = -4.5f;

// Lowers the target layer's Layer Level until that layer, heard alone, peaks at or below the ceiling.
// The level is never raised, so quiet sounds stay as they are. Allocates.
void guard_loudness(int layer, std::span<float> values, const PatchMeter& meter);

}  // namespace kelvo
