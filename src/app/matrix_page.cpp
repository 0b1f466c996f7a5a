// The modulation matrix page. Main thread.
#include "app/matrix_page.h"

#include <cairo.h>

#include <cmath>

#include "app/faceplate.h"
#include "base/check.h"
#include "ui/model/bindings.h"
#include "ui/core/editor_state.h"
#include "ui/core/panel.h"
#include "app/param_menu.h"
#include "ui/widgets/dialog.h"
#include "ui/core/theme.h"
#include "ui/core/widgets.h"

namespace kelvo::matrix {
namespace {

// Lit lamps, depth bars and curve glyphs in the faceplate's blue, like its lit switches and faders.
constexpr Rgba LIT = {31, 156, 255, 210};
constexpr Rgba GLYPH = rgb(96, 184, 255);
// This is the width kept for the depth value's digits. The bar's track starts 8 units to its
// right.
constexpr float DEPTH_TEXT_WIDTH = 32.0f;

// Builds at compile time the parameter indices of On, Source and Dest for every slot of both
// layers. They go in layer, then slot, then field order, so entries 0 to 2 are layer 0 slot 0, and
// entry 3 is layer 0 slot 1's On.
constexpr std::array<std::uint32_t, 2 * MATRIX_SLOTS * 3> watched_list() {
    std::array<std::uint32_t, 2 * MATRIX_SLOTS * 3> out{};
    std::size_t n = 0;
    for (int layer = 0; layer < 2; ++layer) {
        for (int slot = 0; slot < MATRIX_SLOTS; ++slot) {
            // Three fields are written per slot, so `n` ends exactly at the array's size.
            for (int f : {On, Source, Dest}) out[n++] = static_cast<std::uint32_t>(routing_index(layer, slot, f));
        }
    }
    return out;
}

std::uint32_t field(int layer, int slot, int f) { return static_cast<std::uint32_t>(routing_index(layer, slot, f)); }

// Wraps one value change in its own begin and end, so it forms a complete gesture.
void gesture(Edit& edit, std::uint32_t index, float value) {
    edit.begin(index);
    edit.set(index, value);
    edit.end(index);
}

// The table: On toggles, menus over the stepped fields, depth by drag and wheel, and the clear buttons. Each user
// action is one undo step.
class MatrixPanel final : public Panel {
public:
    // The panel keeps a reference to the editor state, so that state must outlive the panel.
    MatrixPanel(const EditorState& state, int layer, Rect rect) : state_(state), layer_(layer), rect_(rect) {}
    Rect rect() const override { return rect_; }
    bool opaque() const override { return true; }
    // Over the depth column the cursor shows a closed hand while a depth drag is open and a
    // vertical resize otherwise; any other cell gets a hand, and points outside the cells get the
    // default cursor.
    CursorShape cursor(Point p) const override {
        const auto cell = cell_at(p);
        if (!cell) return CursorShape::Default;
        if (cell->second == DEPTH_COLUMN) return depth_drag_ ? CursorShape::Grabbing : CursorShape::ResizeVertical;
        return CursorShape::Hand;
    }
    void draw(cairo_t* cr, float scale) override;

    // Events are sent out by their raw kind. A wheel step changes a depth only over the depth
    // column, and is ignored while a drag holds that depth's gesture open. Each step is its own
    // edit, and the engine is flushed after it.
    Reply input(EditorState& s, const RawKind& event) override {
        if (const auto* down = std::get_if<raw::ButtonDown>(&event)) return press(s, *down);
        if (const auto* move = std::get_if<raw::Move>(&event)) return drag(s, *move);
        if (const auto* up = std::get_if<raw::ButtonUp>(&event)) return release(s, *up);
        if (const auto* w = std::get_if<raw::Wheel>(&event)) {
            const auto cell = cell_at(w->at);
            if (!cell || cell->second != DEPTH_COLUMN || depth_drag_) return Reply::none();
            Edit e = s.model().edit(EditOrigin::User);
            wheel_param(e, depth_index(layer_, cell->first), 0, w->dy, w->mods.shift);
            s.flush_engine();
            return Reply::repaint_panel();
        }
        return Reply::none();
    }

