// Comparing two rendered frames pixel by pixel.
#pragma once

#include <string>

#include "ui/core/frame.h"

namespace kelvo {

// The first pixel where two frames differ, as "x,y", or empty.
inline std::string first_difference(const Frame& a, const Frame& b) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) return std::to_string(x) + "," + std::to_string(y);
        }
    }
    return {};
}

}  // namespace kelvo
