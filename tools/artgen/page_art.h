// Draws a page plan into a full-window image at one scale. Build-time tool, single thread.
#pragma once

#include <memory>

#include "art_plan.h"
#include "canvas.h"

namespace kelvo::artgen {

// The image is round(1060 × scale) × round(586 × scale) pixels.
std::unique_ptr<Canvas> draw_page(const PagePlan& plan, const Typeface& type, double scale);

}  // namespace kelvo::artgen