    int layer() const noexcept { return layer_; }
    // `y` is measured from below the 1-unit border and the header row. The slot is how many whole
    // rows fit in it, and x walks the column widths, so the result is (slot, column index). For
    // example, a point 2.5 rows below the top border gives y of 1.5 rows and slot 1. Points on the
    // borders, past the last column or below the shown rows give none.
    std::optional<std::pair<int, std::size_t>> cell_at(Point p) const {
        const float y = p.y - rect_.y - 1.0f - ROW_HEIGHT;
        // This check must come before the cast: a `y` between -1 and 0 would truncate to slot 0.
        if (y < 0.0f) return std::nullopt;
        const int slot = static_cast<int>(y / ROW_HEIGHT);
        if (slot >= rows()) return std::nullopt;
        float x = rect_.x + 1.0f;
        for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
            if (p.x >= x && p.x < x + COLUMNS[c].width) return std::pair{slot, c};
            x += COLUMNS[c].width;
        }
        return std::nullopt;
    }
    // Counts the whole rows that fit inside the two border units, less the header row. A height of
    // 2 plus five rows gives 4.
    int rows() const { return static_cast<int>((rect_.height - 2.0f) / ROW_HEIGHT) - 1; }

private:
    // Column order, as drawn and pressed: 0 On lamp, 1 slot number, 2 Source, 3 Dest, 4 depth, 5
    // Curve, 6 ScaleBy, 7 ScaleCurve, 8 clear button.
    static constexpr std::size_t DEPTH_COLUMN = 4;

    // Only button 0 acts. One Edit covers whatever the press changes.
    Reply press(EditorState& s, const raw::ButtonDown& down) {
        if (down.button != 0) return Reply::none();
        const auto cell = cell_at(down.at);
        if (!cell) return Reply::none();
        const auto [slot, column] = *cell;
        const int layer = layer_;
        Edit e = s.model().edit(EditOrigin::User);
        switch (column) {
            case 0: {
                const std::uint32_t on = field(layer, slot, On);
                // Toggles On using the same 0.5 threshold that the lamp and `slot_active` read.
                gesture(e, on, s.model().get(on) >= 0.5f ? 0.0f : 1.0f);
                s.flush_engine();
                return Reply::repaint_panel();
            }
            case 2:
                // A source goes through `pick_source`, so choosing one for an empty slot can also
                // switch the slot on.
                return menu(s, slot, column, [layer, slot](Edit& g, std::uint32_t, int position) {
                    pick_source(g, layer, slot, position);
                });
            case 3: case 5: case 6: case 7: return menu(s, slot, column, {});
            case DEPTH_COLUMN: {
                const std::uint32_t depth = depth_index(layer, slot);
                // A command-click resets the depth at once and opens no drag.
                if (down.mods.command) {
                    e.reset(depth);
                    s.flush_engine();
                    return Reply::repaint_panel();
                }
                // The gesture stays open until release, so the whole drag is one undo step.
                e.begin(depth);
                s.flush_engine();
                // Records the depth's normalized value at press. Each later move is applied to
                // this value.
                travel_.start(s.model().get_normalized(depth));
                depth_drag_ = DepthDrag{slot, down.at};
                return Reply::none();
            }
            case 8:
                clear_slot(e, layer, slot);
                s.flush_engine();
                return Reply::repaint_panel();
            default: return Reply::none();
        }
    }

    // The offset is taken from the press point, not from the last move. Moving 10 units up and 5
    // right gives -10 - 5 = -15. Each move makes a fresh Edit inside the gesture that the press
    // opened.
    Reply drag(EditorState& s, const raw::Move& move) {
        if (!depth_drag_) return Reply::none();
        const std::uint32_t depth = depth_index(layer_, depth_drag_->slot);
        // Up or right raises the depth.
        const float offset = (move.at.y - depth_drag_->at.y) - (move.at.x - depth_drag_->at.x);
        Edit e = s.model().edit(EditOrigin::User);
        e.set_normalized(depth, travel_.at(s.model().get_normalized(depth), offset, DragTuning::PIXELS_PER_TRAVEL,
                                           move.mods.shift));
        s.flush_engine();
        return Reply::repaint_panel();
    }

