// Panel drawing parts. Main thread.
#include "ui/widgets/dialog.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/theme.h"
#include "ui/core/widgets.h"

namespace kelvo::dialog {

// Clamps the size to fit `outer`, then rounds only the origin to whole logical units. For example,
// 260 wide over {0, 0, 500, 300} gives x = round(0 + 240 / 2) = 120. A width of 400 over an outer
// width of 300 becomes 300, with x equal to outer.x.
Rect centred_over(float width, float height, Rect outer) noexcept {
    const float w = std::min(width, outer.width), h = std::min(height, outer.height);
    return {std::round(outer.x + (outer.width - w) / 2.0f), std::round(outer.y + (outer.height - h) / 2.0f), w, h};
}

void fill_rounded(cairo_t* cr, Rect r, Rgba colour, float radius) {
    // An empty or inverted rectangle returns before the source is set, so nothing is painted.
    if (r.width <= 0.0f || r.height <= 0.0f) return;
    set_source(cr, colour);
    rounded_rect(cr, r, radius);
    cairo_fill(cr);
}

void frame(cairo_t* cr, float scale, Rect r, float radius) {
    // The fill comes first so the outline is stroked on top of it.
    fill_rounded(cr, r, theme::colour(theme::BACKGROUND), radius);
    outline_in(cr, scale, r, theme::colour(theme::FAINT), radius);
}

void outline_in(cairo_t* cr, float scale, Rect r, Rgba colour, float radius) {
    // `half` is half a physical pixel in logical units. At scale 2 it is 0.25, and the line width
    // 1 / scale is 0.5 logical, or one physical pixel. Stroking a path inset by `half` keeps the
    // whole line inside `r`.
    const float half = 0.5f / scale;
    if (r.width <= 2 * half || r.height <= 2 * half) return;
    set_source(cr, colour);
    cairo_set_line_width(cr, 1.0f / scale);
    // The radius shrinks by the same inset so the curve stays concentric, and it is clamped at
    // zero for square corners.
    rounded_rect(cr, {r.x + half, r.y + half, r.width - 2 * half, r.height - 2 * half}, std::max(radius - half, 0.0f));
    cairo_stroke(cr);
}

void label(cairo_t* cr, float scale, std::string_view text, Rect r, Rgba colour, Align align, float size) {
    Text().draw_clipped(cr, scale, text, colour, r, size, align);
}

void button(cairo_t* cr, float scale, std::string_view text, Rect r, Look look) {
    using namespace theme;
    // The hover or pressed wash is painted over a background fill, so it lies on the panel colour
    // and not on whatever was underneath.
    fill_rounded(cr, r, colour(BACKGROUND), 4.0f);
    if (look != Look::Plain) fill_rounded(cr, r, colour(look == Look::Pressed ? PRESSED : HOVER), 4.0f);
    outline_in(cr, scale, r, colour(FAINT), 4.0f);
    label(cr, scale, text, r, colour(TEXT), Align::Centre);
}

void dots(cairo_t* cr, Rect r, Rgba colour) {
    set_source(cr, colour);
    // The dot radius is capped at 1.5, and centres sit 4d apart. With a height of 18, d = 1.5 and
    // the dots are at −6, 0 and +6 from the middle, leaving 3 between neighbours.
    const float cy = r.y + r.height / 2.0f, d = std::min(r.height / 6.0f, 1.5f);
    for (int i = -1; i <= 1; ++i) {
        cairo_arc(cr, r.x + r.width / 2.0f + static_cast<float>(i) * 4.0f * d, cy, d, 0.0f, 2.0f * static_cast<float>(M_PI));
        // Filling after each arc clears the path; otherwise cairo would join the arcs with line
        // segments into one shape.
        cairo_fill(cr);
    }
}

void menu_mark(cairo_t* cr, Rect r, Rgba colour) {
    set_source(cr, colour);
    // The triangle is 7 wide and 4 tall. Its left corner is 14 from the right edge, so it ends 7
    // from that edge, and its top edge sits 1.5 above the vertical centre.
    const float ax = r.x + r.width - 14.0f, ay = r.y + r.height / 2.0f - 1.5f;
    cairo_move_to(cr, ax, ay);
    cairo_line_to(cr, ax + 7.0f, ay);
    cairo_line_to(cr, ax + 3.5f, ay + 4.0f);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void cross(cairo_t* cr, float scale, Rect r, Rgba colour) {
    set_source(cr, colour);
    // The line is at least 1.5 logical units wide; 1 / scale only wins below scale 2/3.
    cairo_set_line_width(cr, std::max(1.5f, 1.0f / scale));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Kept small: in a table's cell or a panel's corner a larger cross outweighs the text beside it.
    const float s = std::min(std::min(r.width, r.height) * 0.3f, 4.0f);
    const float cx = r.x + r.width / 2.0f, cy = r.y + r.height / 2.0f;
    cairo_move_to(cr, cx - s, cy - s);
    cairo_line_to(cr, cx + s, cy + s);
    cairo_move_to(cr, cx + s, cy - s);
    cairo_line_to(cr, cx - s, cy + s);
    cairo_stroke(cr);
}

}  // namespace kelvo::dialog

namespace kelvo::theme {

void draw_close(cairo_t* cr, float scale, Rect r, bool hovered) {
    // Only the hovered state gets a backdrop, and the cross brightens from SECONDARY to TEXT.
    if (hovered) dialog::fill_rounded(cr, r, colour(HOVER), 3.0f);
    dialog::cross(cr, scale, r, colour(hovered ? TEXT : SECONDARY));
}

}  // namespace kelvo::theme
