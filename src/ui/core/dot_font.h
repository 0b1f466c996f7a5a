// The built-in 3 x 5 dot font for badges and tiny labels. Main thread.
#pragma once

#include <string_view>

#include "ui/text/colour.h"

typedef struct _cairo cairo_t;

namespace kelvo::text {

// Each set dot is a filled square of `cell` logical pixels; characters advance by 4 cells. Characters from '+' to
// 'z' are drawn (capitals as lower case), others leave a blank.
void draw(cairo_t* cr, std::string_view text, Rgba colour, float x, float y, float cell);
float dots_width(std::string_view text, float cell) noexcept;

}  // namespace kelvo::text
