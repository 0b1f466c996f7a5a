// The interface that connects one faceplate control to parameters, and what it tells the widget to draw. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "patch/param_spec.h"
#include "ui/model/control_event.h"
#include "ui/model/layout.h"
#include "ui/model/model.h"

namespace kelvo {

struct ControlDisplay {
    float value = 0.0f;   // normalized 0..1 unless stated
    float origin = 0.0f;  // where the value arc starts: 0.5 for bipolar parameters
    std::uint16_t steps = 0;  // 0 continuous, otherwise the number of positions
    bool hovered = false;     // hovered..active are filled in by the editor view
    bool pressed = false;
    bool focused = false;
    bool active = false;
    bool dimmed = false;
};

enum class CursorShape : std::uint8_t {
    Default = 0, Hand = 1, Grabbing = 2, ResizeVertical = 3, ResizeHorizontal = 4, Text = 5, NoPreference = 6,
};

class Binding {
public:
    virtual ~Binding() = default;
    // Parameter bindings change the model through `edit` (origin User); command bindings append requests.
    virtual void on_event(const ControlEvent& event, Edit& edit) = 0;
    virtual ControlDisplay display(const Model& model) const = 0;
    virtual std::vector<std::uint32_t> params() const = 0;
    virtual std::optional<std::string> describe(const Model&) const { return std::nullopt; }
    virtual CursorShape cursor() const { return CursorShape::NoPreference; }
    // Checks the control against the binding and caches what it needs; an error text stops editor construction.
    virtual std::optional<std::string> attach(const Control&, std::span<const ParamSpec>, const Layout&) {
        return std::nullopt;
    }
};

}  // namespace kelvo
