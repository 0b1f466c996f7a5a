// The sixteen sprite sheets of the faceplate as data over the embedded images. Read-only.
#pragma once

#include <array>

#include "ui/model/skin.h"

namespace kelvo {

extern const Skin FADER_18X82, FADER_18X110, FADER_20X136, FADER_24X130, FADER_24X146;
extern const Skin SWITCH_16X16, SWITCH_17X17, ROCKER_23_3X36, ROCKER_36X23_3;
extern const Skin TAB_L1, TAB_L2, TAB_FX;
extern const Skin KNOB_36, KNOB_48, WAVE_OSC, WAVE_LFO;

extern const std::array<const Skin*, 16> SKINS;

// Every layer exists at these scales; a variant's pixel size is the logical size times the scale, rounded.
inline constexpr std::array<float, 3> SKIN_SCALES = {1.0f, 1.5f, 2.0f};

}  // namespace kelvo
