// Gesture recognition. Main thread.
#include "ui/core/gesture_recognizer.h"

#include <cmath>

namespace kelvo {

// A control without a page is always shown. A page group beyond the span counts as showing page 0.
bool control_shown(const Control& control, std::span<const std::uint16_t> pages) noexcept {
    if (!control.has_page) return true;
    const std::uint16_t shown = control.page_group < pages.size() ? pages[control.page_group] : 0;
    return shown == control.page;
}

// Scans from the last control, so the last control in layout order that contains the point wins.
// Scopes, meters and controls on hidden pages never get pointer hits. Edges are half-open, so a
// point on the right or bottom edge misses.
std::optional<ControlId> hit_test(const Layout& layout, std::span<const std::uint16_t> pages, Point at) noexcept {
    for (std::size_t i = layout.controls.size(); i-- > 0;) {
        const Control& c = layout.controls[i];
        if (c.kind == ControlKind::Scope || c.kind == ControlKind::Meter) continue;
        if (!control_shown(c, pages)) continue;
        if (at.x >= c.x && at.x < c.x + c.width && at.y >= c.y && at.y < c.y + c.height) return c.id;
    }
    return std::nullopt;
}

std::optional<ControlId> GestureRecognizer::pressed() const noexcept {
    if (const auto* o = std::get_if<OtherPressed>(&press_)) return o->control;
    if (const auto* p = std::get_if<PrimaryPressed>(&press_)) return p->control;
    if (const auto* d = std::get_if<Dragging>(&press_)) return d->control;
    return std::nullopt;
}

// Setting the same control again does nothing. A change emits HoverLeave for the old control, then
// HoverEnter for the new one, and restarts and arms the hold timer.
void GestureRecognizer::set_hover(std::optional<ControlId> control, double now, ControlEvents& out) {
    if (control == hover_) return;
    if (hover_) out.emplace_back(*hover_, ev::HoverLeave{});
    hover_ = control;
    if (hover_) out.emplace_back(*hover_, ev::HoverEnter{});
    hover_time_ = now;
    hold_armed_ = true;
}

void GestureRecognizer::handle(const Layout& layout, const RawKind& event, double now, ControlEvents& out) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, raw::ButtonDown>) {
                button_down(layout, e, now, out);
            } else if constexpr (std::is_same_v<E, raw::ButtonUp>) {
                button_up(layout, e, now, out);
            } else if constexpr (std::is_same_v<E, raw::Move>) {
                move(layout, e, now, out);
            } else if constexpr (std::is_same_v<E, raw::Left>) {
                // Leaving the window clears hover only when no button is held, so a press or drag
                // keeps its control.
                if (std::holds_alternative<Idle>(press_) && hover_) {
                    out.emplace_back(*hover_, ev::HoverLeave{});
                    hover_.reset();
                }
            } else if constexpr (std::is_same_v<E, raw::Wheel>) {
                if (auto c = hit(layout, e.at)) out.emplace_back(*c, ev::Wheel{e.mods, e.at, e.dx, e.dy});
            } else if constexpr (std::is_same_v<E, raw::KeyInput>) {
                // Keys go only to the focused control, and are dropped when nothing has focus.
                if (focus_) out.emplace_back(*focus_, ev::KeyEvent{e.key, e.mods, e.pressed});
            } else if constexpr (std::is_same_v<E, raw::DropPaths>) {
                if (auto c = hit(layout, e.at)) out.emplace_back(*c, ev::DropPaths{e.paths, e.at});
            } else if constexpr (std::is_same_v<E, raw::DropItems>) {
                if (auto c = hit(layout, e.at)) out.emplace_back(*c, ev::DropItems{e.items, e.at});
            } else if constexpr (std::is_same_v<E, raw::FocusLost>) {
                focus_.reset();
                cancel(out);
            }
        },
        event);
}

void GestureRecognizer::button_down(const Layout& layout, const raw::ButtonDown& e, double now, ControlEvents& out) {
    // A second button pressed while any press is active is ignored.
    if (!std::holds_alternative<Idle>(press_)) return;
    const auto c = hit(layout, e.at);
    if (!c) {
        // The matching button up must find a press to end, but one that belongs to no control.
        focus_.reset();
        press_ = OtherPressed{e.button, e.sub, std::nullopt};
        return;
    }
    focus_ = c;
    out.emplace_back(*c, ev::Press{e.mods, e.at, e.button});
    // Only button 0 can become a click or a drag; other buttons give only a press and a release.
    if (e.button == 0) press_ = PrimaryPressed{*c, e.at, now};
    else press_ = OtherPressed{e.button, e.sub, c};
}

