// Raw input events in logical faceplate pixels, as the window layer delivers them. Main thread; plain data.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ui/model/control_event.h"

namespace kelvo::raw {
struct DropPaths { std::vector<std::string> paths; Point at; };
struct DropItems { std::vector<std::uint32_t> items; Point at; };
struct ButtonDown { Modifiers mods; Point at; std::uint8_t button = 0; std::uint16_t sub = 0; };
struct ButtonUp { Modifiers mods; Point at; std::uint8_t button = 0; std::uint16_t sub = 0; };
struct Move { Modifiers mods; Point at; };
struct Left {};
struct Wheel { Modifiers mods; Point at; float dx = 0.0f; float dy = 0.0f; };  // lines; positive dy is up
struct KeyInput { Key key; Modifiers mods; bool pressed = true; };
struct FocusLost {};
struct Nothing {};
}  // namespace kelvo::raw

namespace kelvo {

// Tag order is part of the contract with the window layer.
using RawKind = std::variant<raw::DropPaths, raw::DropItems, raw::ButtonDown, raw::ButtonUp, raw::Move, raw::Left,
                             raw::Wheel, raw::KeyInput, raw::FocusLost, raw::Nothing>;

}  // namespace kelvo
