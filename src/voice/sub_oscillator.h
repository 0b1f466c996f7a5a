// Sub oscillator for the eight voice lanes: a band-limited square one octave below its source oscillator.
// Audio thread; the phases live in the render bank.
#pragma once

#include "voice/poly_oscillator.h"

namespace kelvo {

// One sample per lane. `phase` (eight floats, 0 <= phase < 1) advances by half of `source_increment`
// (Osc 1's, or Osc 2's under sync); the square is faded towards (4/pi) sin 2 pi phase with `weights`.
void process_sub(float* phase, const float* source_increment, const FadeWeights& weights, float* out) noexcept;

}  // namespace kelvo
