// Test images: PNG bytes drawn with cairo, for skins and faceplates made inside a test.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace kelvo::testing {

// Paints a w x h ARGB image with `paint(cr)` and returns it encoded as PNG.
template <class F>
std::vector<std::uint8_t> png_of(int w, int h, F&& paint) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    paint(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
            v->insert(v->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

inline std::vector<std::uint8_t> solid_png(int w, int h, double r, double g, double b) {
    return png_of(w, h, [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, r, g, b);
        cairo_paint(cr);
    });
}

// The 32-bit frame word of an opaque colour.
constexpr std::uint32_t opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

}  // namespace kelvo::testing
