// The GUI extension (an embedded X11 editor at discrete zoom levels), the 16 ms host timer that drives it and
// the X connection's descriptor. Main thread.
#include "shell/gui_ext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "shell/descriptor.h"
#include "shell/instance_base.h"
#include "ui/core/zoom.h"
#include "ui/host/system_scale.h"

namespace kelvo {

namespace {

// The period asked of the host's timer; each tick pumps the editor, picks up its own resizes and
// may request a parameter flush, as on_timer shows.
constexpr std::uint32_t TIMER_PERIOD_MS = 16;
constexpr float DEFAULT_WIDTH = 1060.0f;  // an editor without a faceplate still opens at the faceplate's size
constexpr float DEFAULT_HEIGHT = 586.0f;

// Rounds a scaled size to whole host pixels. Zero, negatives and NaN all give 0, since the negated
// test is also true for NaN, and anything at or above the 32-bit maximum saturates instead of
// overflowing the cast. Example: 1060 * 1.5 = 1590.0 gives 1590.
std::uint32_t to_host(double v) {
    const double r = std::round(v);
    if (!(r > 0.0)) return 0;
    return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

// A null api string is refused before strcmp sees it.
bool is_x11(const char* api) { return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0; }

InstanceBase& of(const clap_plugin* p) { return InstanceBase::of(p); }

bool api_supported(const clap_plugin* p, const char* api, bool floating) {
    return of(p).gui_api_supported(api, floating);
}
// Always offers embedded X11, the only combination gui_api_supported and gui_create accept.
bool preferred_api(const clap_plugin*, const char** api, bool* floating) {
    if (!api || !floating) return false;
    *api = CLAP_WINDOW_API_X11;
    *floating = false;
    return true;
}
bool create(const clap_plugin* p, const char* api, bool floating) { return of(p).gui_create(api, floating); }
void destroy(const clap_plugin* p) { of(p).gui_destroy(); }
bool set_scale(const clap_plugin* p, double scale) { return of(p).gui_set_scale(scale); }
bool get_size(const clap_plugin* p, std::uint32_t* w, std::uint32_t* h) { return of(p).gui_get_size(w, h); }
// Resizing is accepted, but gui_adjust_size snaps every request to a zoom level, so the host may
// get back a different size than it asked for.
bool can_resize(const clap_plugin*) { return true; }
bool resize_hints(const clap_plugin* p, clap_gui_resize_hints* hints) { return of(p).gui_resize_hints(hints); }
bool adjust_size(const clap_plugin* p, std::uint32_t* w, std::uint32_t* h) { return of(p).gui_adjust_size(w, h); }
bool set_size(const clap_plugin* p, std::uint32_t w, std::uint32_t h) { return of(p).gui_set_size(w, h); }
bool set_parent(const clap_plugin* p, const clap_window* window) { return of(p).gui_set_parent(window); }
// Only floating windows use a transient parent or a title, and gui_create refuses floating, so
// both calls are accepted and ignored.
bool set_transient(const clap_plugin*, const clap_window*) { return true; }
void suggest_title(const clap_plugin*, const char*) {}
bool show(const clap_plugin* p) { return of(p).gui_show(); }
bool hide(const clap_plugin* p) { return of(p).gui_hide(); }
void on_timer(const clap_plugin* p, clap_id id) { of(p).on_timer(id); }
void on_fd(const clap_plugin* p, int fd, clap_posix_fd_flags) { of(p).on_fd(fd); }

}  // namespace

// The table is filled by position, so the functions must stay in clap_plugin_gui's field order.
const clap_plugin_gui GUI_EXT = {api_supported, preferred_api, create,     destroy,      set_scale,
                                 get_size,      can_resize,    resize_hints, adjust_size,  set_size,
                                 set_parent,    set_transient, suggest_title, show,      hide};
const clap_plugin_timer_support TIMER_EXT = {on_timer};
const clap_plugin_posix_fd_support POSIX_FD_EXT = {on_fd};

std::string badge_text() {
    std::string text(PLUGIN_VERSION);
    text += ' ';
    text += build_tag();
    return text;
}

// The unzoomed editor width in logical units: the layout's width, or DEFAULT_WIDTH when there is
// no main-thread state or the layout reports zero or less.
float InstanceBase::base_width() const {
    const float w = main_ ? main_->editor->layout().width : 0.0f;
    return w > 0.0f ? w : DEFAULT_WIDTH;
}

float InstanceBase::base_height() const {
    const float h = main_ ? main_->editor->layout().height : 0.0f;
    return h > 0.0f ? h : DEFAULT_HEIGHT;
}

// Physical size for a zoom: base size times zoom times host scale. Example: 1060 x 586 at zoom
// 1.25 and scale 2.0 gives 2650 x 1465. Needs main_, which every caller here has checked.
std::pair<std::uint32_t, std::uint32_t> InstanceBase::host_size(float zoom) const {
    const double s = static_cast<double>(zoom) * main_->gui.host_scale;
    return {to_host(base_width() * s), to_host(base_height() * s)};
}

bool InstanceBase::gui_api_supported(const char* api, bool floating) const noexcept { return is_x11(api) && !floating; }

// Opens no window yet, since that waits for gui_set_parent; it only settles the scale. A scale
// already given through gui_set_scale wins; otherwise the display's scale is read, with 1.0 when
// it is unknown or reading it throws.
bool InstanceBase::gui_create(const char* api, bool floating) noexcept {
    if (!main_ || !is_x11(api) || floating) return false;
    GuiFields& gui = main_->gui;
    if (!gui.host_scale_given) {
        try {
            gui.host_scale = display_scale().value_or(1.0);
        } catch (...) {
            gui.host_scale = 1.0;
        }
    }
    return true;
}

// The aspect ratio is the base size itself, 1060:586 for the default, so every zoom keeps the
// editor's shape.
bool InstanceBase::gui_resize_hints(clap_gui_resize_hints* hints) const noexcept {
    if (!hints) return false;
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = true;
    hints->aspect_ratio_width = to_host(base_width());
    hints->aspect_ratio_height = to_host(base_height());
    return true;
}

// Rejects NaN, infinities, zero and negatives. The given flag stops a later gui_create from
// replacing the host's scale with the display's; an open window takes the new scale at once.
bool InstanceBase::gui_set_scale(double scale) noexcept {
    if (!main_ || !std::isfinite(scale) || scale <= 0.0) return false;
    GuiFields& gui = main_->gui;
    gui.host_scale = scale;
    gui.host_scale_given = true;
    if (gui.window) gui.window->set_system_scale(scale);
    return true;
}

bool InstanceBase::gui_get_size(std::uint32_t* width, std::uint32_t* height) noexcept {
    if (!main_ || !width || !height) return false;
    std::tie(*width, *height) = host_size(main_->gui.zoom);
    return true;
}

// Turns the host's physical request into logical units by dividing by the host scale, lets
// zoom_for_size pick a zoom for it and answers with that zoom's exact size, so gui_set_size maps
// the answer back to the same zoom. Nothing is stored here.
bool InstanceBase::gui_adjust_size(std::uint32_t* width, std::uint32_t* height) noexcept {
    if (!main_ || !width || !height) return false;
    const double s = main_->gui.host_scale;
    const float zoom = zoom_for_size(base_width(), base_height(), static_cast<float>(*width / s),
                                     static_cast<float>(*height / s));
    std::tie(*width, *height) = host_size(zoom);
    return true;
}

bool InstanceBase::gui_set_size(std::uint32_t width, std::uint32_t height) noexcept {
    if (!main_) return false;
    GuiFields& gui = main_->gui;
    const double s = gui.host_scale;
    // The same mapping as gui_adjust_size, but the zoom is kept and an open window follows it.
    gui.zoom = zoom_for_size(base_width(), base_height(), static_cast<float>(width / s), static_cast<float>(height / s));
    if (gui.window) gui.window->set_zoom(gui.zoom);
    saved_zoom_ = gui.zoom;  // the host chose the size, so it needs no notice
    return true;
}

// open_window may throw; this noexcept entry point turns that into a reported failure.
bool InstanceBase::gui_set_parent(const clap_window* window) noexcept {
    if (!main_) return false;
    try {
        return open_window(window);
    } catch (...) {
        report_detail("could not open the editor: out of memory");
        return fail("could not open the editor window");
    }
}

// The new window is opened before the old one is closed, so a failed open leaves an earlier editor
// in place; after that the frame timer is registered at most once per GUI and the X connection's
// descriptor is handed to the host.
bool InstanceBase::open_window(const clap_window* window) {
    // A null window, a non-X11 api or a zero window id is refused before anything opens.
    if (!window || !is_x11(window->api) || window->x11 == 0) return fail("host window has no usable handle");
    GuiFields& gui = main_->gui;
    WindowOptions options;
    options.title = PLUGIN_NAME;
    options.base_width = base_width();
    options.base_height = base_height();
    options.zoom = gui.zoom;
    options.system_scale = gui.host_scale;
    auto opened = EmbeddedWindow::open(ParentHandle{ParentHandle::Kind::X11, window->x11}, main_->editor, options);
    // A bad parent gets the same message as the check above; other errors add their own text to
    // the detail report.
    if (auto* err = std::get_if<OpenError>(&opened)) {
        if (err->bad_parent) return fail("host window has no usable handle");
        report_detail(("could not open the editor: " + err->text).c_str());
        return fail("could not open the editor window");
    }
    close_window();
    gui.window.emplace(std::move(std::get<EmbeddedWindow>(opened)));
    gui.window->set_badge(badge_text());
    // Read before the timer registration so the check below can tell whether this window is still
    // the open one.
    const int fd = gui.window->fd();
    // A timer that is already registered is kept across reopening, and none is registered when the
    // host offers no register_timer.
    if (!gui.timer && host_timer_ && host_timer_->register_timer) {
        clap_id id = CLAP_INVALID_ID;
        if (host_timer_->register_timer(host_, TIMER_PERIOD_MS, &id)) {
            if (gui.timer || !gui.window) {
                // The host opened another editor from inside the registration (that one keeps its own timer),
                // or closed this one.
                if (host_timer_->unregister_timer) host_timer_->unregister_timer(host_, id);
            } else {
                gui.timer = id;
            }
        }
    }
    // Input is then handled as it arrives instead of on the next timer tick; only while this window is still
    // the open one, since the host may have closed or replaced it from inside the timer registration.
    if (gui.window && gui.window->fd() == fd && gui.fd < 0 && host_fd_ && host_fd_->register_fd) {
        // Only an accepted registration is recorded, so close_window unregisters only descriptors
        // the host took.
        if (host_fd_->register_fd(host_, fd, CLAP_POSIX_FD_READ)) gui.fd = fd;
    }
    return true;
}

// The window leaves the fields before the host hears of it, so a host that calls back in finds no editor.
void InstanceBase::close_window() {
    GuiFields& gui = main_->gui;
    // The descriptor field goes to -1 first, so on_fd ignores the old descriptor from here on.
    const int fd = std::exchange(gui.fd, -1);
    // The moved-out window lives until the function returns, so it is destroyed after the host has
    // been told.
    std::optional<EmbeddedWindow> closing = std::move(gui.window);
    // Moving out of an optional leaves it engaged with a moved-from window, so it is reset
    // explicitly.
    gui.window.reset();
    if (fd >= 0 && host_fd_ && host_fd_->unregister_fd) host_fd_->unregister_fd(host_, fd);
}

void InstanceBase::gui_destroy() noexcept {
    if (!main_) return;
    GuiFields& gui = main_->gui;
    // The timer id leaves the fields before any host call, like the window in close_window.
    const std::optional<clap_id> timer = std::exchange(gui.timer, std::nullopt);
    close_window();
    if (timer && host_timer_ && host_timer_->unregister_timer) host_timer_->unregister_timer(host_, *timer);
    // Edits made in the editor just before it closed still ask the host for a flush.
    flush_if_idle();
}

// Showing or hiding with no open window still reports success.
bool InstanceBase::gui_show() noexcept {
    if (main_ && main_->gui.window) main_->gui.window->show();
    return true;
}

bool InstanceBase::gui_hide() noexcept {
    if (main_ && main_->gui.window) main_->gui.window->hide();
    return true;
}

// The order is: pump the editor, pick up a self-resize, tick the window, announce editor changes,
// ask the host to resize, then flush. Exceptions are swallowed because this is a noexcept host
// callback.
void InstanceBase::on_timer(clap_id) noexcept {
    if (!main_) return;
    try {
        pump_editor();
        GuiFields& gui = main_->gui;
        bool resized = false;
        if (gui.window) {
            if (gui.window->take_size_changed()) {
                // The editor resized itself (zoom keys): the host's window follows and the state keeps the zoom.
                gui.zoom = gui.window->zoom();
                // The badge is set again after the editor changed size.
                gui.window->set_badge(badge_text());
                resized = true;
            }
            gui.window->tick();
        }
        announce_editor_changes();
        // The requested size comes from the zoom just taken, through host_size.
        if (resized && host_gui_ && host_gui_->request_resize) {
            const auto [w, h] = host_size(gui.zoom);
            host_gui_->request_resize(host_, w, h);
        }
        flush_if_idle();
    } catch (...) {
    }
}

void InstanceBase::on_fd(int fd) noexcept {
    // Calls for any descriptor other than the registered one, or after the window closed, are
    // ignored.
    if (!main_ || !main_->gui.window || fd != main_->gui.fd) return;
    try {
        main_->gui.window->on_fd();
        announce_editor_changes();
        flush_if_idle();
    } catch (...) {
    }
}

// take_state_changed consumes the editor's change flag, so one change leads to at most one flush
// request, and none while the shared processing flag is set.
void InstanceBase::flush_if_idle() {
    if (!main_->editor->take_state_changed()) return;
    if (shared_->processing.load(std::memory_order_relaxed)) return;  // relaxed: a status flag only
    if (host_params_ && host_params_->request_flush) host_params_->request_flush(host_);
}

}  // namespace kelvo
