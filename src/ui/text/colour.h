// Colours as the editor draws them: 8-bit RGBA, straight alpha. Main thread; plain data.
#pragma once

#include <cstdint>

typedef struct _cairo cairo_t;

namespace kelvo {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept { return {r, g, b, 255}; }
// Alpha as a fraction 0..1, rounded to the nearest byte.
constexpr Rgba with_alpha(Rgba c, float alpha) noexcept {
    c.a = static_cast<std::uint8_t>(alpha <= 0.0f ? 0 : alpha >= 1.0f ? 255 : alpha * 255.0f + 0.5f);
    return c;
}

void set_source(cairo_t* cr, Rgba colour) noexcept;

}  // namespace kelvo
