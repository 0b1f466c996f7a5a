// XDND drop target. Main thread.
#include "ui/host/drop_target.h"

#include <cstdlib>
#include <memory>

#include "ui/host/translator.h"
#include "ui/host/x11_util.h"

namespace kelvo {
namespace {

// The protocol version written into XdndAware and thus offered to sources.
constexpr std::uint32_t XDND_VERSION = 5;

}  // namespace

// All atoms are interned once here. data_ names the property on this window that the source writes
// the dropped list into.
DropTarget::DropTarget(xcb_connection_t* conn, xcb_window_t window) : conn_(conn), window_(window) {
    aware_ = x11::intern(conn, "XdndAware");
    enter_ = x11::intern(conn, "XdndEnter");
    position_ = x11::intern(conn, "XdndPosition");
    status_ = x11::intern(conn, "XdndStatus");
    leave_ = x11::intern(conn, "XdndLeave");
    drop_ = x11::intern(conn, "XdndDrop");
    finished_ = x11::intern(conn, "XdndFinished");
    selection_ = x11::intern(conn, "XdndSelection");
    type_list_ = x11::intern(conn, "XdndTypeList");
    uri_list_ = x11::intern(conn, "text/uri-list");
    action_copy_ = x11::intern(conn, "XdndActionCopy");
    data_ = x11::intern(conn, "KELVO2_DROP");
    // Writes XdndAware as one 32-bit atom-typed value holding the version.
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, aware_, XCB_ATOM_ATOM, 32, 1, &XDND_VERSION);
}

// Every XDND message uses 32-bit data, and d[0] carries the source window.
bool DropTarget::on_client_message(const xcb_client_message_event_t& e) {
    if (e.format != 32) return false;
    const std::uint32_t* d = e.data.data32;
    if (e.type == enter_) {
        // Each enter starts a new drag, so the file flag is reset and recomputed.
        source_ = d[0];
        offers_files_ = false;
        // Bit 0 of d[1] set means the types are on the source's XdndTypeList property, read here
        // up to 1024 32-bit units.
        if (d[1] & 1) {
            // More than three types: the full list is a property of the source.
            const auto cookie = xcb_get_property(conn_, 0, source_, type_list_, XCB_ATOM_ATOM, 0, 1024);
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(conn_, cookie, nullptr), &std::free);
            if (reply && reply->format == 32) {
                const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
                // The length is in bytes, so dividing by 4 gives the atom count.
                const int n = xcb_get_property_value_length(reply.get()) / 4;
                for (int i = 0; i < n; ++i) offers_files_ |= atoms[i] == uri_list_;
            }
        } else {
            // Without the list flag, up to three types sit in d[2] to d[4].
            for (int i = 2; i < 5; ++i) offers_files_ |= d[i] == uri_list_;
        }
        return true;
    }
    if (e.type == position_) {
        // A message from a window other than the one that entered is consumed without effect.
        if (d[0] != source_) return true;
        // d[2] packs the root x in its high 16 bits and the root y in its low 16, each signed.
        const auto root_x = static_cast<std::int16_t>(d[2] >> 16);
        const auto root_y = static_cast<std::int16_t>(d[2] & 0xFFFF);
        // The position is translated from the first screen's root into this window. If that fails,
        // the last known position stays.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
            xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, root, window_, root_x, root_y),
                                            nullptr),
            &std::free);
        if (at) {
            x_ = at->dst_x;
            y_ = at->dst_y;
        }
        // Each position gets a status reply, which accepts only when a URI list was offered.
        reply_status(offers_files_);
        return true;
    }
    if (e.type == leave_) {
        source_ = XCB_NONE;
        offers_files_ = false;
        return true;
    }
    if (e.type == drop_) {
        if (d[0] != source_) return true;
        // A drop without files is answered at once with a rejected finish.
        if (!offers_files_) {
            finish(false);
            return true;
        }
        // Asks the source to convert XdndSelection to a URI list in the data_ property, using the
        // drop's timestamp from d[2]. The result comes back as a SelectionNotify.
        xcb_convert_selection(conn_, window_, selection_, uri_list_, data_, d[2]);
        xcb_flush(conn_);
        return true;
    }
    return false;
}

std::optional<DropTarget::Drop> DropTarget::on_selection_notify(const xcb_selection_notify_event_t& e) {
    // Notifications for other selections, or after the drag has ended, are not ours.
    if (e.selection != selection_ || source_ == XCB_NONE) return std::nullopt;
    std::optional<Drop> drop;
    // A property of NONE means the source could not convert. An empty path list also counts as no
    // drop.
    if (e.property != XCB_ATOM_NONE) {
        if (auto text = x11::read_property(conn_, window_, e.property, true)) {
            Drop d{file_paths_from_uri_list(*text), x_, y_};
            if (!d.paths.empty()) drop = std::move(d);
        }
    }
    // The source is always told the outcome, which also ends the drag here.
    finish(drop.has_value());
    return drop;
}

void DropTarget::reply_status(bool accept) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = source_;
    m.type = status_;
    m.data.data32[0] = window_;
    // Bit 0 accepts the drop. Bit 1 asks for positions everywhere in the window. The rectangle
    // words stay zero.
    m.data.data32[1] = accept ? 1u | 2u : 0u;  // accept, and keep sending positions
    m.data.data32[4] = accept ? action_copy_ : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(conn_, 0, source_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(conn_);
}

void DropTarget::finish(bool accepted) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = source_;
    m.type = finished_;
    m.data.data32[0] = window_;
    m.data.data32[1] = accepted ? 1u : 0u;
    m.data.data32[2] = accepted ? action_copy_ : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(conn_, 0, source_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(conn_);
    // Clearing the source makes later messages from that drag count as foreign.
    source_ = XCB_NONE;
    offers_files_ = false;
}

}  // namespace kelvo
