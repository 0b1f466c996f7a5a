// The faceplate as static data: the 240 controls, the "main" page group and the logical size. Read-only, main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ui/model/layout.h"
#include "ui/model/skin.h"

namespace kelvo {

inline constexpr std::size_t CONTROL_COUNT = 240;
inline constexpr float FACEPLATE_WIDTH = 1060.0f;
inline constexpr float FACEPLATE_HEIGHT = 586.0f;

// Pages of the "main" group.
enum class Page : std::uint16_t { Layer1 = 0, Layer2 = 1, Fx = 2 };

extern const std::array<Control, CONTROL_COUNT> CONTROLS;

// Page 0 Layer 1, page 1 Layer 2, page 2 FX / Global.
extern const std::array<const Faceplate*, 3> PAGE_BACKGROUNDS;
extern const Faceplate BASE_FACEPLATE;
extern const PageGroup MAIN_GROUP;

// The layout the framework draws and hit-tests from.
const Layout& faceplate_layout() noexcept;

// Ids of controls the editor application addresses by name.
namespace ctl {
inline constexpr ControlId PROGRAM = 0, BROWSE = 1, SAVE = 2, SAVE_AS = 3, COPY_LAYER = 4, RESET_LAYER = 5;
inline constexpr ControlId TAB_L1 = 6, TAB_L2 = 7, TAB_FX = 8, LAYER2_ON = 9;
inline constexpr ControlId MATRIX_L1 = 12, MATRIX_L2 = 101, LFO2_LINK = 103;
// Layer 2's copy of a Layer 1 page control.
constexpr ControlId on_layer2(ControlId l1) noexcept {
    return static_cast<ControlId>(l1 <= 13 ? l1 + 89 : l1 + 90);
}
}  // namespace ctl

}  // namespace kelvo
