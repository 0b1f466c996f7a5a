// Table layout, editing and drawing. Main thread.
#include "ui/widgets/table.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/editor_state.h"
#include "ui/core/theme.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/list.h"

namespace kelvo {

Table::Table(Rect rect, std::vector<Column> columns, Refresh refresh)
    : rect_(rect), columns_(std::move(columns)), refresh_(std::move(refresh)) {}

// Replacing rows drops a selection past the new end. It also pulls `first_` back so the last page
// stays full.
void Table::fill(std::vector<Row> rows) {
    rows_ = std::move(rows);
    if (selected_ && *selected_ >= rows_.size()) selected_.reset();
    const std::size_t vis = visible_rows();
    first_ = std::min(first_, rows_.size() > vis ? rows_.size() - vis : 0);
}

void Table::refresh(EditorState& state) {
    // Keeps the model for `draw`, which gets no state.
    model_ = &state.model();
    if (refresh_) refresh_(*this, state);
}

std::size_t Table::visible_rows() const noexcept {
    // Whole rows below the header, or 0 when the table is shorter than the header.
    return static_cast<std::size_t>(std::max((rect_.height - HEADER) / ROW, 0.0f));
}

const Cell* Table::cell(std::size_t row, std::size_t column) const {
    if (row >= rows_.size() || column >= rows_[row].cells.size()) return nullptr;
    return &rows_[row].cells[column];
}

std::string Table::text(const Model& model, std::size_t row, std::size_t column) const {
    const Cell* c = cell(row, column);
    if (!c) return {};
    // Text cells show their own text; other kinds read their parameter.
    if (c->kind == Cell::Kind::Text) return c->text;
    const ParamSpec& spec = model.spec(c->param);
    const float v = model.get(c->param);
    if (c->kind == Cell::Kind::Menu && !spec.labels.empty()) {
        // The rounded value is clamped into the label range, so 5.6 with 3 labels shows label 2.
        const auto i = static_cast<std::size_t>(std::clamp(std::lround(v), 0L, static_cast<long>(spec.labels.size() - 1)));
        return std::string(spec.labels[i]);
    }
    return spec.format(v);
}

std::optional<std::uint32_t> Table::menu(std::size_t row, std::size_t column) const {
    const Cell* c = cell(row, column);
    if (!c || c->kind != Cell::Kind::Menu) return std::nullopt;
    return c->param;
}

float Table::normalized(const Model& model, std::size_t row, std::size_t column) const {
    const Cell* c = cell(row, column);
    // Text cells have no value and read as 0.
    if (!c || c->kind == Cell::Kind::Text) return 0.0f;
    return model.get_normalized(c->param);
}

Rect Table::cell_rect(std::size_t row, std::size_t column) const {
    float x = rect_.x;
    // x sums the widths of the columns before this one. A column past the end gives width 0.
    for (std::size_t i = 0; i < column && i < columns_.size(); ++i) x += columns_[i].width;
    const float w = column < columns_.size() ? columns_[column].width : 0.0f;
    // y is relative to the first shown row, so rows scrolled off the top get y above the header.
    const float y = rect_.y + HEADER + (static_cast<float>(row) - static_cast<float>(first_)) * ROW;
    return {x, y, w, ROW};
}

std::optional<std::pair<std::size_t, std::size_t>> Table::cell_at(Point at) const {
    // The header band is not a cell.
    if (!rect_.contains(at.x, at.y) || at.y < rect_.y + HEADER) return std::nullopt;
    const auto r = first_ + static_cast<std::size_t>((at.y - rect_.y - HEADER) / ROW);
    // Rows past the data or past the visible count hit nothing.
    if (r >= rows_.size() || r >= first_ + visible_rows()) return std::nullopt;
    float x = rect_.x;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        // Points right of the last column hit nothing.
        if (at.x >= x && at.x < x + columns_[c].width) return std::make_pair(r, c);
        x += columns_[c].width;
    }
    return std::nullopt;
}

CursorShape Table::cursor(Point at) const {
    // During a drag the resize cursor stays wherever the pointer is.
    if (drag_) return CursorShape::ResizeVertical;
    const auto rc = cell_at(at);
    if (!rc) return CursorShape::Default;
    const Cell* c = cell(rc->first, rc->second);
    if (!c || c->kind == Cell::Kind::Text) return CursorShape::Default;
    return c->kind == Cell::Kind::Param ? CursorShape::ResizeVertical : CursorShape::Hand;
}

