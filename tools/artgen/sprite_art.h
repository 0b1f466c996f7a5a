// The sprite sheets' layers: fader tracks, fills and caps, switches, rockers, tab dots and knob frames.
// Build-time tool, single thread.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "canvas.h"
#include "ui/model/skin.h"

namespace kelvo::artgen {

enum class SheetKind { Fader, Switch, RockerVertical, RockerHorizontal, Tab, Knob };

// One sheet of images; skins that share their layers (the tabs, the wave selectors) share one sheet.
struct Sheet {
    std::string_view symbol;  // its name among the embedded images
    SheetKind kind;
    const Skin* skin;
};

extern const std::array<Sheet, 13> SHEETS;

// Pixel size of a layer at a scale: the logical size times the scale, rounded.
int layer_pixels(float logical, double scale);

// Knob frames and fader caps are drawn from their pixel size alone, so equal sizes give equal images.
std::unique_ptr<Canvas> draw_layer(const Sheet& sheet, std::size_t layer, double scale);

}  // namespace kelvo::artgen
