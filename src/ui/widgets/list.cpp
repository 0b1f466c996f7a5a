// List and drop-down menu. Main thread.
#include "ui/widgets/list.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/editor_state.h"
#include "ui/core/theme.h"
#include "ui/text/text.h"
#include "ui/widgets/dialog.h"

namespace kelvo {
namespace {

// Every plain string becomes an enabled item.
std::vector<ListItem> plain(const std::vector<std::string>& texts) {
    std::vector<ListItem> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back({t, true});
    return out;
}

}  // namespace

List::List(Rect rect, std::vector<ListItem> items, std::optional<std::size_t> selected, Choose choose)
    : rect_(rect), items_(std::move(items)), choose_(std::move(choose)) {
    // Whole rows only, at least one. A height of 100 gives 5 rows (90 units), and the remaining 10
    // stay empty.
    rows_ = std::max<std::size_t>(static_cast<std::size_t>(std::floor(rect_.height / ROW)), 1);
    // A selection past the end is ignored, leaving the list with nothing selected.
    if (selected && *selected < items_.size()) {
        selected_ = selected;
        scroll_to(*selected);
    }
}

List::List(Rect rect, const std::vector<std::string>& items, std::optional<std::size_t> selected, Choose choose)
    : List(rect, plain(items), selected, std::move(choose)) {}

void List::scroll_to(std::size_t index) {
    // Scrolls the least that brings `index` into view. With 5 rows, first 0 and index 7, first
    // becomes 3, showing 3 to 7.
    if (index < first_) first_ = index;
    else if (index >= first_ + rows_) first_ = index + 1 - rows_;
    // A zero scroll just clamps `first_` into range.
    scroll_by(0);
}

void List::scroll_by(long rows) {
    // The largest first row is size − rows, or 0 when everything fits. 12 items in 5 rows give 7.
    const long max_first = static_cast<long>(items_.size() > rows_ ? items_.size() - rows_ : 0);
    first_ = static_cast<std::size_t>(std::clamp(static_cast<long>(first_) + rows, 0L, max_first));
}

std::optional<std::size_t> List::row_at(Point at) const {
    if (!rect_.contains(at.x, at.y)) return std::nullopt;
    // The scroll bar strip, BAR + 2 from the right edge, is not part of any row.
    if (has_bar() && at.x >= rect_.x + rect_.width - BAR - 2.0f) return std::nullopt;
    const auto row = static_cast<std::size_t>((at.y - rect_.y) / ROW);
    if (row >= rows_ || first_ + row >= items_.size()) return std::nullopt;
    return first_ + row;
}

std::optional<Rect> List::row_rect(std::size_t index) const {
    if (index < first_ || index >= first_ + rows_ || index >= items_.size()) return std::nullopt;
    return Rect{rect_.x, rect_.y + static_cast<float>(index - first_) * ROW, rect_.width, ROW};
}

Rect List::bar_thumb() const {
    // The track is the visible rows' height, and the thumb takes the visible share of it, at least
    // 12. With 5 rows of 20 items, track = 90 and h = 22.5. With max_first = 15, first 15 puts the
    // thumb 67.5 down.
    const float track = rows_ * ROW;
    const float n = static_cast<float>(items_.size());
    const float h = std::max(track * static_cast<float>(rows_) / n, 12.0f);
    const float max_first = n - static_cast<float>(rows_);
    const float y = rect_.y + (track - h) * (max_first > 0 ? static_cast<float>(first_) / max_first : 0.0f);
    return {rect_.x + rect_.width - BAR - 2.0f, y, BAR, h};
}

CursorShape List::cursor(Point at) const {
    // The hand cursor shows only over enabled items.
    return row_at(at) && items_[*row_at(at)].enabled ? CursorShape::Hand : CursorShape::Default;
}

Reply List::choose(std::size_t index) {
    // Disabled or out-of-range choices change nothing, including the selection.
    if (index >= items_.size() || !items_[index].enabled) return Reply::none();
    selected_ = index;
    // Without a callback, choosing only moves the selection.
    return choose_ ? choose_(index) : Reply::repaint(rect_);
}

Reply List::input(EditorState&, const RawKind& event) {
    const Reply repaint = Reply::repaint(rect_);
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        if (bar_grab_) {
            // The thumb's intended top is the pointer minus the grab offset, taken as a fraction
            // of the free track and mapped to a first row. With a free track of 67.5, a thumb top
            // 33.75 down gives t = 0.5, and with max_first 15, first = lround(7.5) = 8.
            const float track = rows_ * ROW - bar_thumb().height;
            // `bar_grab_` is set only when the bar exists, so items outnumber rows here.
            const float max_first = static_cast<float>(items_.size() - rows_);
            const float t = track > 0 ? (m->at.y - *bar_grab_ - rect_.y) / track : 0.0f;
            first_ = static_cast<std::size_t>(std::lround(std::clamp(t, 0.0f, 1.0f) * max_first));
            return repaint;
        }
        const auto row = row_at(m->at);
        // Repaints only when the hovered row actually changes.
        if (row == hovered_) return Reply::none();
        hovered_ = row;
        return repaint;
    }
    if (const auto* d = std::get_if<raw::ButtonDown>(&event)) {
        // A pop-up closes on a press of any button outside it; this is checked before the
        // primary-button filter.
        if (pop_up_ && !rect_.contains(d->at.x, d->at.y)) return Reply::close();
        if (d->button != 0) return Reply::none();
        if (has_bar() && rect_.contains(d->at.x, d->at.y) && d->at.x >= rect_.x + rect_.width - BAR - 2.0f) {
            const Rect thumb = bar_thumb();
            if (!thumb.contains(d->at.x, d->at.y)) {
                // A press on the track outside the thumb pages one screen toward the pointer. The
                // grab offset is then measured against the moved thumb, so dragging continues from
                // there.
                scroll_by(d->at.y < thumb.y ? -static_cast<long>(rows_) : static_cast<long>(rows_));
            }
            bar_grab_ = d->at.y - bar_thumb().y;
            return repaint;
        }
        // A press on a row only marks it; choosing waits for a release on the same row.
        pressed_ = row_at(d->at);
        return repaint;
    }
    if (const auto* u = std::get_if<raw::ButtonUp>(&event)) {
        // Any release ends a scroll bar drag.
        bar_grab_.reset();
        const auto pressed = std::exchange(pressed_, std::nullopt);
        if (u->button == 0 && pressed && row_at(u->at) == pressed) return choose(*pressed);
        return repaint;
    }
    if (const auto* w = std::get_if<raw::Wheel>(&event)) {
        // Wheel deltas are rounded to rows, but any nonzero fraction still moves one row. Positive
        // dy scrolls toward the top: 0.3 moves up one row, and −2.4 moves down two.
        const long lines = static_cast<long>(std::lround(w->dy));
        scroll_by(lines != 0 ? -lines : (w->dy > 0 ? -1 : w->dy < 0 ? 1 : 0));
        // The content moved under the pointer, so the hovered row is recomputed.
        hovered_ = row_at(w->at);
        return repaint;
    }
    if (const auto* k = std::get_if<raw::KeyInput>(&event)) {
        if (!k->pressed || items_.empty()) return Reply::none();
        const std::size_t last = items_.size() - 1;
        // With no selection, Up jumps to the last item and Down to the first. Paging and Home/End
        // count from 0.
        std::size_t at = selected_.value_or(0);
        using N = Key::Named;
        switch (k->key.named) {
            case N::ArrowUp: at = selected_ ? (at > 0 ? at - 1 : 0) : last; break;
            case N::ArrowDown: at = selected_ ? std::min(at + 1, last) : 0; break;
            // Paging stops at the ends. At 3 with 5 rows, PageUp gives 0.
            case N::PageUp: at = at > rows_ ? at - rows_ : 0; break;
            case N::PageDown: at = std::min(at + rows_, last); break;
            case N::Home: at = 0; break;
            case N::End: at = last; break;
            // Keys can move onto disabled items, but Enter goes through `choose`, which refuses
            // them.
            case N::Enter: return selected_ ? choose(*selected_) : Reply::none();
            default: return Reply::none();
        }
        selected_ = at;
        scroll_to(at);
        return repaint;
    }
    // When the pointer leaves, the hover highlight is dropped.
    if (std::holds_alternative<raw::Left>(event)) {
        hovered_.reset();
        return repaint;
    }
    return Reply::none();
}

