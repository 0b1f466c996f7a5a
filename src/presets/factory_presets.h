// The fifteen built-in presets, read-only texts compiled into the plug-in. Any thread.
#pragma once

#include <array>
#include <string_view>

namespace kelvo {

struct FactoryPreset {
    std::string_view category;
    std::string_view name;
    std::string_view text;  // a complete preset text
};

inline constexpr int FACTORY_PRESET_COUNT = 15;

// In browsing order: by category, then by name.
extern const std::array<FactoryPreset, FACTORY_PRESET_COUNT> FACTORY_PRESETS;

}  // namespace kelvo
