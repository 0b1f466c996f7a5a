// Xft.dpi lookup and parsing. Main thread.
#include "ui/host/system_scale.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/host/x11_util.h"

namespace kelvo {

// Only the first line that begins exactly with "Xft.dpi:" is used. A bad value on that line
// returns empty, and later lines are not tried. strtod skips leading blanks, so "Xft.dpi:\t192"
// gives 192 / 96 = 2.0.
std::optional<double> scale_from_resources(std::string_view resources) {
    constexpr std::string_view NAME = "Xft.dpi:";
    while (!resources.empty()) {
        const std::size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        // Without a trailing newline the rest of the text is the last line, and the loop ends
        // after it.
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        if (line.substr(0, NAME.size()) != NAME) continue;
        const std::string value(line.substr(NAME.size()));
        char* stop = nullptr;
        const double dpi = std::strtod(value.c_str(), &stop);
        // If stop did not move, no number was read. NaN and infinity are also refused.
        if (stop == value.c_str() || !std::isfinite(dpi)) return std::nullopt;
        const double scale = dpi / 96.0;
        // For example, 24 dpi gives 0.25 and 480 dpi gives 5.0, and both are refused.
        if (scale < 0.5 || scale > 4.0) return std::nullopt;
        return scale;
    }
    return std::nullopt;
}

// Opens a separate connection to the display named by DISPLAY and always closes it before
// returning. The screen number that xcb_connect reports picks the root window to read.
std::optional<double> display_scale() {
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    std::optional<double> scale;
    if (!xcb_connection_has_error(conn)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        // Steps to the default screen. If the setup lists fewer screens, it.rem reaches zero and
        // no scale is read.
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) scale = x11::resource_scale(conn, it.data->root);
    }
    // Runs on the error path too, because xcb_connect returns a connection object even when
    // connecting fails.
    xcb_disconnect(conn);
    return scale;
}

namespace x11 {

xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
    // only_if_exists is 0, so the server creates the atom when it is not yet known.
    const auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(conn, cookie, nullptr),
                                                                       &std::free);
    // A failed request yields no reply, and then XCB_ATOM_NONE is returned.
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::string> read_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                         bool remove) {
    // Up to 16 MiB, far above any resource database or file list a user drops.
    const auto cookie = xcb_get_property(conn, remove ? 1 : 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                         4u << 20);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(conn, cookie, nullptr), &std::free);
    // Type NONE means the property is missing. Non-8-bit formats are refused rather than read as
    // text.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<double> resource_scale(xcb_connection_t* conn, xcb_window_t root) {
    const auto text = read_property(conn, root, XCB_ATOM_RESOURCE_MANAGER);
    if (!text) return std::nullopt;
    return scale_from_resources(*text);
}

}  // namespace x11
}  // namespace kelvo