Reply Table::input(EditorState& state, const RawKind& event) {
    model_ = &state.model();
    const Reply repaint = Reply::repaint(rect_);
    if (const auto* d = std::get_if<raw::ButtonDown>(&event)) {
        const auto rc = cell_at(d->at);
        if (d->button != 0 || !rc) return Reply::none();
        // A primary press on any cell selects its row, including text cells.
        selected_ = rc->first;
        const Cell* c = cell(rc->first, rc->second);
        if (c && c->kind == Cell::Kind::Menu) {
            // Menu cells open the parameter's drop-down anchored at the cell.
            return Reply::repaint(rect_).and_then(
                Reply::open(dropdown::menu_at(state, cell_rect(rc->first, rc->second), c->param)));
        }
        if (c && c->kind == Cell::Kind::Param) {
            // A press on a Param cell starts an edit gesture. The press point and starting
            // normalized value are kept in `drag_` until release or focus loss ends it, and the
            // engine is flushed after each step.
            Edit e = state.model().edit(EditOrigin::User);
            e.begin(c->param);
            state.flush_engine();
            drag_ = Drag{c->param, d->at, state.model().get_normalized(c->param), false};
        }
        return repaint;
    }
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        if (!drag_) return Reply::none();
        const float f = m->mods.shift ? FINE : 1.0f;
        // Moving up raises the value. DRAG_PIXELS of travel cover the full range, and Shift scales
        // that by FINE. The result is clamped to 0 to 1.
        const float x = std::clamp(drag_->start - (m->at.y - drag_->press.y) / DRAG_PIXELS * f, 0.0f, 1.0f);
        Edit e = state.model().edit(EditOrigin::User);
        e.set_normalized(drag_->param, x);
        state.flush_engine();
        return repaint;
    }
    // Losing focus also ends the gesture, so a release that never arrives cannot leave the edit
    // open.
    if (std::holds_alternative<raw::ButtonUp>(event) || std::holds_alternative<raw::FocusLost>(event)) {
        if (!drag_) return Reply::none();
        Edit e = state.model().edit(EditOrigin::User);
        e.end(drag_->param);
        state.flush_engine();
        drag_.reset();
        return repaint;
    }
    if (const auto* w = std::get_if<raw::Wheel>(&event)) {
        const auto rc = cell_at(w->at);
        const Cell* c = rc ? cell(rc->first, rc->second) : nullptr;
        // A wheel over a non-text cell edits it as a single begin/end step; over anything else it
        // scrolls.
        if (c && c->kind != Cell::Kind::Text && w->dy != 0.0f) {
            const ParamSpec& spec = state.model().spec(c->param);
            Edit e = state.model().edit(EditOrigin::User);
            e.begin(c->param);
            if (spec.discrete()) {
                // Discrete parameters move one unit per wheel event, whatever the size of dy.
                e.set(c->param, state.model().get(c->param) + (w->dy > 0.0f ? 1.0f : -1.0f));
            } else {
                const float f = w->mods.shift ? FINE : 1.0f;
                // Continuous parameters move in proportion to dy, scaled by WHEEL_STEP and FINE
                // with Shift.
                e.set_normalized(c->param, std::clamp(state.model().get_normalized(c->param) + f * w->dy * WHEEL_STEP, 0.0f, 1.0f));
            }
            e.end(c->param);
            state.flush_engine();
            return repaint;
        }
        const std::size_t vis = visible_rows();
        const long max_first = static_cast<long>(rows_.size() > vis ? rows_.size() - vis : 0);
        // Scrolling subtracts the rounded delta, so a delta under 0.5 does not scroll here.
        first_ = static_cast<std::size_t>(std::clamp(static_cast<long>(first_) - std::lround(w->dy), 0L, max_first));
        return repaint;
    }
    return Reply::none();
}

void Table::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::fill_rounded(cr, rect_, colour(BACKGROUND), 4.0f);
    cairo_save(cr);
    cairo_rectangle(cr, rect_.x, rect_.y, rect_.width, rect_.height);
    cairo_clip(cr);
    float x = rect_.x;
    for (const Column& c : columns_) {
        dialog::label(cr, scale, c.title, {x + 6.0f, rect_.y, c.width - 12.0f, HEADER}, colour(SECONDARY), c.align,
                      TEXT_SIZE);
        x += c.width;
    }
    set_source(cr, colour(FAINT));
    // The header divider is one physical pixel high, at the header's bottom edge.
    cairo_rectangle(cr, rect_.x, rect_.y + HEADER - 1.0f / scale, rect_.width, 1.0f / scale);
    cairo_fill(cr);
    const std::size_t end = std::min(rows_.size(), first_ + visible_rows());
    for (std::size_t r = first_; r < end; ++r) {
        const Rect row_rect{rect_.x, cell_rect(r, 0).y, rect_.width, ROW};
        // Stripes follow the position on screen rather than the row index, so they stay put while
        // scrolling.
        if ((r - first_) % 2 == 1) dialog::fill_rounded(cr, row_rect, colour(STRIPE), 0.0f);
        if (selected_ == r) dialog::fill_rounded(cr, row_rect, colour(SELECTION), 0.0f);
        // The dim rule is evaluated only once a model is known.
        const bool dim = model_ && rows_[r].dim && rows_[r].dim(*model_);
        for (std::size_t c = 0; c < columns_.size() && c < rows_[r].cells.size(); ++c) {
            const Rect cr_rect = cell_rect(r, c);
            const Cell& cell_ref = rows_[r].cells[c];
            // Before any refresh or input, no model is known and the raw cell text is shown.
            const std::string shown = model_ ? text(*model_, r, c) : cell_ref.text;
            const Rect inner{cr_rect.x + 6.0f, cr_rect.y, cr_rect.width - 12.0f, cr_rect.height};
            // Menu cells narrow their text by 10 to leave room for the arrow.
            dialog::label(cr, scale, shown, cell_ref.kind == Cell::Kind::Menu ? Rect{inner.x, inner.y, inner.width - 10.0f, inner.height} : inner,
                          colour(dim ? DIM_TEXT : TEXT), columns_[c].align, TEXT_SIZE);
            if (cell_ref.kind == Cell::Kind::Menu) {
                set_source(cr, colour(dim ? DIM_TEXT : SECONDARY));
                // The arrow is 6 wide and 3.5 tall, 13 from the cell's right edge, and dims with
                // the row.
                const float ax = cr_rect.x + cr_rect.width - 13.0f, ay = cr_rect.y + ROW / 2.0f - 1.5f;
                cairo_move_to(cr, ax, ay);
                cairo_line_to(cr, ax + 6.0f, ay);
                cairo_line_to(cr, ax + 3.0f, ay + 3.5f);
                cairo_close_path(cr);
                cairo_fill(cr);
            }
        }
    }
    // Restoring before the outline lets it draw outside the clip.
    cairo_restore(cr);
    dialog::outline_in(cr, scale, rect_, colour(FAINT), 4.0f);
}

}  // namespace kelvo
