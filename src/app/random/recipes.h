// The eleven sound-kind recipes and their motion lists. Main thread.
#pragma once

#include <span>

#include "app/random/sound.h"

namespace kelvo {

// Fills a freshly reset layer with a sound of `kind`. Draws from the sound's generator in a fixed order.
void run_recipe(SoundKind kind, Sound& sound);

// The candidates a kind draws its motion routings from; empty for kinds without a motion step.
std::span<const MotionCandidate> motion_list(SoundKind kind) noexcept;

}  // namespace kelvo
