// Turns raw input into per-control events: hit testing, clicks and drags, hover and hold, key focus. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ui/core/raw_event.h"
#include "ui/model/control_event.h"
#include "ui/model/layout.h"

namespace kelvo {

using ControlEvents = std::vector<std::pair<ControlId, ControlEvent>>;

// Topmost shown control under a point; scopes and meters are never hit. `pages` holds each group's shown page.
std::optional<ControlId> hit_test(const Layout& layout, std::span<const std::uint16_t> pages, Point at) noexcept;
// Whether a control is on a shown page (controls without a page always are).
bool control_shown(const Control& control, std::span<const std::uint16_t> pages) noexcept;

class GestureRecognizer {
public:
    static constexpr double DOUBLE_CLICK_MS = 400.0;
    static constexpr double HOLD_MS = 500.0;
    static constexpr float DRAG_THRESHOLD = 3.0f;  // logical pixels; a move must exceed it

    // `now` is the clock in milliseconds.
    void handle(const Layout& layout, const RawKind& event, double now, ControlEvents& out);
    // May emit Hold once the pointer has rested on a control.
    void tick(double now, ControlEvents& out);
    // Abandons the gesture (a drag ends without a target) and the pending hold.
    void cancel(ControlEvents& out);
    // Hover and focus on controls that are no longer shown are dropped without events.
    void set_shown_pages(const Layout& layout, std::span<const std::uint16_t> pages);

    std::optional<ControlId> hovered() const noexcept { return hover_; }
    std::optional<ControlId> focused() const noexcept { return focus_; }
    // The control held down by any button.
    std::optional<ControlId> pressed() const noexcept;
    bool dragging() const noexcept { return std::holds_alternative<Dragging>(press_); }

private:
    struct Idle {};
    struct OtherPressed {
        std::uint8_t button = 0;
        std::uint16_t sub = 0;
        std::optional<ControlId> control;
    };
    struct PrimaryPressed {
        ControlId control = 0;
        Point at;
        double time = 0.0;
    };
    struct Dragging {
        ControlId control = 0;
        Point at;
    };

    void set_hover(std::optional<ControlId> control, double now, ControlEvents& out);
    void button_down(const Layout& layout, const raw::ButtonDown& e, double now, ControlEvents& out);
    void button_up(const Layout& layout, const raw::ButtonUp& e, double now, ControlEvents& out);
    void move(const Layout& layout, const raw::Move& e, double now, ControlEvents& out);
    std::optional<ControlId> hit(const Layout& layout, Point at) const noexcept { return hit_test(layout, pages_, at); }

    std::variant<Idle, OtherPressed, PrimaryPressed, Dragging> press_;
    std::optional<ControlId> hover_;
    double hover_time_ = 0.0;
    bool hold_armed_ = false;
    std::optional<ControlId> focus_;
    std::optional<ControlId> click_control_;
    double click_time_ = 0.0;
    std::uint8_t click_count_ = 0;
    std::vector<std::uint16_t> pages_;
    Point last_;
};

}  // namespace kelvo
