// The per-window editor: raw input to bindings, requests, panels, tooltips and repaint bookkeeping. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/core/compositor.h"
#include "ui/core/damage_sink.h"
#include "ui/core/editor_state.h"
#include "ui/core/frame.h"
#include "ui/core/gesture_recognizer.h"
#include "ui/core/panel.h"

namespace kelvo {

// The tooltip text a control would show: its binding's text; else the preset name for the preset display; else,
// when generic tooltips are on, "{parameter name}  {formatted value}" of its first parameter.
std::optional<std::string> describe(const EditorState& state, ControlId control);

enum class UndoKey : std::uint8_t { Undo = 0, Redo = 1 };
// Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo. The byte values are those of the window's undo queue.
std::optional<UndoKey> undo_key(const raw::KeyInput& key) noexcept;

struct Tooltip {
    ControlId control = 0;
    std::string text;
};

// How a window presents the editor: build the view with its own compositor at the window's effective scale
// (zoom times system scale), keep a `Frame` of `frame_size()`, feed raw input with `handle` and the clock with
// `tick`, and on every frame call `render(frame)`. It returns the physical rectangles it repainted: convert and
// present only those (or everything when the window's buffer is new). After `set_scale`, make a new frame of the new
// `frame_size()`; the next render repaints it in full. `cursor()` is the shape to show after each input event.
class EditorView {
public:
    // Draws through its own compositor.
    explicit EditorView(std::shared_ptr<EditorState> state, float scale = 1.0f);
    // Reports damage to `sink`, which must outlive the view, and draws nothing itself (`render` is not available).
    EditorView(std::shared_ptr<EditorState> state, DamageSink& sink);
    ~EditorView();
    EditorView(const EditorView&) = delete;
    EditorView& operator=(const EditorView&) = delete;

    // `now` is the clock in milliseconds.
    void handle(const RawKind& event, double now);
    // A frame. While not `shown` (the host hid the window) it keeps only what must stay current, repaints nothing and
    // leaves the view's own bookkeeping to the first frame shown again.
    void tick(double now, bool shown = true);
    void sync();

    // Cancels any gesture in progress, then stacks the panel.
    void open_panel(std::shared_ptr<Panel> panel);
    void push_panel(std::shared_ptr<Panel> panel) { open_panel(std::move(panel)); }
    void cancel();
    // Undo and redo as the keyboard or the window's queue asks; open panels refresh. True when anything changed.
    bool undo();
    bool redo();
    bool takes_text() const;
    // The open panel's choice inside its rectangle; else the pressed, or else hovered, control's binding, falling
    // back to the control kind.
    CursorShape cursor() const;

    // Synchronises, then repaints what is damaged into `target` (of `frame_size()`); the repainted rectangles.
    std::vector<IRect> render(Frame& target);
    void set_scale(float scale);
    float scale() const;
    Size frame_size() const;
    void set_badge(std::optional<std::string> text);
    Compositor& compositor();

    // The binding's display with the view's hover, press, focus and active flags.
    ControlDisplay display_of(ControlId control) const;

    const std::optional<Tooltip>& tooltip() const noexcept { return tooltip_; }
    std::span<const std::shared_ptr<Panel>> panels() const noexcept { return panels_; }
    std::optional<ControlId> dragged() const noexcept { return dragged_; }
    std::optional<ControlId> hovered() const noexcept { return last_hover_; }
    std::optional<ControlId> pressed() const noexcept { return last_press_; }
    std::optional<ControlId> focused() const noexcept { return last_focus_; }
    EditorState& state() noexcept { return *state_; }
    // The widget drawing a control; none in a view that draws nothing itself.
    const Widget* widget(ControlId control) const noexcept {
        return control < widgets_.size() ? widgets_[control].get() : nullptr;
    }

private:
    void dispatch();
    void perform(const Request& request);
    void apply(const Reply& reply);
    void close_top();
    void repaint_flag_change(std::optional<ControlId>& last, std::optional<ControlId> now);

    void build_widgets();
    void show_tooltip();

    std::shared_ptr<EditorState> state_;
    std::unique_ptr<Compositor> own_;
    DamageSink& sink_;
    std::vector<std::unique_ptr<Widget>> widgets_;
    std::vector<EditorWidget*> editor_widgets_;  // (control, widget) of registered widgets
    std::vector<ControlId> editor_widget_controls_;
    std::vector<ControlDisplay> displays_;
    theme::Colours colours_{};
    std::optional<Tooltip> drawn_tooltip_;
    GestureRecognizer recognizer_;
    ControlEvents pending_;
    std::vector<LiveDamage> live_damage_;  // reused every frame
    bool resync_ = false;                  // frames passed unshown
    std::vector<std::shared_ptr<Panel>> panels_;  // bottom first
    std::optional<Tooltip> tooltip_;              // shown
    std::optional<Tooltip> pending_tooltip_;
    std::optional<ControlId> dragged_;
    std::optional<ControlId> last_hover_, last_press_, last_focus_;
    std::uint64_t status_serial_ = 0;
    Point pointer_;
};

}  // namespace kelvo
