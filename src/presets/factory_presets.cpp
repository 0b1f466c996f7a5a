// The built-in preset table; the texts themselves live in factory/*.preset and are embedded at build time.
#include "presets/factory_presets.h"

namespace kelvo {
namespace {

// FACTORY_TEXTS: the files of factory/ in file-name order.
#include "factory_texts.inc"

static_assert(std::size(FACTORY_TEXTS) == FACTORY_PRESET_COUNT);

}  // namespace

const std::array<FactoryPreset, FACTORY_PRESET_COUNT> FACTORY_PRESETS = {{
    {"Bass", "Filter Envelope Bass", FACTORY_TEXTS[0]},
    {"Bass", "Ladder Bass", FACTORY_TEXTS[1]},
    {"Bass", "Wide Sub", FACTORY_TEXTS[2]},
    {"Dual", "Dual Layer Pad", FACTORY_TEXTS[3]},
    {"Dual", "Dual Locked Sweep", FACTORY_TEXTS[4]},
    {"Keys", "Phase Mod Bell", FACTORY_TEXTS[5]},
    {"Lead", "Sync Lead", FACTORY_TEXTS[6]},
    {"Lead", "Unlocked PWM", FACTORY_TEXTS[7]},
    {"Lead", "Wheel Vibrato Lead", FACTORY_TEXTS[8]},
    {"Lead", "Wide Unison Lead", FACTORY_TEXTS[9]},
    {"Pad", "Drifting Pad", FACTORY_TEXTS[10]},
    {"Pad", "Pressure Pad", FACTORY_TEXTS[11]},
    {"Pad", "PWM Strings", FACTORY_TEXTS[12]},
    {"Split", "Split Arp and Pad", FACTORY_TEXTS[13]},
    {"Split", "Split Bass and Lead", FACTORY_TEXTS[14]},
}};

}  // namespace kelvo
