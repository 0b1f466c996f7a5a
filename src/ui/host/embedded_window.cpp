// The embedded X11 child window over xcb: events in, frames out. Main thread; every call comes from the host.
#include "ui/host/embedded_window.h"

#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include "base/check.h"
#include "ui/core/editor_view.h"
#include "ui/core/zoom.h"
#include "ui/host/clock.h"
#include "ui/host/drop_target.h"
#include "ui/host/keyboard.h"
#include "ui/host/presenter.h"
#include "ui/host/translator.h"
#include "ui/host/x11_util.h"

namespace kelvo {
namespace {

// frame_tick does its work at most once every 8 ms, however often the host calls.
constexpr double MIN_TICK_MS = 8.0;
// While hidden, the window keeps up only this often: little arrives for an unmapped window, the meters' ballistics
// take the peaks of the whole interval, and each wake-up costs a system call and a round of cold caches.
constexpr double HIDDEN_TICK_MS = 250.0;
// The window's background pixel in 0RGB.
constexpr std::uint32_t BACKGROUND = 0x18181B;  // the panel colour, shown before the first frame
enum : std::uint8_t { UNDO = 0, REDO = 1 };

// X11 modifier bits: Shift, Control, Mod1 (Alt).
Modifiers modifiers_of(std::uint16_t state) {
    // Control sets both ctrl and command, so shortcuts defined for either fire.
    Modifiers m;
    m.shift = state & XCB_MOD_MASK_SHIFT;
    m.ctrl = m.command = state & XCB_MOD_MASK_CONTROL;
    m.alt = state & XCB_MOD_MASK_1;
    return m;
}

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

// A depth-24 true-colour visual with the 0RGB layout the presenter writes.
std::optional<xcb_visualid_t> rgb_visual(const xcb_screen_t* screen) {
    // Scans the allowed depths for a 24-bit TrueColor visual whose masks match 0RGB, and returns
    // the first match.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 24) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            const xcb_visualtype_t& t = *v.data;
            if (t._class == XCB_VISUAL_CLASS_TRUE_COLOR && t.red_mask == 0xFF0000 && t.green_mask == 0xFF00 &&
                t.blue_mask == 0xFF) {
                return t.visual_id;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Holds all window state behind EmbeddedWindow's pointer, so the public object can be moved
// cheaply.
struct EmbeddedWindow::Inner {
    xcb_connection_t* conn = nullptr;
    const xcb_screen_t* screen = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_colormap_t colormap = XCB_NONE;  // created only for a visual other than the root's
    xcb_cursor_context_t* cursors = nullptr;
    std::array<xcb_cursor_t, 6> cursor_ids{};  // loaded on first use
    std::unique_ptr<Presenter> presenter;
    std::unique_ptr<Keyboard> keyboard;
    std::optional<DropTarget> drops;

    std::shared_ptr<EditorState> state;
    std::unique_ptr<EditorView> view;
    Frame frame;
    Translator translator;

    WindowOptions options;
    float zoom = 1.0f;
    double system_scale = 1.0;
    int win_w = 0;  // physical size the window has (as the server last told) or was asked to take
    int win_h = 0;
    CursorShape cursor = CursorShape::NoPreference;  // none set yet: the first choice is always applied
    bool full_pending = true;  // the whole frame must be presented (new buffer, exposure, failed present)
    bool presented_ok = false;
    // Starts far in the past so the first tick always runs.
    double last_tick = -1e300;
    std::deque<std::uint8_t> queue;  // undo and redo requests, drained by the timer
    bool size_changed = false;
    // Set while tick or on_fd runs, so a nested call from inside event handling returns at once.
    bool in_use = false;
    // An outside size seen during event handling, applied at the next frame tick.
    std::optional<std::pair<int, int>> pending_resize;
    std::deque<std::pair<int, int>> requested;  // sizes asked of the server and not yet confirmed
    bool focus_taken = false;
    xcb_window_t focus_return = XCB_NONE;
    bool closed = false;  // the connection broke; the window does nothing more
    bool shown = true;    // the host has not hidden the window
    // The time of the last event pump, which paces ticks while the window is hidden.
    double last_events = -1e300;

    // The view and presenter go first because they were made for this connection and window.
    // Cursors are freed before their context. A flush sends the destroy requests before the
    // connection closes.
    ~Inner() {
        view.reset();
        presenter.reset();
        if (cursors) {
            for (xcb_cursor_t c : cursor_ids) {
                if (c) xcb_free_cursor(conn, c);
            }
            xcb_cursor_context_free(cursors);
        }
        if (window) xcb_destroy_window(conn, window);
        if (colormap) xcb_free_colormap(conn, colormap);
        if (conn) {
            xcb_flush(conn);
            xcb_disconnect(conn);
        }
    }

    // Physical pixels per logical pixel: zoom 1.25 at system scale 2 gives 2.5.
    double scale() const { return static_cast<double>(zoom) * system_scale; }

    // Every scale change needs a frame of the new size and a presenter sized to match. The full
    // present is owed because the new buffer has never been shown.
    void apply_scale() {
        view->set_scale(static_cast<float>(scale()));
        const Size size = view->frame_size();
        KELVO_CHECK(size.width >= 1 && size.height >= 1, "non-empty editor");
        frame = Frame(size);
        // A shared-memory segment that cannot be made (limits reached) leaves plain image requests.
        if (!presenter->resize(size.width, size.height) && presenter->shared_memory()) {
            presenter = Presenter::create(conn, window, false);
            presenter->resize(size.width, size.height);
        }
        full_pending = true;
    }

    // The size is recorded as requested, so the server's echo of it is not taken for an outside
    // resize. win_w and win_h change at once.
    void resize_window() {
        const Size frame_size = view->frame_size();
        const std::uint32_t size[2] = {static_cast<std::uint32_t>(frame_size.width),
                                       static_cast<std::uint32_t>(frame_size.height)};
        win_w = static_cast<int>(size[0]);
        win_h = static_cast<int>(size[1]);
        requested.emplace_back(win_w, win_h);
        xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(conn);
    }

    void set_zoom(float z) {
        z = nearest_zoom(z);
        // The zoom is snapped to a level first, so asking for a value that snaps to the current
        // level does nothing.
        if (z == zoom) return;
        zoom = z;
        apply_scale();
        resize_window();
        // Tells the host, through take_size_changed, that the window size changed.
        size_changed = true;
    }

    // The window got a size from outside (host or user): the zoom follows it.
    void resized(int w, int h) {
        win_w = w;
        win_h = h;
        // The physical size is divided by the system scale before the zoom is picked by area. For
        // a 400 × 300 face at system scale 1, a 600 × 450 window gives sqrt(1.5 × 1.5) = 1.5. The
        // window is not resized here; snap_to_zoom does that.
        const double logical_w = w / system_scale, logical_h = h / system_scale;
        const float z = zoom_for_size(options.base_width, options.base_height, static_cast<float>(logical_w),
                                      static_cast<float>(logical_h));
        if (z != zoom) {
            zoom = z;
            apply_scale();
            size_changed = true;
        }
    }

    // The window snaps back to its zoom level's exact size.
    void snap_to_zoom() {
        const double want_w = options.base_width * zoom, want_h = options.base_height * zoom;
        // Allows half a logical pixel of slack. At zoom 1.25 a 400-wide face wants 500, so a
        // 503-wide window is resized back.
        if (std::fabs(win_w / system_scale - want_w) > 0.5 || std::fabs(win_h / system_scale - want_h) > 0.5) {
            resize_window();
        }
    }

    void set_cursor(CursorShape shape) {
        // A repeated shape or NoPreference does nothing. The shape is recorded even without a
        // cursor context, so it is not retried every frame.
        if (shape == cursor || shape == CursorShape::NoPreference) return;
        cursor = shape;
        const auto index = static_cast<std::size_t>(shape);
        if (!cursors || index >= cursor_ids.size()) return;
        // Rows are indexed by CursorShape's numeric value, so their order must follow that enum.
        // Each row tries a classic X cursor name first, then a CSS-style name.
        static constexpr std::array<std::array<const char*, 2>, 6> NAMES = {{
            {"left_ptr", "default"},
            {"hand2", "pointer"},
            {"grabbing", "fleur"},
            {"sb_v_double_arrow", "ns-resize"},
            {"sb_h_double_arrow", "ew-resize"},
            {"xterm", "text"},
        }};
        // Loaded cursors are cached per shape. If neither name loads, the id stays 0 and is set as
        // the window cursor.
        if (!cursor_ids[index]) {
            for (const char* name : NAMES[index]) {
                cursor_ids[index] = xcb_cursor_load_cursor(cursors, name);
                if (cursor_ids[index]) break;
            }
        }
        const std::uint32_t value = cursor_ids[index];
        xcb_change_window_attributes(conn, window, XCB_CW_CURSOR, &value);
    }

    // Keyboard focus is ours only while a text field wants keys; then it goes back where it was.
    void follow_text_focus() {
        const bool wants = view->takes_text();
        // The current focus is saved before it is taken, with focus reverting to the parent if
        // this window goes away.
        if (wants && !focus_taken) {
            if (auto r = reply(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr))) {
                focus_return = r->focus;
            }
            xcb_set_input_focus(conn, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
            focus_taken = true;
        } else if (!wants && focus_taken) {
            focus_taken = false;
            // Focus is handed back only to a real other window. If it was none or this window, it
            // is left alone.
            if (focus_return != XCB_NONE && focus_return != window) {
                xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, focus_return, XCB_CURRENT_TIME);
            }
            focus_return = XCB_NONE;
        }
    }

    void deliver(const PlatformEvent& e) {
        // The translator turns physical coordinates into the view's units using the current scale,
        // and events it maps to nothing are dropped.
        const RawKind raw = translator.translate(e, scale());
        if (std::holds_alternative<raw::Nothing>(raw)) return;
        view->handle(raw, clock_ms());
    }

    void pointer_to(int x, int y, std::uint16_t mod_state) {
        PlatformEvent e;
        e.kind = PlatformEvent::Kind::Move;
        e.x = x;
        e.y = y;
        e.mods = modifiers_of(mod_state);
        const Point at = translator.last_pointer();
        const auto s = static_cast<float>(scale());
        // last_pointer is in logical units, so it is scaled back before being compared. A move to
        // the same physical spot is not delivered again.
        if (at.x * s == static_cast<float>(x) && at.y * s == static_cast<float>(y)) return;
        deliver(e);
    }

    void on_button(const xcb_button_press_event_t& b, bool down) {
        PlatformEvent e;
        e.mods = modifiers_of(b.state);
        // X buttons 4 to 7 are wheel steps: 4 up, 5 down, 6 left, 7 right, one line each. Their
        // releases are ignored. A move is sent first so the wheel acts where the pointer is.
        if (b.detail >= 4 && b.detail <= 7) {
            if (!down) return;
            pointer_to(b.event_x, b.event_y, b.state);
            e.kind = PlatformEvent::Kind::WheelLines;
            e.dy = b.detail == 4 ? 1.0f : b.detail == 5 ? -1.0f : 0.0f;
            e.dx = b.detail == 6 ? -1.0f : b.detail == 7 ? 1.0f : 0.0f;
            deliver(e);
            return;
        }
        pointer_to(b.event_x, b.event_y, b.state);
        e.kind = down ? PlatformEvent::Kind::ButtonDown : PlatformEvent::Kind::ButtonUp;
        // X numbers middle as 2 and right as 3, so they are swapped here. Any other button becomes
        // 3, with its X number in sub.
        switch (b.detail) {
        case 1: e.button = 0; break;
        case 3: e.button = 1; break;
        case 2: e.button = 2; break;
        default: e.button = 3; e.sub = b.detail; break;
        }
        deliver(e);
    }

    void on_key(const xcb_key_press_event_t& k, bool down) {
        if (!keyboard) return;
        const Keyboard::Pressed key = keyboard->translate(k.detail, k.state);
        const Modifiers mods = modifiers_of(k.state);
        const bool text_field = view->takes_text();
        // Shortcuts apply only to presses and only while no text field takes keys. Keys 1 to 5
        // pick ZOOM_LEVELS[key − 1], so 3 gives 1.25, when zoom_keys is set, no panel is open, and
        // neither Ctrl nor Alt is held.
        if (down && !text_field) {
            if (options.zoom_keys && view->panels().empty() && key.text.size() == 1 && key.text[0] >= '1' &&
                key.text[0] <= '5' && !mods.ctrl && !mods.alt) {
                set_zoom(ZOOM_LEVELS[static_cast<std::size_t>(key.text[0] - '1')]);
                return;
            }
            if (mods.ctrl && !mods.alt && (key.name == "z" || key.name == "Z")) {
                // Ctrl+Z undoes and Ctrl+Shift+Z redoes. Both are queued and run at the next frame
                // tick, and the key is not passed to the view.
                queue.push_back(mods.shift ? REDO : UNDO);
                return;
            }
            if (mods.ctrl && !mods.alt && (key.name == "y" || key.name == "Y")) {
                queue.push_back(REDO);
                return;
            }
        }
        PlatformEvent e;
        e.kind = PlatformEvent::Kind::Key;
        e.mods = mods;
        e.key_name = key.name;
        e.pressed = down;
        deliver(e);
    }

    void handle(const xcb_generic_event_t* ev) {
        // The presenter sees every event first, and events it claims go no further.
        if (presenter->on_event(ev)) return;
        // The top bit marks events sent by other clients; masking it handles them the same.
        const std::uint8_t type = ev->response_type & 0x7F;
        switch (type) {
        case 0:  // an error reply to a request nobody waits for (a vanished focus window, say): harmless
            break;
        case XCB_EXPOSE:
            full_pending = true;
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto& c = *reinterpret_cast<const xcb_configure_notify_event_t*>(ev);
            if (c.window != window) break;
            // The server confirming an earlier request of ours is no outside resize, even when a later one is
            // still on its way.
            const auto mine = std::find(requested.begin(), requested.end(), std::pair<int, int>{c.width, c.height});
            if (mine != requested.end()) {
                requested.erase(requested.begin(), mine + 1);
                break;
            }
            // A size equal to the current one is no change.
            if (c.width != win_w || c.height != win_h) {
                if (in_use) pending_resize = std::pair{int{c.width}, int{c.height}};
                else resized(c.width, c.height);
            }
            break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
            on_button(*reinterpret_cast<const xcb_button_press_event_t*>(ev), type == XCB_BUTTON_PRESS);
            break;
        case XCB_MOTION_NOTIFY: {
            const auto& m = *reinterpret_cast<const xcb_motion_notify_event_t*>(ev);
            pointer_to(m.event_x, m.event_y, m.state);
            break;
        }
        case XCB_ENTER_NOTIFY: {
            const auto& m = *reinterpret_cast<const xcb_enter_notify_event_t*>(ev);
            pointer_to(m.event_x, m.event_y, m.state);
            break;
        }
        case XCB_LEAVE_NOTIFY: {
            const auto& m = *reinterpret_cast<const xcb_leave_notify_event_t*>(ev);
            // Crossings caused by grabs, or by moving into a child window, are not leaving the
            // window.
            if (m.mode == XCB_NOTIFY_MODE_NORMAL && m.detail != XCB_NOTIFY_DETAIL_INFERIOR) {
                PlatformEvent e;
                e.kind = PlatformEvent::Kind::Left;
                deliver(e);
            }
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
            on_key(*reinterpret_cast<const xcb_key_press_event_t*>(ev), type == XCB_KEY_PRESS);
            break;
        case XCB_FOCUS_OUT: {
            const auto& f = *reinterpret_cast<const xcb_focus_out_event_t*>(ev);
            // As with leaving, focus moving by a grab, into a child, or to the pointer is not a
            // loss.
            if (f.mode == XCB_NOTIFY_MODE_NORMAL && f.detail != XCB_NOTIFY_DETAIL_INFERIOR &&
                f.detail != XCB_NOTIFY_DETAIL_POINTER) {
                PlatformEvent e;
                e.kind = PlatformEvent::Kind::FocusLost;
                deliver(e);
            }
            break;
        }
        case XCB_CLIENT_MESSAGE:
            if (drops) drops->on_client_message(*reinterpret_cast<const xcb_client_message_event_t*>(ev));
            break;
        case XCB_SELECTION_NOTIFY:
            if (drops) {
                if (auto d = drops->on_selection_notify(*reinterpret_cast<const xcb_selection_notify_event_t*>(ev))) {
                    PlatformEvent e;
                    e.kind = PlatformEvent::Kind::DropPaths;
                    e.x = d->x;
                    e.y = d->y;
                    e.paths = std::move(d->paths);
                    deliver(e);
                }
            }
            break;
        case XCB_MAPPING_NOTIFY:
            // The server's key mapping changed, so the keyboard tables are reread.
            if (keyboard) keyboard->reload();
            break;
        default:
            break;
        }
    }

    // Reads every waiting event; false once the connection is gone.
    bool pump_events() {
        // Once the connection breaks, the window stays closed.
        if (closed) return false;
        last_events = clock_ms();
        // The poll does not block. Each event is freed after it is handled.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
            handle(ev);
            std::free(ev);
        }
        if (xcb_connection_has_error(conn)) {
            closed = true;
            return false;
        }
        return true;
    }

    // The cursor and keyboard focus follow what the view wants after input and after each frame.
    void after_input() {
        set_cursor(view->cursor());
        follow_text_focus();
    }

    void draw() {
        const std::vector<IRect> repainted = view->render(frame);
        // Nothing is presented when nothing was repainted, no full present is owed, and the
        // presenter is idle.
        if (repainted.empty() && !full_pending && presenter->idle()) return;
        std::vector<PixelRect> rects;
        rects.reserve(repainted.size());
        for (const IRect& r : repainted) rects.push_back({r.x, r.y, r.width, r.height});
        frame.flush();
        // The stride is passed in whole pixels: bytes divided by 4.
        const FrameView pixels{frame.row(0), frame.width(), frame.height(), frame.stride_bytes() / 4};
        const bool full = full_pending;
        presented_ok = presenter->present(pixels, rects, full);
        // Only a successful full present clears the debt, and any failure makes the next present
        // full.
        if (presented_ok && full) full_pending = false;
        if (!presented_ok) full_pending = true;
    }

    void frame_tick() {
        const double now = clock_ms();
        // Order matters here. An outside resize and queued undo and redo are applied before the
        // view ticks, and drawing happens last.
        if (now - last_tick < MIN_TICK_MS) return;
        last_tick = now;
        if (pending_resize) {
            const auto [w, h] = *pending_resize;
            pending_resize.reset();
            resized(w, h);
        }
        while (!queue.empty()) {
            const std::uint8_t request = queue.front();
            queue.pop_front();
            // Any request other than UNDO is a redo.
            if (request == UNDO) view->state().undo();
            else view->state().redo();
        }
        // Hidden, the editor keeps only its state current; showing it again repaints and presents everything.
        view->tick(now, shown);
        if (!shown) return;
        // The window is snapped back to its level's size before drawing, after any outside resize
        // changed the zoom.
        snap_to_zoom();
        draw();
    }
};

EmbeddedWindow::EmbeddedWindow(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
EmbeddedWindow::EmbeddedWindow(EmbeddedWindow&&) noexcept = default;
EmbeddedWindow& EmbeddedWindow::operator=(EmbeddedWindow&&) noexcept = default;
EmbeddedWindow::~EmbeddedWindow() = default;

std::variant<EmbeddedWindow, OpenError> EmbeddedWindow::open(ParentHandle parent, std::shared_ptr<EditorState> state,
                                                            const WindowOptions& options) {
    // The parent must be an X11 or xcb window with a nonzero id that fits in 32 bits.
    if ((parent.kind != ParentHandle::Kind::X11 && parent.kind != ParentHandle::Kind::Xcb) || parent.id == 0 ||
        parent.id > 0xFFFFFFFFu) {
        return OpenError{true, "the parent is not an X11 window"};
    }
    // Written as negated tests, so a NaN size is also rejected.
    if (!state || !(state->layout().width >= 1.0f) || !(state->layout().height >= 1.0f)) {
        return OpenError{false, "the editor has no faceplate to show"};
    }
    auto in = std::make_unique<Inner>();
    in->state = std::move(state);
    in->options = options;
    in->zoom = nearest_zoom(options.zoom);
    // A non-finite or non-positive system scale falls back to 1.
    in->system_scale = std::isfinite(options.system_scale) && options.system_scale > 0.0 ? options.system_scale : 1.0;
    in->view = std::make_unique<EditorView>(in->state, static_cast<float>(in->scale()));

    in->conn = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, and Inner's destructor disconnects
    // it.
    if (xcb_connection_has_error(in->conn)) return OpenError{false, "cannot connect to the X display"};
    xcb_connection_t* conn = in->conn;
    const auto parent_id = static_cast<xcb_window_t>(parent.id);
    auto geometry = reply(xcb_get_geometry_reply(conn, xcb_get_geometry(conn, parent_id), nullptr));
    if (!geometry) return OpenError{false, "the parent window does not exist on this display"};
    // The window is created on the screen whose root is the parent's root.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(conn)); it.rem; xcb_screen_next(&it)) {
        if (it.data->root == geometry->root) in->screen = it.data;
    }
    if (!in->screen) return OpenError{false, "the parent window's screen is unknown"};
    const auto visual = rgb_visual(in->screen);
    if (!visual) return OpenError{false, "the display has no 24-bit true-colour visual"};
    xcb_colormap_t colormap = in->screen->default_colormap;
    // A window with a visual other than the root's needs a colormap of that visual.
    if (*visual != in->screen->root_visual) {
        in->colormap = xcb_generate_id(conn);
        xcb_create_colormap(conn, XCB_COLORMAP_ALLOC_NONE, in->colormap, in->screen->root, *visual);
        colormap = in->colormap;
    }

    const Size frame_size = in->view->frame_size();
    const int w = frame_size.width, h = frame_size.height;
    KELVO_CHECK(w >= 1 && h >= 1, "non-empty editor");
    in->win_w = w;
    in->win_h = h;
    in->window = xcb_generate_id(conn);
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    // X expects the values in the order of their mask bits: background, border, events, colormap.
    const std::uint32_t values[] = {
        BACKGROUND, 0,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
            XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
            XCB_EVENT_MASK_FOCUS_CHANGE,
        colormap};
    // A checked request makes a refusal visible here. The id is then cleared so the destructor
    // does not destroy a window that was never made.
    auto* err = xcb_request_check(
        conn, xcb_create_window_checked(conn, 24, in->window, parent_id, 0, 0, static_cast<std::uint16_t>(w),
                                        static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, *visual, mask,
                                        values));
    if (err) {
        std::free(err);
        in->window = XCB_NONE;
        return OpenError{false, "the X server refused to create the window"};
    }
    const xcb_atom_t net_wm_name = x11::intern(conn, "_NET_WM_NAME");
    const xcb_atom_t utf8 = x11::intern(conn, "UTF8_STRING");
    const auto title_len = static_cast<std::uint32_t>(options.title.size());
    // The title is set both as a legacy Latin string and as UTF-8 for _NET_WM_NAME.
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, in->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title_len,
                        options.title.data());
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, in->window, net_wm_name, utf8, 8, title_len, options.title.data());

