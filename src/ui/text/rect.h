// A rectangle in logical faceplate pixels. Plain data.
#pragma once

namespace kelvo {

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    bool contains(float px, float py) const noexcept { return px >= x && px < x + width && py >= y && py < y + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace kelvo
