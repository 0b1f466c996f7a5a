// The modulation matrix page. Main thread.
#include "app/matrix_page.h"

#include <cmath>

#include "app/faceplate.h"
#include "base/check.h"
#include "ui/model/bindings.h"
#include "ui/core/editor_state.h"
#include "ui/core/panel.h"

namespace kelvo::matrix {
namespace {

constexpr std::array<std::uint32_t, 2 * MATRIX_SLOTS * 3> watched_list() {
    std::array<std::uint32_t, 2 * MATRIX_SLOTS * 3> out{};
    std::size_t n = 0;
    for (int layer = 0; layer < 2; ++layer) {
        for (int slot = 0; slot < MATRIX_SLOTS; ++slot) {
            for (int f : {On, Source, Dest}) out[n++] = static_cast<std::uint32_t>(routing_index(layer, slot, f));
        }
    }
    return out;
}

std::uint32_t field(int layer, int slot, int f) { return static_cast<std::uint32_t>(routing_index(layer, slot, f)); }

void gesture(Edit& edit, std::uint32_t index, float value) {
    edit.begin(index);
    edit.set(index, value);
    edit.end(index);
}

// The table: On toggles and clear buttons respond here; menus and depth dragging come with the table widget.
class MatrixPanel final : public Panel {
public:
    MatrixPanel(int layer, Rect rect) : layer_(layer), rect_(rect) {}
    Rect rect() const override { return rect_; }
    bool opaque() const override { return true; }
    Reply input(EditorState&, const RawKind& event) override {
        const auto* down = std::get_if<raw::ButtonDown>(&event);
        if (!down || down->button != 0) return Reply::none();
        const auto cell = cell_at(down->at);
        if (!cell) return Reply::none();
        const auto [slot, column] = *cell;
        const int layer = layer_;
        if (column == 0) {
            return Reply::run([layer, slot](EditorState& s) {
                       const std::uint32_t on = field(layer, slot, On);
                       Edit e = s.model().edit(EditOrigin::User);
                       gesture(e, on, s.model().get(on) >= 0.5f ? 0.0f : 1.0f);
                   }).and_then(Reply::repaint_panel());
        }
        if (column == COLUMNS.size() - 1) {
            return Reply::run([layer, slot](EditorState& s) {
                       Edit e = s.model().edit(EditOrigin::User);
                       clear_slot(e, layer, slot);
                   }).and_then(Reply::repaint_panel());
        }
        return Reply::none();
    }

private:
    // (slot, column) under a point inside the body rows.
    std::optional<std::pair<int, std::size_t>> cell_at(Point p) const {
        const float y = p.y - rect_.y - 1.0f - ROW_HEIGHT;
        if (y < 0.0f) return std::nullopt;
        const int slot = static_cast<int>(y / ROW_HEIGHT);
        const int rows = static_cast<int>((rect_.height - 2.0f) / ROW_HEIGHT) - 1;
        if (slot >= rows) return std::nullopt;
        float x = rect_.x + 1.0f;
        for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
            if (p.x >= x && p.x < x + COLUMNS[c].width) return std::pair{slot, c};
            x += COLUMNS[c].width;
        }
        return std::nullopt;
    }

    int layer_;
    Rect rect_;
};

}  // namespace

constinit const std::array<std::uint32_t, 2 * MATRIX_SLOTS * 3> WATCHED = watched_list();

std::uint32_t depth_index(int layer, int slot) {
    const auto id = slot_depth(slot);
    KELVO_CHECK(id.has_value(), "16 slots have depths");
    return static_cast<std::uint32_t>(clap_id_of(layer, *id));
}

bool slot_active(std::span<const float> values, int layer, int slot) {
    return values[field(layer, slot, On)] >= 0.5f && values[field(layer, slot, Source)] > 0.0f &&
           values[field(layer, slot, Dest)] > 0.0f;
}

Row row(std::span<const float> values, int layer, int slot) {
    Row r;
    r.slot = slot;
    for (int f = 0; f < ROUTING_FIELDS; ++f) r.fields[static_cast<std::size_t>(f)] = field(layer, slot, f);
    r.depth = depth_index(layer, slot);
    r.dimmed = !slot_active(values, layer, slot);
    return r;
}

void pick_source(Edit& edit, int layer, int slot, int source) {
    const std::uint32_t src = field(layer, slot, Source);
    const std::uint32_t on = field(layer, slot, On);
    const bool was_empty = edit.model().get(src) == 0.0f;
    gesture(edit, src, static_cast<float>(source));
    if (was_empty && source != 0 && edit.model().get(on) < 0.5f) gesture(edit, on, 1.0f);
}

void clear_slot(Edit& edit, int layer, int slot) {
    edit.group([&](Edit& e) {
        for (int f = 0; f < ROUTING_FIELDS; ++f) gesture(e, field(layer, slot, f), 0.0f);
        gesture(e, depth_index(layer, slot), 0.0f);
    });
}

std::string describe(std::span<const float> values, int layer) {
    int count = 0;
    for (int s = 0; s < MATRIX_SLOTS; ++s) count += slot_active(values, layer, s) ? 1 : 0;
    return str_cat("Mod Matrix, Layer ", std::to_string(layer + 1), "  ", std::to_string(count),
                   count == 1 ? " slot active" : " slots active");
}

Rect panel_rect(float area_x, float area_y, float area_width, float area_height) {
    float width = 2.0f;
    for (const Column& c : COLUMNS) width += c.width;
    const int rows = std::min(std::max(static_cast<int>(std::floor((area_height - 2.0f) / ROW_HEIGHT)) - 1, 1),
                              MATRIX_SLOTS);
    const float height = static_cast<float>(rows + 1) * ROW_HEIGHT + 2.0f;
    return {std::round((area_width - width) / 2.0f + area_x), std::round((area_height - height) / 2.0f + area_y),
            width, height};
}

std::unique_ptr<Panel> panel(EditorState& state, int layer) {
    const PageGroup& g = state.layout().groups[0];
    return std::make_unique<MatrixPanel>(layer, panel_rect(g.x, g.y, g.width, g.height));
}

void install(EditorState& state) {
    state.set_panel(ctl::MATRIX_L1, [](EditorState& s) { return panel(s, 0); });
    state.set_panel(ctl::MATRIX_L2, [](EditorState& s) { return panel(s, 1); });
}

}  // namespace kelvo::matrix