    // Without a cursor context, set_cursor only records shapes.
    if (xcb_cursor_context_new(conn, const_cast<xcb_screen_t*>(in->screen), &in->cursors) < 0) in->cursors = nullptr;
    in->keyboard = Keyboard::open(conn);
    in->drops.emplace(conn, in->window);
    in->presenter = Presenter::create(conn, in->window, options.shared_memory);
    // The presenter must exist first, because apply_scale sizes it and builds the first frame.
    in->apply_scale();
    in->set_cursor(CursorShape::Default);
    xcb_map_window(conn, in->window);
    xcb_flush(conn);
    return EmbeddedWindow(std::move(in));
}

void EmbeddedWindow::show() {
    // Coming back from hidden owes a full present, since nothing was drawn meanwhile.
    if (!inner_->shown) inner_->full_pending = true;
    inner_->shown = true;
    xcb_map_window(inner_->conn, inner_->window);
    xcb_flush(inner_->conn);
}

void EmbeddedWindow::hide() {
    inner_->shown = false;
    xcb_unmap_window(inner_->conn, inner_->window);
    xcb_flush(inner_->conn);
}

void EmbeddedWindow::tick() {
    Inner& in = *inner_;
    // Nested calls return at once. While hidden, ticks do nothing until 250 ms after the last
    // event pump.
    if (in.in_use || (!in.shown && clock_ms() - in.last_events < HIDDEN_TICK_MS)) return;
    in.in_use = true;
    if (in.pump_events()) {
        // The first pass reflects what the input changed, and the second what the frame tick
        // changed.
        in.after_input();
        in.frame_tick();
        in.after_input();
        xcb_flush(in.conn);
    }
    in.in_use = false;
}

void EmbeddedWindow::on_fd() {
    Inner& in = *inner_;
    // The host calls this when the connection's descriptor is readable, and nested calls return at
    // once.
    if (in.in_use) return;
    in.in_use = true;
    if (in.pump_events()) {
        in.after_input();
        // An exposed window is repainted at once; everything else waits for the frame tick.
        if (in.full_pending && in.shown) in.draw();
        xcb_flush(in.conn);
    }
    in.in_use = false;
}

int EmbeddedWindow::fd() const { return xcb_get_file_descriptor(inner_->conn); }

void EmbeddedWindow::set_zoom(float zoom) {
    inner_->set_zoom(zoom);
    // The flag set by Inner::set_zoom is cleared, since the host made this change itself.
    inner_->size_changed = false;  // asked for by the host, which knows the size already
}

float EmbeddedWindow::zoom() const { return inner_->zoom; }

void EmbeddedWindow::set_system_scale(double scale) {
    Inner& in = *inner_;
    // Bad or unchanged scales are ignored. The window is resized to the new physical size, but
    // size_changed is not set.
    if (!std::isfinite(scale) || scale <= 0.0 || scale == in.system_scale) return;
    in.system_scale = scale;
    in.apply_scale();
    in.resize_window();
}

void EmbeddedWindow::set_badge(std::string text) { inner_->view->set_badge(std::move(text)); }

// Returns whether the size changed since the last call and clears the flag.
bool EmbeddedWindow::take_size_changed() { return std::exchange(inner_->size_changed, false); }
std::uint32_t EmbeddedWindow::width() const { return static_cast<std::uint32_t>(inner_->view->frame_size().width); }
std::uint32_t EmbeddedWindow::height() const { return static_cast<std::uint32_t>(inner_->view->frame_size().height); }
std::uint32_t EmbeddedWindow::window_id() const { return inner_->window; }
EditorView& EmbeddedWindow::view() { return *inner_->view; }
// The last present must have succeeded and the presenter must be idle.
bool EmbeddedWindow::presented() const { return inner_->presented_ok && inner_->presenter->idle(); }
bool EmbeddedWindow::shared_memory() const { return inner_->presenter->shared_memory(); }

}  // namespace kelvo
