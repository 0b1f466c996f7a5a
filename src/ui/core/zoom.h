// The editor's discrete zoom levels and the mapping from a window size to one of them. Main thread.
#pragma once

#include <array>

namespace kelvo {

inline constexpr std::array<float, 5> ZOOM_LEVELS = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// The level nearest to z; a tie keeps the earlier level.
float nearest_zoom(float z) noexcept;
// The level whose area best matches a content size of w x h for a face of base_w x base_h.
float zoom_for_size(float base_w, float base_h, float w, float h) noexcept;

}  // namespace kelvo
