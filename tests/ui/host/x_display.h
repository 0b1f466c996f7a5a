// A test's own X connection: a parent window standing in for the host's, XTest input and screenshots.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace kelvo::test {

class XDisplay {
public:
    // Leaves conn_ null, so usable() is false, when DISPLAY is unset or the connection fails;
    // tests are expected to check usable() first, since every other member uses conn_ or screen_
    // unchecked. screen_ is the first screen listed in the server setup.
    XDisplay() {
        if (!std::getenv("DISPLAY")) return;
        conn_ = xcb_connect(nullptr, nullptr);
        // xcb_connect hands back a connection object even on failure, so it still has to be
        // disconnected before conn_ is cleared.
        if (xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            return;
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    }
    ~XDisplay() {
        // Every window made by parent() is destroyed before the connection closes, as windows_
        // records each one.
        for (xcb_window_t w : windows_) xcb_destroy_window(conn_, w);
        if (conn_) xcb_disconnect(conn_);
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool usable() const { return conn_ != nullptr; }
    xcb_connection_t* conn() const { return conn_; }
    // Dereferences screen_, which stays null when usable() is false.
    xcb_window_t root() const { return screen_->root; }

    // A mapped top-level window at the root's origin, as a host's plug-in frame.
    xcb_window_t parent(int w = 2200, int h = 1300) {
        const xcb_window_t win = xcb_generate_id(conn_);
        // XCB takes the values in the mask's bit order, background pixel before override-redirect;
        // override-redirect set to 1 keeps a window manager from reparenting or moving the window,
        // so it stays at the root's origin.
        const std::uint32_t values[] = {screen_->black_pixel, 1};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, screen_->root, 0, 0, static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, win);
        windows_.push_back(win);
        // Waits for the map request to be handled, so the window is mapped once this returns.
        sync();
        return win;
    }

    // Waits until the server has handled every request sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    // XTest input in root coordinates (the parent sits at the origin, so window coordinates too).
    void move(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
    // The detail is the button number; the position is ignored for button events, so the press
    // lands wherever move() last put the pointer.
    void button(int button, bool down) { fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, 0, 0); }
    // Press then release, each synced inside fake(), so the server has handled both in order
    // before this returns.
    void click(int button) {
        this->button(button, true);
        this->button(button, false);
    }
    void key(std::uint8_t keycode, bool down) { fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, 0, 0); }
    // The first keycode that types `keysym` without modifiers.
    std::uint8_t keycode_of(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        // Keycodes run from min to max inclusive: with min 8 and max 255 this is 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
            xcb_get_keyboard_mapping_reply(
                conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr),
            &std::free);
        // 0 is returned both when the mapping request fails and when nothing matches, so callers
        // can't tell the two apart.
        if (!map) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int k = 0; k < count; ++k) {
            // The reply holds keysyms_per_keycode entries per keycode, and only the first,
            // unmodified entry of each is compared: with 4 per keycode, keycode min+2 is tested at
            // index 8.
            if (syms[k * map->keysyms_per_keycode] == keysym) return static_cast<std::uint8_t>(setup->min_keycode + k);
        }
        return 0;
    }

    // The window's pixels as 0RGB words, row-major.
    std::vector<std::uint32_t> image(xcb_window_t window, int w, int h) {
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> img(
            xcb_get_image_reply(conn_,
                                xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(w),
                                              static_cast<std::uint16_t>(h), ~0u),
                                nullptr),
            &std::free);
        std::vector<std::uint32_t> px;
        // Only a reply of exactly 4 bytes per pixel is copied; any other length, such as a
        // different depth or row padding, gives an empty vector, as does a failed request.
        if (!img || xcb_get_image_data_length(img.get()) != w * h * 4) return px;
        px.resize(static_cast<std::size_t>(w) * h);
        std::memcpy(px.data(), xcb_get_image_data(img.get()), px.size() * 4);
        // Clears the top byte of each word, which is not part of the colour, so pixels compare as
        // 0RGB.
        for (auto& p : px) p &= 0x00FFFFFF;
        return px;
    }

    struct Geometry {
        int width = 0;
        int height = 0;
        bool viewable = false;
    };
    Geometry geometry(xcb_window_t window) {
        Geometry g;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geo(
            xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr), &std::free);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attr(
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr), &std::free);
        if (geo) {
            g.width = geo->width;
            g.height = geo->height;
        }
        // A failed reply leaves width and height at 0 and viewable false; viewable also needs
        // every ancestor to be mapped, not only this window.
        g.viewable = attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
        return g;
    }

    // Runs `step` (a timer tick) until `done` holds or ten seconds pass: the first frame at a resampled zoom alone can
    // take seconds on a loaded machine.
    static bool pump_until(const std::function<void()>& step, const std::function<bool()>& done) {
        // done() is checked before the deadline, so a step that succeeds on the last tick still
        // counts; ticks are 9 ms apart.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            step();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(9));
        }
    }

private:
    void fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
        // For motion, root as the reference window and detail 0 make x and y absolute root
        // coordinates; other event types pass XCB_NONE and their coordinates are unused.
        xcb_test_fake_input(conn_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? screen_->root : XCB_NONE,
                            static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
        // Syncing after each fake event means the server has generated it before the test looks at
        // the result.
        sync();
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::vector<xcb_window_t> windows_;
};

}  // namespace kelvo::test