    Reply release(EditorState& s, const raw::ButtonUp& up) {
        // The gesture is ended on the slot saved at press, even if the pointer is now over another
        // row.
        if (up.button != 0 || !depth_drag_) return Reply::none();
        Edit e = s.model().edit(EditOrigin::User);
        e.end(depth_index(layer_, depth_drag_->slot));
        depth_drag_.reset();
        s.flush_engine();
        return Reply::repaint_panel();
    }

    Reply menu(EditorState& s, int slot, std::size_t column, MenuPick pick) {
        // Maps the column to its routing field: 2 Source, 3 Dest, 5 Curve, 6 ScaleBy, and anything
        // else (column 7) ScaleCurve.
        const int f = column == 2 ? Source : column == 3 ? Dest : column == 5 ? Curve : column == 6 ? ScaleBy
                                                                                                       : ScaleCurve;
        float x = rect_.x + 1.0f;
        for (std::size_t c = 0; c < column; ++c) x += COLUMNS[c].width;
        // Row `slot + 2` counts the header and the clicked row, so the menu opens at the left edge
        // of the column, just under the clicked cell.
        const float y = rect_.y + 1.0f + ROW_HEIGHT * static_cast<float>(slot + 2);
        return Reply::open(param_menu(s, Point{x, y}, field(layer_, slot, f), std::move(pick)));
    }

