// Small xcb helpers shared by the window layer's files. Main thread.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

namespace kelvo::x11 {

xcb_atom_t intern(xcb_connection_t* conn, const char* name);
// A property's bytes (8-bit formats), or empty when it is missing. `remove` deletes it after reading.
std::optional<std::string> read_property(xcb_connection_t* conn, xcb_window_t window, xcb_atom_t property,
                                         bool remove = false);
// The root window's "Xft.dpi" scale, if set.
std::optional<double> resource_scale(xcb_connection_t* conn, xcb_window_t root);

}  // namespace kelvo::x11
