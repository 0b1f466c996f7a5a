// Tooltip placement and drawing. Main thread.
#include "ui/core/tooltip.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/theme.h"
#include "ui/core/widgets.h"
#include "ui/text/text.h"

namespace kelvo {

// The width is the measured text width plus INSET on each side, rounded up to whole pixels. The
// height is one text line plus both insets and two more pixels, so 11 + 8 + 2 = 21.
Tip::Tip(std::string text, Rect control, Rect bounds) : text_(std::move(text)) {
    const float w = std::ceil(Text().width(text_, TEXT_SIZE) + 2.0f * INSET);
    const float h = TEXT_SIZE + 2.0f * INSET + 2.0f;
    float y = control.y + control.height + 4.0f;
    // If the box below would cross the bottom of bounds, it moves to 4 px above the control. For a
    // control at y 280, 20 tall, with the bounds ending at 300: 304 + 21 > 300, so y becomes 280 −
    // 4 − 21 = 255.
    if (y + h > bounds.y + bounds.height) y = control.y - 4.0f - h;
    const float x = control.x + (control.width - w) / 2.0f;
    // The upper limit is raised to at least the lower one, so a tip larger than bounds pins to the
    // left or top edge and sticks out on the other side.
    rect_ = {std::round(std::clamp(x, bounds.x, std::max(bounds.x, bounds.x + bounds.width - w))),
             std::round(std::clamp(y, bounds.y, std::max(bounds.y, bounds.y + bounds.height - h))), w, h};
}

void Tip::draw(cairo_t* cr, float scale) {
    set_source(cr, theme::colour(theme::BACKGROUND));
    rounded_rect(cr, rect_, 3.0f);
    cairo_fill(cr);
    set_source(cr, theme::colour(theme::FAINT));
    // A line width of 1/scale gives a rim one frame pixel wide. The rectangle is inset by half
    // that width so the stroke lies just inside the filled box.
    cairo_set_line_width(cr, 1.0f / scale);
    const float half = 0.5f / scale;
    rounded_rect(cr, {rect_.x + half, rect_.y + half, rect_.width - 2 * half, rect_.height - 2 * half}, 3.0f);
    cairo_stroke(cr);
    Text().draw_clipped(cr, scale, text_, theme::colour(theme::TEXT),
                        {rect_.x + INSET, rect_.y, rect_.width - 2 * INSET, rect_.height}, TEXT_SIZE);
}

}  // namespace kelvo
