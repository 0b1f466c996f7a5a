// The frame the editor draws into and integer rectangles in its physical pixels. Main thread.
//
// A `Frame` is a cairo ARGB32 image surface: one native-endian 32-bit word per pixel, 0xAARRGGBB with
// premultiplied alpha. Every pixel the compositor leaves is opaque, so a presenter for a 0RGB window can copy
// words as they are (the alpha byte is ignored) for the rectangles `EditorView::render` returns.
#pragma once

#include <cstdint>
#include <utility>

#include "ui/text/rect.h"

typedef struct _cairo_surface cairo_surface_t;

namespace kelvo {

// Physical pixels; empty when a side is 0.
struct IRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const noexcept { return width <= 0 || height <= 0; }
    int right() const noexcept { return x + width; }
    int bottom() const noexcept { return y + height; }
    bool contains(const IRect& o) const noexcept {
        return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
    }
    bool intersects(const IRect& o) const noexcept {
        return !empty() && !o.empty() && o.x < right() && x < o.right() && o.y < bottom() && y < o.bottom();
    }
    IRect intersect(const IRect& o) const noexcept;
    IRect grown(int by) const noexcept { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
    friend bool operator==(const IRect&, const IRect&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// floor of the top-left and ceil of the bottom-right corner, times the scale.
IRect to_physical(const Rect& logical, float scale) noexcept;

class Frame {
public:
    Frame() = default;
    // Allocates; both sides must be at least 1 ("non-empty editor").
    Frame(int width, int height);
    explicit Frame(Size s) : Frame(s.width, s.height) {}
    ~Frame();
    Frame(Frame&& o) noexcept : surface_(std::exchange(o.surface_, nullptr)) {}
    Frame& operator=(Frame&& o) noexcept;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    int width() const noexcept;
    int height() const noexcept;
    Size size() const noexcept { return {width(), height()}; }
    int stride_bytes() const noexcept;
    std::uint32_t* row(int y) noexcept;
    const std::uint32_t* row(int y) const noexcept;
    std::uint32_t pixel(int x, int y) const noexcept { return row(y)[x]; }
    cairo_surface_t* surface() const noexcept { return surface_; }
    // Call after writing pixels directly, before cairo draws on them again.
    void mark_dirty() noexcept;
    void flush() noexcept;

private:
    cairo_surface_t* surface_ = nullptr;
};

}  // namespace kelvo
