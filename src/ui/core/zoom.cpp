// Zoom snapping. Main thread.
#include "ui/core/zoom.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

float nearest_zoom(float z) noexcept {
    // Far outside the range every distance rounds to the same float; the outer levels win there anyway.
    z = std::clamp(z, 0.0f, 4.0f);
    float best = ZOOM_LEVELS[0];
    float best_d = std::fabs(z - best);
    for (float level : ZOOM_LEVELS) {
        const float d = std::fabs(z - level);
        if (d < best_d) {  // strictly nearer: ties keep the earlier level
            best = level;
            best_d = d;
        }
    }
    return best;
}

float zoom_for_size(float base_w, float base_h, float w, float h) noexcept {
    const double r = std::sqrt((static_cast<double>(w) / base_w) * (static_cast<double>(h) / base_h));
    if (!std::isfinite(r)) return 1.0f;
    return nearest_zoom(static_cast<float>(r));
}

}  // namespace kelvo