void List::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::fill_rounded(cr, rect_, colour(BACKGROUND), 3.0f);
    // The clip keeps row fills and labels inside the list. It is restored before the outline so
    // the outline is drawn unclipped.
    cairo_save(cr);
    cairo_rectangle(cr, rect_.x, rect_.y, rect_.width, rect_.height);
    cairo_clip(cr);
    // When the bar shows, rows give up BAR + 4 so fills and text stay clear of it.
    const float text_w = rect_.width - (has_bar() ? BAR + 4.0f : 0.0f);
    for (std::size_t r = 0; r < rows_ && first_ + r < items_.size(); ++r) {
        const std::size_t i = first_ + r;
        const Rect row{rect_.x, rect_.y + static_cast<float>(r) * ROW, text_w, ROW};
        if (selected_ == i) {
            set_source(cr, colour(SELECTION));
            cairo_rectangle(cr, row.x, row.y, row.width, row.height);
            cairo_fill(cr);
        }
        // The selection fill is drawn first, so a hover or press wash lies over it. Disabled items
        // never get a wash.
        if ((hovered_ == i || pressed_ == i) && items_[i].enabled) {
            // The hover wash is made for large surfaces; a row under the pointer needs twice its strength to read.
            Rgba wash = colour(pressed_ == i ? PRESSED : HOVER);
            // Alpha 40 becomes 80, and alpha 200 caps at 255. The pressed wash keeps its own
            // strength.
            if (pressed_ != i) wash.a = static_cast<std::uint8_t>(std::min(2 * wash.a, 255));
            set_source(cr, wash);
            cairo_rectangle(cr, row.x, row.y, row.width, row.height);
            cairo_fill(cr);
        }
        // Inset as a text field's text, so a list opened under a field lines up with it.
        dialog::label(cr, scale, items_[i].text, {row.x + 6.0f, row.y, row.width - 10.0f, row.height},
                      colour(items_[i].enabled ? TEXT : DIM_TEXT), Align::Left, TEXT_SIZE);
    }
    if (has_bar()) {
        const Rect thumb = bar_thumb();
        // The track spans the visible rows, inset 2 at the top and bottom, and the thumb is inset
        // the same way inside its own height.
        dialog::fill_rounded(cr, {thumb.x, rect_.y + 2.0f, BAR, rows_ * ROW - 4.0f}, colour(STRIPE), BAR / 2.0f);
        dialog::fill_rounded(cr, {thumb.x, thumb.y + 2.0f, BAR, thumb.height - 4.0f}, colour(PRESSED), BAR / 2.0f);
    }
    cairo_restore(cr);
    dialog::outline_in(cr, scale, rect_, colour(FAINT), 3.0f);
}

