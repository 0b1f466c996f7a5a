// Drawing of the preset browser. Main thread.
#include <cairo.h>

#include "app/browser/browser.h"
#include "ui/core/theme.h"
#include "ui/widgets/dialog.h"

namespace kelvo {
namespace {

using namespace dialog;

// Short form for looking up the theme colour of a role.
Rgba col(theme::Role role) { return theme::colour(role); }

}  // namespace

// A footer button counts as held only while the current press began on the footer. Presses on
// places, entries or the close box give none.
std::optional<std::size_t> PresetBrowser::pressed_button() const noexcept {
    if (press_ && press_->on == Press::On::Footer) return press_->index;
    return std::nullopt;
}

void PresetBrowser::draw(cairo_t* cr, float scale) {
    // Painting order sets the layering: the frame first, then the columns, the status line and the
    // footer, and the drag ghost last so it sits on top.
    frame(cr, scale, rect_, 5.0f);
    label(cr, scale, "Presets", {rect_.x + PAD + 2.0f, rect_.y + 6.0f, places_rect().width, 22.0f}, col(theme::TEXT), Align::Left,
          13.0f);
    search_.draw(cr, scale);
    theme::draw_close(cr, scale, close_rect(), false);

    // Places column.
    const Rect pr = places_rect();
    // A one-pixel line on the right edge of the places column divides it from the presets list.
    fill_rounded(cr, {pr.x + pr.width - 1.0f, pr.y, 1.0f, pr.height}, col(theme::FAINT), 0.0f);
    // Drawing starts at the scroll offset. place_rect gives none once a row falls below the
    // visible area, and that ends the loop.
    for (std::size_t i = first_place_; i < places_.size(); ++i) {
        const auto r = place_rect(i);
        if (!r) break;
        const PlaceRow& row = places_[i];
        const bool heading = row.kind == PlaceRow::Kind::Heading;
        // The selection fill is hidden while searching, because results come from every place, and
        // it is never drawn on headings.
        if (i == selected_place_ && !searching() && !heading) fill_rounded(cr, *r, col(theme::SELECTION), 0.0f);
        if (drop_target_ == i) outline_in(cr, scale, *r, col(theme::TEXT), 2.0f);
        const float indent = row.indented ? 18.0f : 8.0f;
        // Colour precedence: a heading, then a place with a problem, then the New Folder row, then
        // normal text.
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
        // Odd rows get a stripe. Hover and then selection are painted over it, so the current
        // row's selection colour wins.
        if (i % 2 == 1) fill_rounded(cr, *r, col(theme::STRIPE), 0.0f);
        if (highlight_ == i) fill_rounded(cr, *r, col(theme::HOVER), 0.0f);
        if (current_row_ == i) fill_rounded(cr, *r, col(theme::SELECTION), 0.0f);
        label(cr, scale, labels[i], {r->x + 10.0f, r->y, r->width - 16.0f, r->height}, col(theme::TEXT));
    }
    if (entries_.empty()) {
        const Rect l = list_rect();
        const bool unlisted = place_problem().has_value();
        // With no entries, an active search takes precedence over an unreadable folder when
        // choosing the message.
        const char* empty = searching() ? "No presets match"
                            : unlisted  ? "This folder could not be read"
                                        : "No presets here";
        label(cr, scale, empty, {l.x, l.y + 10.0f, l.width, 18.0f}, col(unlisted ? theme::WARNING : theme::DIM_TEXT),
              Align::Centre);
    }

    label(cr, scale, status_, status_rect(), col(theme::SECONDARY));
    const auto held = pressed_button();
    for (std::size_t i = 0; i < footer_.size(); ++i) {
        button(cr, scale, footer_[i].label, footer_[i].rect, held == i ? Look::Pressed : Look::Plain);
    }

    // The ghost is skipped if the pressed index no longer fits the labels. Its y offset of 9 is
    // half of ROW_HEIGHT, so the ghost is centred on the pointer, and its width is capped at 180
    // pixels.
    if (ghost_ && press_ && press_->index < labels.size()) {
        // The dragged row follows the pointer.
        const Rect g{ghost_->x + 8.0f, ghost_->y - 9.0f, std::min(list_rect().width, 180.0f), ROW_HEIGHT};
        fill_rounded(cr, g, col(theme::PRESSED), 3.0f);
        label(cr, scale, labels[press_->index], {g.x + 8.0f, g.y, g.width - 12.0f, g.height}, col(theme::TEXT));
    }
}

}  // namespace kelvo