    // A drag is open exactly while this is set. It holds the slot and the press point.
    struct DepthDrag {
        int slot = 0;
        Point at;
    };
    const EditorState& state_;
    int layer_;
    Rect rect_;
    std::optional<DepthDrag> depth_drag_;
    DragTravel travel_;
};

// The curve's shape over its input range: family 0 linear, 1 bipolar, 2 absolute, 3 unipolar; variant 0 plain,
// 1 exponential, 2 logarithmic.
float curve_shape(int curve, float x) {
    // Examples: curve 4 is family 1, variant 1, so x 0.75 becomes 0.5 and then 0.25. Curve 5 is
    // family 1, variant 2, so x 0.75 gives the square root of 0.5, about 0.71. Both variants keep
    // the sign of y.
    const int family = curve / 3, variant = curve % 3;
    float y = x;
    if (family == 1) y = 2.0f * x - 1.0f;
    else if (family == 2) y = std::fabs(x);
    else if (family == 3) y = (x + 1.0f) * 0.5f;
    if (variant == 1) return y * std::fabs(y);
    if (variant == 2) return std::copysign(std::sqrt(std::fabs(y)), y);
    return y;
}

void draw_glyph(cairo_t* cr, float scale, Rect box, int curve, Rgba colour) {
    // Bipolar curves take a unipolar input; the others take -1..1.
    const float from = curve / 3 == 1 ? 0.0f : -1.0f;
    set_source(cr, theme::colour(theme::FAINT));
    cairo_set_line_width(cr, 1.0f / scale);
    cairo_move_to(cr, box.x, box.y + box.height / 2.0f);
    cairo_line_to(cr, box.x + box.width, box.y + box.height / 2.0f);
    cairo_stroke(cr);
    set_source(cr, colour);
    cairo_set_line_width(cr, 1.4f);
    // Plots 25 points, evenly spaced from `from` to 1. The value 1 is at the box's top and -1 at
    // its bottom.
    for (int k = 0; k <= 24; ++k) {
        const float x = from + (1.0f - from) * static_cast<float>(k) / 24.0f;
        const float y = std::clamp(curve_shape(curve, x), -1.0f, 1.0f);
        const float px = box.x + (x + 1.0f) * 0.5f * box.width;
        const float py = box.y + (1.0f - y) * 0.5f * box.height;
        if (k == 0) cairo_move_to(cr, px, py);
        else cairo_line_to(cr, px, py);
    }
    cairo_stroke(cr);
}

void MatrixPanel::draw(cairo_t* cr, float scale) {
    using namespace dialog;
    // `values` is indexed by parameter index throughout the rows.
    const auto values = state_.model().values();
    const Model& model = state_.model();
    frame(cr, scale, rect_, 4.0f);
    const Rgba text = theme::colour(theme::TEXT), dim = theme::colour(theme::SECONDARY);
    float x = rect_.x + 1.0f;
    // The header pass records each column's left edge, and every row then reuses those edges.
    std::array<float, COLUMNS.size()> left{};
    for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
        left[c] = x;
        label(cr, scale, COLUMNS[c].title, {x + 4.0f, rect_.y + 1.0f, COLUMNS[c].width - 6.0f, ROW_HEIGHT}, dim,
              Align::Left, 10.0f);
        x += COLUMNS[c].width;
    }
    fill_rounded(cr, {rect_.x + 1.0f, rect_.y + ROW_HEIGHT, rect_.width - 2.0f, 1.0f}, theme::colour(theme::FAINT),
                 0.0f);
    for (int slot = 0; slot < rows(); ++slot) {
        // The header takes row 0, so slot s is drawn in row s + 1.
        const float y = rect_.y + 1.0f + ROW_HEIGHT * static_cast<float>(slot + 1);
        const Row r = row(values, layer_, slot);
        // An inactive slot is drawn at 40 %, like a dimmed control.
        cairo_push_group(cr);
        if (slot % 2 == 1) {
            fill_rounded(cr, {rect_.x + 1.0f, y, rect_.width - 2.0f, ROW_HEIGHT}, theme::colour(theme::STRIPE), 0.0f);
        }
        const auto cell = [&](std::size_t c) { return Rect{left[c], y, COLUMNS[c].width, ROW_HEIGHT}; };
        // The lamp follows On alone, so a slot can be lit and still dimmed when its Source or Dest
        // is 0.
        const bool on = values[r.fields[On]] >= 0.5f;
        const Rect lamp{left[0] + 8.0f, y + 5.0f, 10.0f, 10.0f};
        if (on) fill_rounded(cr, lamp, LIT, 2.0f);
        outline_in(cr, scale, lamp, theme::colour(theme::FAINT), 2.0f);
        label(cr, scale, std::to_string(slot + 1), cell(1), dim, Align::Centre);
        for (std::size_t c : {2u, 3u, 6u}) {
            const int f = c == 2 ? Source : c == 3 ? Dest : ScaleBy;
            const std::uint32_t p = r.fields[static_cast<std::size_t>(f)];
            const Rect box = cell(c);
            // 18 units are kept free at the right for the menu mark.
            label(cr, scale, model.spec(p).format(values[p]), {box.x + 4.0f, y, box.width - 18.0f, ROW_HEIGHT}, text);
            menu_mark(cr, box, dim);
        }
        for (std::size_t c : {5u, 7u}) {
            const std::uint32_t p = r.fields[static_cast<std::size_t>(c == 5 ? Curve : ScaleCurve)];
            const Rect box = cell(c);
            // The stored value is truncated to pick the curve number for the glyph.
            const int curve = static_cast<int>(values[p]);
            draw_glyph(cr, scale, {box.x + 4.0f, y + 4.0f, 22.0f, ROW_HEIGHT - 8.0f}, curve, GLYPH);
            label(cr, scale, model.spec(p).format(values[p]), {box.x + 32.0f, y, box.width - 46.0f, ROW_HEIGHT}, text);
            menu_mark(cr, box, dim);
        }
        // Depth: the value, then beside it (never under it, where the bar would cut the digits) a bar from the
        // centre (bipolar) or the left.
        const Rect d = cell(4);
        const ParamSpec& spec = model.spec(r.depth);
        label(cr, scale, spec.format(values[r.depth]), {d.x + 2.0f, y, DEPTH_TEXT_WIDTH, ROW_HEIGHT}, text,
              Align::Right, 10.0f);
        const float track_x = d.x + DEPTH_TEXT_WIDTH + 8.0f;
        const Rect track{track_x, y + 6.0f, d.x + d.width - 6.0f - track_x, ROW_HEIGHT - 12.0f};
        fill_rounded(cr, track, rgb(16, 16, 18), 2.0f);
        const float v = spec.normalize(values[r.depth]);
        const float origin = spec.scale == ParamScale::Bipolar ? 0.5f : 0.0f;
        // The bar spans from the origin to the value. A bipolar depth at 0.25 fills 0.25 to 0.5 of
        // the track. The minimum width of 1 keeps a zero-length bar visible.
        const float a = track.x + track.width * std::min(origin, v), b = track.x + track.width * std::max(origin, v);
        fill_rounded(cr, {a, track.y, std::max(b - a, 1.0f), track.height}, LIT, 0.0f);
        if (origin > 0.0f) {
            fill_rounded(cr, {track.x + track.width * origin - 0.5f, track.y - 2.0f, 1.0f, track.height + 4.0f}, dim, 0.0f);
        }
        cross(cr, scale, cell(8), dim);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, r.dimmed ? 0.4 : 1.0);
    }
}

}  // namespace