namespace menu {

std::shared_ptr<List> at(Point at, Rect bounds, std::vector<MenuItem> items, std::optional<std::size_t> selected) {
    // The width is the widest label plus 26, rounded up and capped at the bounds. A widest label
    // of 73.4 gives 100.
    float widest = 0.0f;
    Text text;
    std::vector<ListItem> rows;
    std::vector<std::function<Reply()>> actions;
    for (MenuItem& i : items) {
        widest = std::max(widest, text.width(i.label, List::TEXT_SIZE));
        rows.push_back({std::move(i.label), i.enabled});
        actions.push_back(std::move(i.action));
    }
    const float width = std::min(std::ceil(widest + 26.0f), bounds.width);
    const auto fit = static_cast<std::size_t>(std::max(std::floor(bounds.height / List::ROW), 1.0f));
    // The height is at least one row even for an empty list, and no more rows than fit in the
    // bounds; longer menus scroll.
    const std::size_t shown = std::clamp<std::size_t>(rows.size(), 1, fit);
    const float height = static_cast<float>(shown) * List::ROW;
    // Slides the menu left or up to keep its far edge inside the bounds. The max() keeps clamp's
    // upper limit at or above its lower one, so a menu larger than the bounds pins to the bounds'
    // origin.
    const float x = std::clamp(at.x, bounds.x, std::max(bounds.x, bounds.x + bounds.width - width));
    const float y = std::clamp(at.y, bounds.y, std::max(bounds.y, bounds.y + bounds.height - height));
    auto list = std::make_shared<List>(Rect{std::round(x), std::round(y), width, height}, std::move(rows), selected,
                                       [actions = std::move(actions)](std::size_t index) {
                                           Reply reply = Reply::close();
                                           if (actions[index]) reply = std::move(reply).and_then(actions[index]());
                                           return reply;
                                       });
    list->close_on_outside_press();
    return list;
}

}  // namespace menu

