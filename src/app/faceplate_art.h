// The embedded faceplate images: one PNG per scale (SKIN_SCALES order) for every background and sprite layer.
// Read-only. Defined by the art generator's output, which the build links into the plug-in.
#pragma once

#include <cstddef>

#include "ui/model/skin.h"

namespace kelvo::art {

inline constexpr std::size_t SCALES = 3;

// Full-window backgrounds: the header over an empty page, and the three pages.
extern const ImageVariant BASE[SCALES];
extern const ImageVariant LAYER1_PAGE[SCALES];
extern const ImageVariant LAYER2_PAGE[SCALES];
extern const ImageVariant FX_PAGE[SCALES];

// Sprite sheets, [layer][scale]. The three tabs share one sheet, and so do the two wave selectors.
extern const ImageVariant FADER_18X82[4][SCALES];
extern const ImageVariant FADER_18X110[4][SCALES];
extern const ImageVariant FADER_20X136[4][SCALES];
extern const ImageVariant FADER_24X130[4][SCALES];
extern const ImageVariant FADER_24X146[4][SCALES];
extern const ImageVariant SWITCH_16X16[2][SCALES];
extern const ImageVariant SWITCH_17X17[2][SCALES];
extern const ImageVariant ROCKER_23_3X36[2][SCALES];
extern const ImageVariant ROCKER_36X23_3[2][SCALES];
extern const ImageVariant TAB[2][SCALES];
extern const ImageVariant KNOB_36[9][SCALES];
extern const ImageVariant KNOB_48[9][SCALES];
extern const ImageVariant WAVE[9][SCALES];

}  // namespace kelvo::art