// Built by `watched_list` during constant initialization.
constinit const std::array<std::uint32_t, 2 * MATRIX_SLOTS * 3> WATCHED = watched_list();

std::uint32_t depth_index(int layer, int slot) {
    const auto id = slot_depth(slot);
    // Stops with a failed check if `slot_depth` gives no depth for the slot.
    KELVO_CHECK(id.has_value(), "16 slots have depths");
    return static_cast<std::uint32_t>(clap_id_of(layer, *id));
}

// A slot counts as active only when On is at least 0.5 and both Source and Dest are above 0, so 0
// in either of them means the slot routes nothing.
bool slot_active(std::span<const float> values, int layer, int slot) {
    return values[field(layer, slot, On)] >= 0.5f && values[field(layer, slot, Source)] > 0.0f &&
           values[field(layer, slot, Dest)] > 0.0f;
}

// Gathers every routing field's index and the depth index, plus whether the row is drawn dimmed.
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
    // A Source of 0 marks the slot as empty. This is read before the new source is set.
    const bool was_empty = edit.model().get(src) == 0.0f;
    gesture(edit, src, static_cast<float>(source));
    // Only a nonzero pick into an empty slot that is off also sets On. An empty, off slot given
    // source 3 ends with source 3 and On 1. Changing source 2 to 3, or picking 0, leaves On as it
    // was.
    if (was_empty && source != 0 && edit.model().get(on) < 0.5f) gesture(edit, on, 1.0f);
}

void clear_slot(Edit& edit, int layer, int slot) {
    // Every routing field and the depth are zeroed inside one `edit.group`, so the clear is one
    // user action.
    edit.group([&](Edit& e) {
        for (int f = 0; f < ROUTING_FIELDS; ++f) gesture(e, field(layer, slot, f), 0.0f);
        gesture(e, depth_index(layer, slot), 0.0f);
    });
}

std::string describe(std::span<const float> values, int layer) {
    int count = 0;
    // Counts all MATRIX_SLOTS slots, even those the panel is too short to show. A count of 1 gives
    // "slot", any other count "slots".
    for (int s = 0; s < MATRIX_SLOTS; ++s) count += slot_active(values, layer, s) ? 1 : 0;
    return str_cat("Mod Matrix, Layer ", std::to_string(layer + 1), "  ", std::to_string(count),
                   count == 1 ? " slot active" : " slots active");
}

Rect panel_rect(float area_x, float area_y, float area_width, float area_height) {
    float width = 2.0f;
    for (const Column& c : COLUMNS) width += c.width;
    // The row count is the whole rows below the header, clamped to 1 through MATRIX_SLOTS. The
    // height is built back from that count, so `rows()` on the resulting rect gives the same
    // number.
    const int rows = std::min(std::max(static_cast<int>(std::floor((area_height - 2.0f) / ROW_HEIGHT)) - 1, 1),
                              MATRIX_SLOTS);
    const float height = static_cast<float>(rows + 1) * ROW_HEIGHT + 2.0f;
    // Centres the panel in the area, rounded to whole units.
    return {std::round((area_width - width) / 2.0f + area_x), std::round((area_height - height) / 2.0f + area_y),
            width, height};
}

std::unique_ptr<Panel> panel(EditorState& state, int layer) {
    // The panel is sized from the layout's first page group.
    const PageGroup& g = state.layout().groups[0];
    return std::make_unique<MatrixPanel>(state, layer, panel_rect(g.x, g.y, g.width, g.height));
}

void install(EditorState& state) {
    // Registers one panel factory per layer: MATRIX_L1 builds layer 0, and MATRIX_L2 builds layer
    // 1.
    state.set_panel(ctl::MATRIX_L1, [](EditorState& s) { return panel(s, 0); });
    state.set_panel(ctl::MATRIX_L2, [](EditorState& s) { return panel(s, 1); });
}

}  // namespace kelvo::matrix