namespace dropdown {

std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param) {
    // The control's logical rectangle from the layout becomes the anchor.
    const Control& c = state.layout().controls[control];
    return menu_at(state, {c.x, c.y, c.width, c.height}, param);
}

std::unique_ptr<List> menu_at(EditorState& state, Rect c, std::uint32_t param) {
    const ParamSpec& spec = state.model().spec(param);
    std::vector<std::string> labels;
    for (std::string_view l : spec.labels) labels.emplace_back(l);
    // A toggle without labels gets "Off" and "On", indices 0 and 1.
    if (labels.empty() && spec.kind == ParamKind::Toggle) labels = {"Off", "On"};
    // Returns null for parameters with nothing to list, so callers must check.
    if (labels.empty()) return nullptr;
    float widest = 0.0f;
    Text text;
    for (const auto& l : labels) widest = std::max(widest, text.width(l, List::TEXT_SIZE));
    const Layout& layout = state.layout();
    const float width = std::ceil(widest + 26.0f);
    // Below the control, with as many rows as the window has room for; the list scrolls for the rest.
    const float bottom = c.y + c.height;
    // Counts whole rows from the anchor's bottom to the window's bottom, then keeps 1 to
    // label-count rows. In a window 400 high with the bottom at 350, 50 / 18 gives 2 rows.
    const std::size_t fit = static_cast<std::size_t>(std::max((layout.height - bottom) / List::ROW, 0.0f));
    const std::size_t rows = std::clamp<std::size_t>(fit, 1, labels.size());
    const float height = static_cast<float>(rows) * List::ROW;
    const float x = std::clamp(c.x, 0.0f, std::max(layout.width - width, 0.0f));
    // Opens below the anchor, moves up when that would cross the window's bottom, and never goes
    // above 0.
    const float y = std::max(std::min(bottom, layout.height - height), 0.0f);
    // The parameter's value, rounded with negatives taken as 0, is the selected index; an index
    // past the labels is ignored by the constructor.
    const auto current = static_cast<std::size_t>(std::max(std::lround(state.model().get(param)), 0L));
    auto list = std::make_unique<List>(Rect{x, y, width, height}, labels, current, [param](std::size_t index) {
        // The chosen index is written as the parameter's value, so label i stands for value i. The
        // list closes afterwards.
        return Reply::run([param, index](EditorState& s) { s.edit(param, static_cast<float>(index)); })
            .and_then(Reply::close());
    });
    list->close_on_outside_press();
    return list;
}

}  // namespace dropdown

}  // namespace kelvo
