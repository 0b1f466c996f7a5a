// Empty image slots for the generator itself, which links the layout before any image has been drawn.
#include "app/faceplate_art.h"

namespace kelvo::art {

const ImageVariant BASE[SCALES] = {};
const ImageVariant LAYER1_PAGE[SCALES] = {};
const ImageVariant LAYER2_PAGE[SCALES] = {};
const ImageVariant FX_PAGE[SCALES] = {};
const ImageVariant FADER_18X82[4][SCALES] = {};
const ImageVariant FADER_18X110[4][SCALES] = {};
const ImageVariant FADER_20X136[4][SCALES] = {};
const ImageVariant FADER_24X130[4][SCALES] = {};
const ImageVariant FADER_24X146[4][SCALES] = {};
const ImageVariant SWITCH_16X16[2][SCALES] = {};
const ImageVariant SWITCH_17X17[2][SCALES] = {};
const ImageVariant ROCKER_23_3X36[2][SCALES] = {};
const ImageVariant ROCKER_36X23_3[2][SCALES] = {};
const ImageVariant TAB[2][SCALES] = {};
const ImageVariant KNOB_36[9][SCALES] = {};
const ImageVariant KNOB_48[9][SCALES] = {};
const ImageVariant WAVE[9][SCALES] = {};

}  // namespace kelvo::art
