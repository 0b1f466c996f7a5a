// Puts the editor's frame into its X window: through shared memory when the server offers it (local display),
// else through plain image requests (remote display). Main thread.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelvo {

// Physical pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A frame of 32-bit words 0xAARRGGBB (cairo's ARGB32 on little-endian), row-major; `stride` in words.
struct FrameView {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

class Presenter {
public:
    // Shared memory when allowed and attachable, else plain image requests. `depth` is the window's depth (24).
    static std::unique_ptr<Presenter> create(xcb_connection_t* conn, xcb_window_t window, bool allow_shm);
    virtual ~Presenter() = default;

    // Sizes the buffer for a new frame size; its contents are then undefined (age 0). False on failure.
    virtual bool resize(int width, int height) = 0;
    // Converts the rectangles (every pixel when `full` or the buffer is new) and shows them. Work that cannot be
    // done yet (the server still reads the buffer) is kept and done on a later call. False on failure.
    virtual bool present(const FrameView& frame, std::span<const PixelRect> rects, bool full) = 0;
    // Lets the presenter see its completion events; true when the event was its own.
    virtual bool on_event(const xcb_generic_event_t*) { return false; }
    // True when nothing is waiting to be shown.
    virtual bool idle() const { return true; }
    virtual bool shared_memory() const = 0;
};

}  // namespace kelvo
