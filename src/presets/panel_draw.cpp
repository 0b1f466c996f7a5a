// Shared panel drawing. Main thread.
#include "presets/panel_draw.h"

#include <cairo.h>

#include <algorithm>

#include "ui/core/theme.h"
#include "ui/core/widgets.h"

namespace kelvo::panel_draw {

float text_width(std::string_view text, float size) { return Text().width(text, size); }

void fill(cairo_t* cr, Rect r, Rgba colour, float radius) {
    set_source(cr, colour);
    // A radius of zero or less draws a plain rectangle instead of a rounded one.
    if (radius > 0.0f) rounded_rect(cr, r, radius);
    else cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
}

void outline_in(cairo_t* cr, float scale, Rect r, Rgba colour, float radius) {
    // The stroke is one physical pixel wide and inset by half of it, so it lies inside r rather
    // than straddling its edge. At scale 2, half is 0.25 and the line is 0.5 units wide.
    const float half = 0.5f / scale;
    set_source(cr, colour);
    cairo_set_line_width(cr, 1.0f / scale);
    rounded_rect(cr, {r.x + half, r.y + half, r.width - 2.0f * half, r.height - 2.0f * half}, radius);
    cairo_stroke(cr);
}

void frame(cairo_t* cr, float scale, Rect r, float radius) {
    // The outline is drawn after the fill so it stays on top.
    fill(cr, r, theme::colour(theme::BACKGROUND), radius);
    outline_in(cr, scale, r, theme::colour(theme::FAINT), radius);
}

void label(cairo_t* cr, float scale, std::string_view text, Rect r, Rgba colour, Align align, float size) {
    Text().draw_clipped(cr, scale, text, colour, r, size, align);
}

void button(cairo_t* cr, float scale, Rect r, std::string_view text, bool pressed, bool accent) {
    // Pressed takes precedence over accent, and accent over the plain hover colour.
    fill(cr, r, theme::colour(pressed ? theme::PRESSED : accent ? theme::SELECTION : theme::HOVER), 3.0f);
    outline_in(cr, scale, r, theme::colour(theme::FAINT), 3.0f);
    label(cr, scale, text, r, theme::colour(theme::TEXT), Align::Centre);
}

void menu_mark(cairo_t* cr, Rect r, Rgba colour) {
    // The triangle is 6 units wide and 3.5 tall, centred 8 units in from the right edge and
    // halfway down.
    const float cx = r.x + r.width - 8.0f, cy = r.y + r.height / 2.0f;
    set_source(cr, colour);
    cairo_move_to(cr, cx - 3.0f, cy - 1.5f);
    cairo_line_to(cr, cx + 3.0f, cy - 1.5f);
    cairo_line_to(cr, cx, cy + 2.0f);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void cross(cairo_t* cr, float scale, Rect r, Rgba colour) {
    // Each arm reaches 4 units from the centre diagonally, so the cross spans 8 by 8 units
    // whatever the size of r.
    const float cx = r.x + r.width / 2.0f, cy = r.y + r.height / 2.0f, d = 4.0f;
    set_source(cr, colour);
    cairo_set_line_width(cr, 1.5f);
    (void)scale;
    cairo_move_to(cr, cx - d, cy - d);
    cairo_line_to(cr, cx + d, cy + d);
    cairo_move_to(cr, cx + d, cy - d);
    cairo_line_to(cr, cx - d, cy + d);
    cairo_stroke(cr);
}

}  // namespace kelvo::panel_draw
