// Drawing parts every panel uses: centring, rounded fills and outlines, labels, buttons, the ellipsis and the close
// cross, all in the installed theme's colours. Main thread.
#pragma once

#include <string_view>

#include "ui/text/colour.h"
#include "ui/text/rect.h"
#include "ui/text/text.h"

typedef struct _cairo cairo_t;

namespace kelvo::dialog {

inline constexpr float TEXT_SIZE = 11.0f;

// A rectangle of `width` x `height` centred in `outer` and kept inside it.
Rect centred_over(float width, float height, Rect outer) noexcept;
void fill_rounded(cairo_t* cr, Rect r, Rgba colour, float radius = 4.0f);
// A panel's body: the background colour with the faint outline inside it.
void frame(cairo_t* cr, float scale, Rect r, float radius = 6.0f);
// A one-physical-pixel outline just inside `r`.
void outline_in(cairo_t* cr, float scale, Rect r, Rgba colour, float radius = 4.0f);
void label(cairo_t* cr, float scale, std::string_view text, Rect r, Rgba colour, Align align = Align::Left,
           float size = TEXT_SIZE);

enum class Look : std::uint8_t { Plain, Hovered, Pressed };
void button(cairo_t* cr, float scale, std::string_view text, Rect r, Look look);
// Three dots saying "more than fits".
void dots(cairo_t* cr, Rect r, Rgba colour);
// The small downward triangle at the right end of a field that opens a menu.
void menu_mark(cairo_t* cr, Rect r, Rgba colour);
// A diagonal cross centred in `r` (close, clear).
void cross(cairo_t* cr, float scale, Rect r, Rgba colour);

}  // namespace kelvo::dialog

namespace kelvo::theme {
// The close cross panels put in their top-right corner.
void draw_close(cairo_t* cr, float scale, Rect r, bool hovered);
}  // namespace kelvo::theme
