// Static image descriptions of the faceplate: backgrounds and sprite sheets with their embedded variants. Read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo {

// One embedded PNG for one scale factor.
struct ImageVariant {
    float scale = 1.0f;
    std::span<const std::uint8_t> png;
};

// A full-window background; logical pixels.
struct Faceplate {
    std::span<const ImageVariant> variants;
    float width = 0.0f;
    float height = 0.0f;
};

struct SkinLayer {
    std::span<const ImageVariant> variants;
    float width = 0.0f;  // logical pixels
    float height = 0.0f;
};

// A control's sprite sheet.
struct Skin {
    std::string_view name;
    std::span<const SkinLayer> layers;
    float sweep_deg = 270.0f;
    float step_deg = 0.0f;  // 0 for non-knob skins
};

}  // namespace kelvo
