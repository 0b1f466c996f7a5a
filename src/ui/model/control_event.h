// Per-control input events, as the gesture recognizer produces them. Main thread; plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/model/model.h"

namespace kelvo {

struct Modifiers {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool command = false;  // set together with ctrl on this platform
};

struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// A character key or one of the named keys.
struct Key {
    enum class Named : std::uint8_t {
        Char, Enter, Escape, Backspace, Delete, Tab, ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
        Home, End, PageUp, PageDown, Other,
    };
    Named named = Named::Other;
    char32_t ch = 0;  // Char only

    // A platform key name: one character, a named key, nothing for modifier keys, else Other.
    static std::optional<Key> from_name(std::string_view name);
    static Key character(char32_t c) noexcept { return {Named::Char, c}; }
    friend bool operator==(const Key&, const Key&) = default;
};

namespace ev {
struct DropPaths { std::vector<std::string> paths; Point at; };
struct DropItems { std::vector<std::uint32_t> items; Point at; };
struct Press { Modifiers mods; Point at; std::uint8_t button = 0; };
struct Release { Modifiers mods; Point at; std::uint8_t button = 0; };
struct Click { Modifiers mods; std::uint8_t count = 1; };
struct DragStart { Modifiers mods; Point press; };
struct Drag { Modifiers mods; float dx = 0.0f; float dy = 0.0f; Point at; };
struct DragEnd { std::optional<ControlId> target; };
struct Wheel { Modifiers mods; Point at; float dx = 0.0f; float dy = 0.0f; };  // lines; positive dy is up
struct HoverEnter {};
struct HoverMove { Point at; };
struct HoverLeave {};
struct Hold {};
struct KeyEvent { Key key; Modifiers mods; bool pressed = true; };
}  // namespace ev

using ControlEvent = std::variant<ev::DropPaths, ev::DropItems, ev::Press, ev::Release, ev::Click, ev::DragStart,
                                  ev::Drag, ev::DragEnd, ev::Wheel, ev::HoverEnter, ev::HoverMove, ev::HoverLeave,
                                  ev::Hold, ev::KeyEvent>;

}  // namespace kelvo