void GestureRecognizer::button_up(const Layout& layout, const raw::ButtonUp& e, double now, ControlEvents& out) {
    if (const auto* o = std::get_if<OtherPressed>(&press_)) {
        // Releasing a button or sub other than the pressed one leaves the press in place.
        if (e.button != o->button || e.sub != o->sub) return;
        if (o->control) out.emplace_back(*o->control, ev::Release{e.mods, e.at, e.button});
    } else if (const auto* p = std::get_if<PrimaryPressed>(&press_)) {
        if (e.button != 0) return;
        // The click count grows when the same control is clicked again within DOUBLE_CLICK_MS, and
        // saturates at 255. Otherwise it restarts at 1.
        const bool repeat = click_control_ == p->control && now - click_time_ <= DOUBLE_CLICK_MS;
        click_count_ = repeat ? static_cast<std::uint8_t>(click_count_ == 255 ? 255 : click_count_ + 1) : 1;
        click_control_ = p->control;
        click_time_ = now;
        out.emplace_back(p->control, ev::Release{e.mods, e.at, e.button});
        out.emplace_back(p->control, ev::Click{e.mods, click_count_});
    } else if (const auto* d = std::get_if<Dragging>(&press_)) {
        if (e.button != 0) return;
        out.emplace_back(d->control, ev::Release{e.mods, e.at, e.button});
        // DragEnd names the control under the release point, or none. A drag breaks the click
        // chain, so the next click counts 1.
        out.emplace_back(d->control, ev::DragEnd{hit(layout, e.at)});
        click_control_.reset();
        click_count_ = 0;
    } else {
        return;
    }
    press_ = Idle{};
    last_ = e.at;
    // Hover was not followed during the press, so it is recomputed at the release point.
    set_hover(hit(layout, e.at), now, out);
}

void GestureRecognizer::move(const Layout& layout, const raw::Move& e, double now, ControlEvents& out) {
    last_ = e.at;
    if (std::holds_alternative<Idle>(press_)) {
        set_hover(hit(layout, e.at), now, out);
        if (hover_) {
            out.emplace_back(*hover_, ev::HoverMove{e.at});
            hover_time_ = now;
            hold_armed_ = true;
        }
    } else if (const auto* p = std::get_if<PrimaryPressed>(&press_)) {
        const float dx = e.at.x - p->at.x;
        const float dy = e.at.y - p->at.y;
        // The threshold is a Euclidean distance from the press point; for example, moving from
        // (10,10) to (13,14) covers 5. The first Drag is sent together with DragStart.
        if (std::hypot(dx, dy) > DRAG_THRESHOLD) {
            const Dragging d{p->control, p->at};
            out.emplace_back(d.control, ev::DragStart{e.mods, d.at});
            out.emplace_back(d.control, ev::Drag{e.mods, dx, dy, e.at});
            press_ = d;
        }
    } else if (const auto* d = std::get_if<Dragging>(&press_)) {
        // Drag offsets are always measured from the press point, not from the previous move.
        out.emplace_back(d->control, ev::Drag{e.mods, e.at.x - d->at.x, e.at.y - d->at.y, e.at});
    }
}

void GestureRecognizer::tick(double now, ControlEvents& out) {
    // One Hold per arming. It needs an armed timer, a hovered control, no press, and HOLD_MS
    // elapsed since the last hover change or move.
    if (!hold_armed_ || !hover_ || !std::holds_alternative<Idle>(press_)) return;
    if (now - hover_time_ < HOLD_MS) return;
    out.emplace_back(*hover_, ev::Hold{});
    hold_armed_ = false;
}

void GestureRecognizer::cancel(ControlEvents& out) {
    // A cancelled drag ends with no target. A press that never became a drag ends without any
    // event.
    if (const auto* d = std::get_if<Dragging>(&press_)) out.emplace_back(d->control, ev::DragEnd{std::nullopt});
    press_ = Idle{};
    // A panel now takes the pointer's moves: a hold timed from the last faceplate move would put that control's
    // tooltip over the panel. The next move over the faceplate arms it again.
    hold_armed_ = false;
}

void GestureRecognizer::set_shown_pages(const Layout& layout, std::span<const std::uint16_t> pages) {
    // Copied first, so control_shown checks against the new pages. Hover and focus on controls
    // that are now hidden or out of range are dropped without a HoverLeave.
    pages_.assign(pages.begin(), pages.end());
    const auto hidden = [&](std::optional<ControlId> c) {
        return c && (*c >= layout.controls.size() || !control_shown(layout.controls[*c], pages_));
    };
    if (hidden(hover_)) hover_.reset();
    if (hidden(focus_)) focus_.reset();
}

}  // namespace kelvo
