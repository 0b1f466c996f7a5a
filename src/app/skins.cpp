// Sprite sheet data over the embedded images. Read-only.
#include "app/skins.h"

#include "app/faceplate_art.h"

namespace kelvo {
namespace {

// Only the knob and wave skins pass this 15° step; faders, switches, rockers and tabs pass 0.
constexpr float KNOB_STEP_DEG = 15.0f;
// Every skin shares the same 270° sweep.
constexpr float SWEEP_DEG = 270.0f;

using Images = ImageVariant[art::SCALES];

// Track, lit fill, cap with its line, dark cap for the dimmed look.
constexpr std::array<SkinLayer, 4> fader_layers(const Images (&img)[4], float w, float h, float cap_h) {
    // Each fader's cap height is 0.6 x its width: 18 gives 10.8, 20 gives 12 and 24 gives 14.4,
    // while track and fill span the full height.
    return {{{img[0], w, h}, {img[1], w, h}, {img[2], w, cap_h}, {img[3], w, cap_h}}};
}
constexpr std::array<SkinLayer, 2> two_layers(const Images (&img)[2], float w, float h) {
    return {{{img[0], w, h}, {img[1], w, h}}};
}
// Pointer mark, then eight body frames.
constexpr std::array<SkinLayer, 9> knob_layers(const Images (&img)[9], float size) {
    std::array<SkinLayer, 9> layers{};
    // All nine frames are square at `size` logical units: the pointer mark first, then the body
    // frames.
    for (std::size_t i = 0; i < layers.size(); ++i) layers[i] = {img[i], size, size};
    return layers;
}

constexpr auto F18X82 = fader_layers(art::FADER_18X82, 18.0f, 82.0f, 10.8f);
constexpr auto F18X110 = fader_layers(art::FADER_18X110, 18.0f, 110.0f, 10.8f);
constexpr auto F20X136 = fader_layers(art::FADER_20X136, 20.0f, 136.0f, 12.0f);
constexpr auto F24X130 = fader_layers(art::FADER_24X130, 24.0f, 130.0f, 14.4f);
constexpr auto F24X146 = fader_layers(art::FADER_24X146, 24.0f, 146.0f, 14.4f);
constexpr auto S16 = two_layers(art::SWITCH_16X16, 16.0f, 16.0f);
constexpr auto S17 = two_layers(art::SWITCH_17X17, 17.0f, 17.0f);
// The vertical and horizontal rockers swap the same 23.3 and 36 dimensions.
constexpr auto R_V = two_layers(art::ROCKER_23_3X36, 23.3f, 36.0f);
constexpr auto R_H = two_layers(art::ROCKER_36X23_3, 36.0f, 23.3f);
// One layer set backs all three tab skins, which differ only in name.
constexpr auto TAB = two_layers(art::TAB, 92.0f, 18.0f);
constexpr auto K36 = knob_layers(art::KNOB_36, 36.0f);
constexpr auto K48 = knob_layers(art::KNOB_48, 48.0f);
// One layer set backs both the oscillator and the LFO wave selectors.
constexpr auto WAVE = knob_layers(art::WAVE, 40.0f);

}  // namespace

// constinit forces these to be built at compile time, so other static initializers can read them
// without depending on initialization order.
constinit const Skin FADER_18X82{"fader_18x82", F18X82, SWEEP_DEG, 0.0f};
constinit const Skin FADER_18X110{"fader_18x110", F18X110, SWEEP_DEG, 0.0f};
constinit const Skin FADER_20X136{"fader_20x136", F20X136, SWEEP_DEG, 0.0f};
constinit const Skin FADER_24X130{"fader_24x130", F24X130, SWEEP_DEG, 0.0f};
constinit const Skin FADER_24X146{"fader_24x146", F24X146, SWEEP_DEG, 0.0f};
constinit const Skin SWITCH_16X16{"switch_16x16", S16, SWEEP_DEG, 0.0f};
constinit const Skin SWITCH_17X17{"switch_17x17", S17, SWEEP_DEG, 0.0f};
constinit const Skin ROCKER_23_3X36{"rocker_23_3x36", R_V, SWEEP_DEG, 0.0f};
constinit const Skin ROCKER_36X23_3{"rocker_36x23_3", R_H, SWEEP_DEG, 0.0f};
constinit const Skin TAB_L1{"tab_l1", TAB, SWEEP_DEG, 0.0f};
constinit const Skin TAB_L2{"tab_l2", TAB, SWEEP_DEG, 0.0f};
constinit const Skin TAB_FX{"tab_fx", TAB, SWEEP_DEG, 0.0f};
constinit const Skin KNOB_36{"knob_36", K36, SWEEP_DEG, KNOB_STEP_DEG};
constinit const Skin KNOB_48{"knob_48", K48, SWEEP_DEG, KNOB_STEP_DEG};
constinit const Skin WAVE_OSC{"wave_osc", WAVE, SWEEP_DEG, KNOB_STEP_DEG};
constinit const Skin WAVE_LFO{"wave_lfo", WAVE, SWEEP_DEG, KNOB_STEP_DEG};

// All sixteen skins in one table, faders first and wave selectors last; the order is fixed here.
constinit const std::array<const Skin*, 16> SKINS = {
    &FADER_18X82, &FADER_18X110, &FADER_20X136, &FADER_24X130, &FADER_24X146, &SWITCH_16X16, &SWITCH_17X17,
    &ROCKER_23_3X36, &ROCKER_36X23_3, &TAB_L1, &TAB_L2, &TAB_FX, &KNOB_36, &KNOB_48, &WAVE_OSC, &WAVE_LFO,
};

}  // namespace kelvo
