// Frame buffer and rectangle arithmetic. Main thread.
#include "ui/core/frame.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "base/check.h"

namespace kelvo {

// The overlap of two rectangles, clamped so that no side is negative. For example, {0,0,10,10} and
// {20,0,5,5} give {20,0,0,5}, which is empty.
IRect IRect::intersect(const IRect& o) const noexcept {
    const int l = std::max(x, o.x), t = std::max(y, o.y);
    const int r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    return {l, t, std::max(r - l, 0), std::max(b - t, 0)};
}

// Rounds outward so the physical rectangle covers every pixel the logical one touches. For
// example, {0.5,0.5,1,1} at scale 1.5 spans 0.75 to 2.25 and becomes {0,0,3,3}.
IRect to_physical(const Rect& r, float scale) noexcept {
    const int l = static_cast<int>(std::floor(r.x * scale));
    const int t = static_cast<int>(std::floor(r.y * scale));
    const int rr = static_cast<int>(std::ceil((r.x + r.width) * scale));
    const int bb = static_cast<int>(std::ceil((r.y + r.height) * scale));
    return {l, t, std::max(rr - l, 0), std::max(bb - t, 0)};
}

Frame::Frame(int width, int height) {
    KELVO_CHECK(width >= 1 && height >= 1, "non-empty editor");
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // The status check is needed because cairo returns a surface in an error state rather than
    // null when creation fails.
    KELVO_CHECK(cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS, "could not allocate the editor frame");
}

Frame::~Frame() {
    if (surface_) cairo_surface_destroy(surface_);
}

Frame& Frame::operator=(Frame&& o) noexcept {
    if (this != &o) {
        // The old surface is released before the other frame's surface is taken; the self-check
        // keeps a self-move from destroying it.
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = std::exchange(o.surface_, nullptr);
    }
    return *this;
}

// A default-constructed or moved-from frame has no surface and reports zero sizes.
int Frame::width() const noexcept { return surface_ ? cairo_image_surface_get_width(surface_) : 0; }
int Frame::height() const noexcept { return surface_ ? cairo_image_surface_get_height(surface_) : 0; }
int Frame::stride_bytes() const noexcept { return surface_ ? cairo_image_surface_get_stride(surface_) : 0; }

// Rows are located by the byte stride, which cairo may pad beyond width times 4. y is not
// range-checked.
std::uint32_t* Frame::row(int y) noexcept {
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_) +
                                            static_cast<std::ptrdiff_t>(y) * stride_bytes());
}
const std::uint32_t* Frame::row(int y) const noexcept {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_) +
                                                  static_cast<std::ptrdiff_t>(y) * stride_bytes());
}

void Frame::mark_dirty() noexcept { cairo_surface_mark_dirty(surface_); }
void Frame::flush() noexcept { cairo_surface_flush(surface_); }

}  // namespace kelvo
