// The editor's window inside a host's X11 window: opening, sizing and zoom, input, the frame tick and
// presentation. Main thread only, driven by the host's timer and descriptor callbacks: no thread and no event
// loop of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ui/core/editor_state.h"

namespace kelvo {

class EditorView;

// The host's window handle as the host gave it.
struct ParentHandle {
    enum class Kind : std::uint8_t { X11, Xcb, Other };
    Kind kind = Kind::Other;
    std::uint64_t id = 0;
};

struct WindowOptions {
    std::string title = "kelvo-2";
    float base_width = 1060.0f;  // logical size at zoom 1
    float base_height = 586.0f;
    float zoom = 1.0f;
    double system_scale = 1.0;  // physical pixels per logical pixel at zoom 1
    bool zoom_keys = true;      // keys 1 to 5 choose the zoom
    bool shared_memory = true;  // false forces plain image requests (as on a remote display)
};

struct OpenError {
    bool bad_parent = false;  // the handle is of the wrong kind or zero; otherwise the window system failed
    std::string text;
};

class EmbeddedWindow {
public:
    // Opens and maps the child window. The editor state is shared with the plug-in; the window's view over it
    // lives until the window is dropped.
    static std::variant<EmbeddedWindow, OpenError> open(ParentHandle parent, std::shared_ptr<EditorState> state,
                                                       const WindowOptions& options);
    EmbeddedWindow(EmbeddedWindow&&) noexcept;
    EmbeddedWindow& operator=(EmbeddedWindow&&) noexcept;
    ~EmbeddedWindow();  // closes the window

    void show();
    void hide();
    // The host timer: reads pending window events, then runs the editor's frame tick and presents a frame (at
    // most one tick per 8 ms however many timers call). Hidden, it draws nothing and keeps up a few times a second.
    void tick();
    // The connection's descriptor became readable: handles the waiting events at once.
    void on_fd();
    // The X connection's descriptor, for hosts that watch descriptors.
    int fd() const;

    // Snaps to the nearest zoom level; resizes the window when it changes.
    void set_zoom(float zoom);
    float zoom() const;
    void set_system_scale(double scale);
    void set_badge(std::string text);
    // The window changed its own size (zoom keys, a user resize): true once until cleared.
    bool take_size_changed();
    // Physical size of the window.
    std::uint32_t width() const;
    std::uint32_t height() const;

    // For tests and tools: the child window id, the view, and whether the last frame reached the server.
    std::uint32_t window_id() const;
    EditorView& view();
    bool presented() const;
    bool shared_memory() const;

private:
    struct Inner;
    explicit EmbeddedWindow(std::unique_ptr<Inner> inner);
    std::unique_ptr<Inner> inner_;
};

}  // namespace kelvo
