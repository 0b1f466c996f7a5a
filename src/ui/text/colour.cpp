// Colour helpers for cairo. Main thread.
#include "ui/text/colour.h"

#include <cairo.h>

namespace kelvo {

void set_source(cairo_t* cr, Rgba c) noexcept {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

}  // namespace kelvo
