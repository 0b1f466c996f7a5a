// Drawing pieces shared by the editor's panels: the dialog frame, buttons, labels and row washes, in
// the installed theme's colours. Main thread.
#pragma once

#include <string_view>

#include "ui/core/rect.h"
#include "ui/text/colour.h"
#include "ui/text/text.h"

typedef struct _cairo cairo_t;

namespace kelvo {

namespace panel_draw {

inline constexpr float TEXT_SIZE = 11.0f;

// Filled in the panel background with a one-physical-pixel outline inside it.
void frame(cairo_t* cr, float scale, Rect r, float radius = 4.0f);
void outline_in(cairo_t* cr, float scale, Rect r, Rgba colour, float radius = 3.0f);
void fill(cairo_t* cr, Rect r, Rgba colour, float radius = 0.0f);
void label(cairo_t* cr, float scale, std::string_view text, Rect r, Rgba colour, Align align = Align::Left,
           float size = TEXT_SIZE);
// A rounded button with its label, plain, hovered or pressed.
void button(cairo_t* cr, float scale, Rect r, std::string_view text, bool pressed, bool accent = false);
// A small downward triangle at the right of a menu cell.
void menu_mark(cairo_t* cr, Rect r, Rgba colour);
// A close cross centred in `r`.
void cross(cairo_t* cr, float scale, Rect r, Rgba colour);

// Width of a text at the panels' size.
float text_width(std::string_view text, float size = TEXT_SIZE);

}  // namespace panel_draw
}  // namespace kelvo
