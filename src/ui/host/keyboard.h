// Key codes to key names and text through xkbcommon, from the X server's current keymap. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace kelvo {

// The platform key name of a keysym: a named key ("Enter", "ArrowUp", "Shift", ...), else the one character it
// types (`utf32`, 0 when none), else "Unidentified".
std::string key_name(std::uint32_t keysym, char32_t utf32);

class Keyboard {
public:
    struct Pressed {
        std::string name;
        std::string text;  // UTF-8 the key types with the event's modifiers; empty for named keys
    };

    // Empty when the server has no XKB extension; keys then produce nothing.
    static std::unique_ptr<Keyboard> open(xcb_connection_t* conn);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // `state` is the core event's modifier and group field.
    Pressed translate(std::uint8_t keycode, std::uint16_t state);
    // After the server announced a new keyboard mapping.
    void reload();

private:
    struct Impl;
    explicit Keyboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvo
