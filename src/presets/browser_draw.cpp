// Drawing of the preset browser and its dialogs. Main thread.
#include <cairo.h>

#include "presets/browser.h"
#include "presets/browser_dialogs.h"
#include "presets/panel_draw.h"
#include "ui/core/theme.h"

namespace kelvo {
namespace {

using namespace panel_draw;

// Shorthand that resolves a theme role to its current colour.
Rgba col(theme::Role role) { return theme::colour(role); }

}  // namespace

void MenuPanel::draw(cairo_t* cr, float scale) {
    frame(cr, scale, rect_, 3.0f);
    // Only the visible window of rows, from first_ to first_ + rows_, is drawn.
    for (std::size_t i = first_; i < items_.size() && i < first_ + rows_; ++i) {
        // The loop bounds match the conditions row_rect checks, so it has a value here.
        const Rect r = *row_rect(i);
        // The selection fill takes precedence over the pressed fill when both apply to one row.
        if (selected_ == i) fill(cr, r, col(theme::SELECTION));
        else if (pressed_ == i) fill(cr, r, col(theme::PRESSED));
        label(cr, scale, items_[i].label, {r.x + 10.0f, r.y, r.width - 14.0f, r.height},
              col(items_[i].enabled ? theme::TEXT : theme::DIM_TEXT));
    }
    // The bar appears only when some items are hidden, which also keeps items_.size() - rows_
    // above zero in the division below.
    if (rows_ < items_.size()) {
        // A thin scroll bar shows where the visible rows sit in the list.
        const float track = rect_.height - 4.0f;
        // Bar height is the visible fraction of the track, at least 8; with an 86 track, 5 rows
        // and 12 items it is about 35.8.
        const float h = std::max(track * static_cast<float>(rows_) / static_cast<float>(items_.size()), 8.0f);
        // The bar's offset is proportional to first_ over its largest value, so it reaches the
        // bottom when the last row is visible.
        const float y = rect_.y + 2.0f + (track - h) * static_cast<float>(first_) /
                                             static_cast<float>(items_.size() - rows_);
        fill(cr, {rect_.x + rect_.width - 5.0f, y, 3.0f, h}, col(theme::PRESSED), 1.5f);
    }
}

void PromptPanel::draw(cairo_t* cr, float scale) {
    frame(cr, scale, rect_);
    label(cr, scale, title_, {rect_.x + 10.0f, rect_.y + 8.0f, rect_.width - 20.0f, 18.0f}, col(theme::TEXT));
    panel_draw::field(cr, scale, field_rect(), field_, {}, true);
    // The error label is narrowed to leave room for the two buttons at the bottom right.
    if (error_) {
        label(cr, scale, *error_, {rect_.x + 10.0f, rect_.y + rect_.height - 32.0f, rect_.width - 170.0f, 22.0f},
              col(theme::WARNING));
    }
    button(cr, scale, cancel_rect(), "Cancel", pressed_ == 0);
    button(cr, scale, confirm_rect(), label_, pressed_ == 1, true);
}

// The error line at rect_.y + 72 falls between the folder field, which ends at 66, and the
// buttons, which start at 100.
void SaveAsPanel::draw(cairo_t* cr, float scale) {
    frame(cr, scale, rect_);
    const Rect n = name_rect(), f = folder_rect();
    label(cr, scale, "Name", {rect_.x + 12.0f, n.y, 56.0f, n.height}, col(theme::SECONDARY));
    field(cr, scale, n, name_, "Preset name", true);
    label(cr, scale, "Folder", {rect_.x + 12.0f, f.y, 56.0f, f.height}, col(theme::SECONDARY));
    // The folder field is drawn like a button, with a menu mark, because a click opens the folder
    // menu instead of editing text.
    fill(cr, f, col(pressed_ == 2 ? theme::PRESSED : theme::HOVER), 3.0f);
    outline_in(cr, scale, f, col(theme::FAINT));
    label(cr, scale, folder_label(), {f.x + 6.0f, f.y, f.width - 20.0f, f.height}, col(theme::TEXT));
    menu_mark(cr, f, col(theme::SECONDARY));
    if (error_) {
        label(cr, scale, *error_, {rect_.x + 12.0f, rect_.y + 72.0f, rect_.width - 24.0f, 18.0f}, col(theme::WARNING));
    }
    button(cr, scale, cancel_rect(), "Cancel", pressed_ == 0);
    button(cr, scale, save_rect(), "Save", pressed_ == 1, true);
}

std::optional<std::size_t> PresetBrowser::pressed_button() const noexcept {
    // Only presses on the footer count as a held button; presses on rows or places do not.
    if (press_ && press_->on == Press::On::Footer) return press_->index;
    return std::nullopt;
}

void PresetBrowser::draw(cairo_t* cr, float scale) {
    frame(cr, scale, rect_, 5.0f);
    label(cr, scale, "Presets", {rect_.x + PAD + 2.0f, rect_.y + 6.0f, places_rect().width, 22.0f}, col(theme::TEXT), Align::Left,
          13.0f);
    field(cr, scale, search_rect(), search_, "Search", true);
    cross(cr, scale, close_rect(), col(theme::SECONDARY));

    // Places column.
    const Rect pr = places_rect();
    fill(cr, {pr.x + pr.width - 1.0f, pr.y, 1.0f, pr.height}, col(theme::FAINT));
    // place_rect returns nullopt past the last visible place, which ends the loop.
    for (std::size_t i = first_place_; i < places_.size(); ++i) {
        const auto r = place_rect(i);
        if (!r) break;
        const PlaceRow& row = places_[i];
        const bool heading = row.kind == PlaceRow::Kind::Heading;
        // While searching no place shows as selected, and headings never do.
        if (i == selected_place_ && !searching() && !heading) fill(cr, *r, col(theme::SELECTION));
        if (drop_target_ == i) outline_in(cr, scale, *r, col(theme::TEXT), 2.0f);
        const float indent = row.indented ? 18.0f : 8.0f;
        label(cr, scale, row.label, {r->x + indent, r->y, r->width - indent - 4.0f, r->height},
              col(heading ? theme::SECONDARY
                  : row.problem ? theme::WARNING
                  : row.kind == PlaceRow::Kind::NewFolder ? theme::DIM_TEXT
                                                          : theme::TEXT),
              Align::Left, heading ? 10.0f : TEXT_SIZE);
    }

    // Presets list.
    const std::vector<std::string> labels = entry_labels();
    for (std::size_t i = first_entry_; i < entries_.size(); ++i) {
        const auto r = entry_rect(i);
        if (!r) break;
        // Odd rows get a stripe; the hover and current-row fills are painted over it, with the
        // current row last.
        if (i % 2 == 1) fill(cr, *r, col(theme::STRIPE));
        if (highlight_ == i) fill(cr, *r, col(theme::HOVER));
        if (current_row_ == i) fill(cr, *r, col(theme::SELECTION));
        label(cr, scale, labels[i], {r->x + 10.0f, r->y, r->width - 16.0f, r->height}, col(theme::TEXT));
    }
    // The empty-list message says whether a search matched nothing, the folder could not be read,
    // or it is simply empty.
    if (entries_.empty()) {
        const Rect l = list_rect();
        const bool unlisted = place_problem().has_value();
        label(cr, scale, searching() ? "No presets match" : unlisted ? "This folder could not be read" : "No presets here",
              {l.x, l.y + 10.0f, l.width, 18.0f}, col(unlisted ? theme::WARNING : theme::DIM_TEXT), Align::Centre);
    }

    label(cr, scale, status_, status_rect(), col(theme::SECONDARY));
    const auto held = pressed_button();
    for (std::size_t i = 0; i < footer_.size(); ++i) button(cr, scale, footer_[i].rect, footer_[i].label, held == i);

    // The drag ghost is drawn last so it sits over the list, and its index is checked against the
    // labels first.
    if (ghost_ && press_ && press_->index < labels.size()) {
        // The dragged row follows the pointer.
        const Rect g{ghost_->x + 8.0f, ghost_->y - 9.0f, std::min(list_rect().width, 180.0f), ROW_HEIGHT};
        fill(cr, g, col(theme::PRESSED), 3.0f);
        label(cr, scale, labels[press_->index], {g.x + 8.0f, g.y, g.width - 12.0f, g.height}, col(theme::TEXT));
    }
}

}  // namespace kelvo
