// A PatchMeter that renders the test chord offline through the synthesizer engine. Main thread.
#pragma once

#include <span>

#include "app/random/loudness.h"

namespace kelvo {

// Renders each measurement in a freshly built engine at 48 kHz, so a peak depends on the values alone and
// never on what was measured before or on the host's sample rate.
class EnginePatchMeter final : public PatchMeter {
public:
    // The test chord: C2 G2 C3 E3 G3 C4 E4 G4 at full velocity, held 2.5 s with a 0.5 s release.
    float chord_peak(std::span<const float> values) const override;
};

}  // namespace kelvo
