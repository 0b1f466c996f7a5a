// Files dropped onto the editor window through the XDND protocol (version 5, "text/uri-list"). Main thread.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvo {

class DropTarget {
public:
    struct Drop {
        std::vector<std::string> paths;
        int x = 0;  // physical window pixels
        int y = 0;
    };

    // Marks the window as a drop target.
    DropTarget(xcb_connection_t* conn, xcb_window_t window);

    // True when the message belonged to the protocol; the drop itself arrives later as selection data.
    bool on_client_message(const xcb_client_message_event_t& e);
    // The dropped files once the source has handed them over.
    std::optional<Drop> on_selection_notify(const xcb_selection_notify_event_t& e);

private:
    void reply_status(bool accept);
    void finish(bool accepted);

    xcb_connection_t* conn_;
    xcb_window_t window_;
    xcb_atom_t aware_, enter_, position_, status_, leave_, drop_, finished_, selection_, type_list_, uri_list_,
        action_copy_, data_;
    xcb_window_t source_ = XCB_NONE;
    bool offers_files_ = false;
    int x_ = 0;
    int y_ = 0;
};

}  // namespace kelvo
