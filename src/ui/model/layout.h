// The static description of an editor face: controls, page groups and logical size. Read-only, main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/model/model.h"

namespace kelvo {

struct Skin;       // sprite sheet of a control; defined with the compositor
struct Faceplate;  // a page background; defined with the compositor

enum class ControlKind : std::uint16_t {
    Knob = 0, Fader = 1, Selector = 2, Toggle = 3, Button = 4, Dropdown = 5, Preset = 6,
    Action = 7, Scope = 8, Meter = 9, Canvas = 10, Radio = 11, Tab = 12,
};

// "knob", "fader", ... as used in binding error messages.
std::string_view control_kind_name(ControlKind kind) noexcept;

struct Control {
    float x = 0.0f;  // logical pixels
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    std::string_view name;
    const Skin* skin = nullptr;
    ControlKind kind = ControlKind::Knob;
    std::uint16_t position = 0;  // radio: the button's position; tab: the page it shows
    std::string_view group;      // radio group or page group name, empty otherwise
    ControlId id = 0;            // equal to the control's index
    bool has_page = false;
    std::uint16_t page_group = 0;
    std::uint16_t page = 0;
};

// "{kind}.{name}", or "radio.{group}.{position}" for radio buttons; names the control in construction errors.
std::string control_identifier(const Control& control);

struct PageGroup {
    std::string_view name;
    std::span<const Faceplate* const> pages;  // one background per page
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;  // the area the pages occupy
};

struct Layout {
    std::span<const Control> controls;  // in id order
    std::span<const PageGroup> groups;
    float width = 0.0f;  // logical pixels
    float height = 0.0f;
    const Faceplate* base = nullptr;  // background of the whole window; a plain fill when null or without images
};

}  // namespace kelvo
