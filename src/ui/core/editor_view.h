// The per-window editor: raw input to bindings, requests, panels, tooltips and repaint bookkeeping. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/core/editor_state.h"
#include "ui/core/gesture_recognizer.h"
#include "ui/core/panel.h"

namespace kelvo {

// Where the view reports what must be repainted; the compositor implements it.
class DamageSink {
public:
    virtual ~DamageSink() = default;
    virtual void damage_control(ControlId control) = 0;
    virtual void damage_all() = 0;
    virtual void damage_rect(Rect) {}
    virtual void show_page(std::uint16_t /*group*/, std::uint16_t /*page*/) {}
};

// The tooltip text a control would show: its binding's text; else the preset name for the preset display; else,
// when generic tooltips are on, "{parameter name}  {formatted value}" of its first parameter.
std::optional<std::string> describe(const EditorState& state, ControlId control);

struct Tooltip {
    ControlId control = 0;
    std::string text;
};

class EditorView {
public:
    // `sink` must outlive the view.
    EditorView(std::shared_ptr<EditorState> state, DamageSink& sink);
    ~EditorView();
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    // `now` is the clock in milliseconds.
    void handle(const RawKind& event, double now);
    void tick(double now);
    void sync();

    // Cancels any gesture in progress, then stacks the panel.
    void open_panel(std::shared_ptr<Panel> panel);
    void push_panel(std::shared_ptr<Panel> panel) { open_panel(std::move(panel)); }
    void cancel();
    bool takes_text() const;
    CursorShape cursor() const;

    // The binding's display with the view's hover, press, focus and active flags.
    ControlDisplay display_of(ControlId control) const;

    const std::optional<Tooltip>& tooltip() const noexcept { return tooltip_; }
    std::span<const std::shared_ptr<Panel>> panels() const noexcept { return panels_; }
    std::optional<ControlId> dragged() const noexcept { return dragged_; }
    std::optional<ControlId> hovered() const noexcept { return last_hover_; }
    std::optional<ControlId> pressed() const noexcept { return last_press_; }
    std::optional<ControlId> focused() const noexcept { return last_focus_; }
    EditorState& state() noexcept { return *state_; }

private:
    void dispatch();
    void perform(const Request& request);
    void apply(const Reply& reply);
    void close_top();
    void repaint_flag_change(std::optional<ControlId>& last, std::optional<ControlId> now);

    std::shared_ptr<EditorState> state_;
    DamageSink& sink_;
    GestureRecognizer recognizer_;
    ControlEvents pending_;
    std::vector<std::shared_ptr<Panel>> panels_;  // bottom first
    std::optional<Tooltip> tooltip_;              // shown
    std::optional<Tooltip> pending_tooltip_;
    std::optional<ControlId> dragged_;
    std::optional<ControlId> last_hover_, last_press_, last_focus_;
    std::uint64_t status_serial_ = 0;
    Point pointer_;
};

}  // namespace kelvo
