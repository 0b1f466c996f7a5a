// The modulation matrix page: slot parameters, table rows, source picking, clearing and the button tooltip. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "patch/params.h"
#include "ui/model/model.h"
#include "ui/text/rect.h"

namespace kelvo {

class EditorState;
class Panel;

namespace matrix {

enum Field : int { On = 0, Source = 1, Dest = 2, Curve = 3, ScaleBy = 4, ScaleCurve = 5 };

// The On, Source and Dest parameters of every slot of both layers; the matrix buttons watch them.
extern const std::array<std::uint32_t, 2 * MATRIX_SLOTS * 3> WATCHED;

// The slot's depth: a per-layer parameter.
std::uint32_t depth_index(int layer, int slot);

struct Column {
    std::string_view title;
    float width;  // logical pixels
};
inline constexpr std::array<Column, 9> COLUMNS = {{
    {"On", 26}, {"#", 22}, {"Source", 96}, {"Dest", 110}, {"Depth", 120},
    {"Curve", 124}, {"Scale By", 96}, {"Scale Curve", 124}, {"", 24},
}};
inline constexpr float ROW_HEIGHT = 20.0f;

// One table row: the slot's seven parameters and whether it is drawn dimmed.
struct Row {
    int slot = 0;
    std::array<std::uint32_t, 6> fields{};
    std::uint32_t depth = 0;
    bool dimmed = false;
};
Row row(std::span<const float> values, int layer, int slot);

// Inactive: off, or without a source, or without a destination.
bool slot_active(std::span<const float> values, int layer, int slot);

// Choosing a real source in a slot that had none switches the slot on.
void pick_source(Edit& edit, int layer, int slot, int source);
// The slot's six parameters and its depth to 0, as one undo step.
void clear_slot(Edit& edit, int layer, int slot);

// "Mod Matrix, Layer {n}  {count} slot{s} active".
std::string describe(std::span<const float> values, int layer);

// The table panel over the page area, and its registration for the two matrix buttons.
Rect panel_rect(float area_x, float area_y, float area_width, float area_height);
std::unique_ptr<Panel> panel(EditorState& state, int layer);
void install(EditorState& state);

}  // namespace matrix
}  // namespace kelvo
