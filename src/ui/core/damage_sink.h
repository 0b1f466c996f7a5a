// Where the editor view reports what must be repainted and what is stacked above the faceplate; the compositor
// implements it. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/model/model.h"
#include "ui/text/rect.h"

namespace kelvo {

class Overlay;

class DamageSink {
public:
    virtual ~DamageSink() = default;
    virtual void damage_control(ControlId control) = 0;
    virtual void damage_all() = 0;
    virtual void damage_rect(Rect) {}  // logical
    // The part (logical) of a control whose drawing moved; ignored while the control's page is not shown.
    virtual void damage_part(ControlId control, Rect /*part*/) { damage_control(control); }
    virtual void show_page(std::uint16_t /*group*/, std::uint16_t /*page*/) {}
    // Overlays (open panels) bottom first, and the one top overlay (the tooltip); each change damages the
    // rectangles concerned.
    virtual void push_overlay(std::shared_ptr<Overlay>) {}
    virtual void pop_overlay() {}
    virtual void set_top(std::shared_ptr<Overlay>) {}
};

}  // namespace kelvo
