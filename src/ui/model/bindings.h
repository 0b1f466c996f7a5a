// The framework's bindings: knobs, faders, toggles, radio buttons, tabs, panel and preset buttons, and wrappers. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/model/binding.h"

namespace kelvo {

using ModelTest = std::function<bool(const Model&)>;
using ModelText = std::function<std::optional<std::string>(const Model&)>;

// Concatenates texts; avoids GCC 12's false -Wrestrict alarms on chains of string operator+.
template <class... T>
std::string str_cat(const T&... parts) {
    std::string s;
    (s.append(std::string_view(parts)), ...);
    return s;
}

// "is a {kind} but is bound with {binding}, {tail}"; the default tail names the kind the binding drives.
std::string kind_mismatch(const Control& control, std::string_view binding, std::string_view tail);
std::string kind_mismatch_drives(const Control& control, std::string_view binding, std::string_view drives);

// A vertical drag whose fine modifier may change mid-drag: the value carries on from where it is instead of
// jumping to where the new factor would have put it from the press.
class DragTravel {
public:
    void start(float position) noexcept;
    // The position for a drag offset `dy` (pixels, down positive) over `pixels` of full travel.
    float at(float current, float dy, float pixels, bool fine) noexcept;

private:
    float start_ = 0.0f;
    float origin_dy_ = 0.0f;
    float last_dy_ = 0.0f;
    bool fine_ = false;
};

// Constants shared by knobs and faders.
struct DragTuning {
    static constexpr float PIXELS_PER_TRAVEL = 200.0f;
    static constexpr float FINE = 0.1f;   // with shift held
    static constexpr float WHEEL = 0.01f; // of the travel per line
};

// Vertical drag, wheel, double-click or command-click reset.
class ParamKnob : public Binding {
public:
    explicit ParamKnob(std::uint32_t param) : param_(param) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param_}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;
    std::uint32_t param() const noexcept { return param_; }

private:
    std::uint32_t param_;
    bool dragging_ = false;
    DragTravel travel_;
    std::uint16_t steps_ = 0;
};

// Where a fader's cap sits; logical pixels.
struct FaderGeometry {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    float cap = 0.0f;  // min(0.6 * width, 0.25 * height)

    static FaderGeometry of(const Control& control) noexcept;
    float travel() const noexcept;                 // max(height - cap, 1)
    float cap_top(float position) const noexcept;  // position 0..1
    float position_at(float py) const noexcept;    // clamped to 0..1
    bool on_cap(Point p, float position) const noexcept;
};

// Cap drag, click-to-jump on the track, wheel, double-click or command-click reset.
class ParamFader : public Binding {
public:
    explicit ParamFader(std::uint32_t param) : param_(param) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param_}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;
    const FaderGeometry& geometry() const noexcept { return geometry_; }

protected:
    // Hooks for faders that map the position differently; the default is the parameter's normalized value.
    virtual float position(const Model& model) const;
    virtual void set_position(Edit& edit, float x);
    virtual void wheel(Edit& edit, float dy, bool fine);
    void reset(Edit& edit, bool double_click);

    std::uint32_t param_;
    FaderGeometry geometry_;
    std::uint16_t steps_ = 0;
    bool dragging_ = false;
    DragTravel travel_;
    std::optional<float> jump_;
    // The undo entry of the last click-to-jump, so a double-click's reset folds into it.
    std::optional<Change> last_jump_;
};

// Click flips a toggle parameter.
class ParamToggle : public Binding {
public:
    explicit ParamToggle(std::uint32_t param) : param_(param) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param_}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;

private:
    std::uint32_t param_;
};

// One button of a radio group; click selects the button's position.
class ParamRadio : public Binding {
public:
    explicit ParamRadio(std::uint32_t param) : param_(param) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param_}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;

private:
    std::uint32_t param_;
    std::uint16_t position_ = 0;
};

// Press shows the tab's page; lit while the optional parameter is on.
class TabButton : public Binding {
public:
    TabButton(std::optional<std::uint32_t> param, std::string group) : param_(param), group_(std::move(group)) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override;
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;

private:
    std::optional<std::uint32_t> param_;
    std::string group_;
    ControlId control_ = 0;
};

// Click asks for the panel registered for the control.
class PanelButton : public Binding {
public:
    PanelButton(std::vector<std::uint32_t> params, ModelTest lit) : params_(std::move(params)), lit_(std::move(lit)) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return params_; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;

private:
    std::vector<std::uint32_t> params_;
    ModelTest lit_;
    ControlId control_ = 0;
};

// The preset display: arrow zones at both ends step presets, the middle opens the browser.
class PresetButton : public Binding {
public:
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;

private:
    enum class Zone : std::uint8_t { Previous, Middle, Next };
    float left_ = 0.0f;
    float width_ = 0.0f;
    Zone zone_ = Zone::Middle;
    ControlId control_ = 0;
};

enum class PresetCommandKind : std::uint8_t { Save = 0, SaveAs = 1, Init = 2, Random = 3, Previous = 4, Next = 5, Browse = 6 };

// Click queues a preset command.
class PresetCommand : public Binding {
public:
    explicit PresetCommand(PresetCommandKind command) : command_(command) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    std::optional<std::string> describe(const Model&) const override;
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;

private:
    PresetCommandKind command_;
    ControlId control_ = 0;
};

// Display-only controls (scopes, meters, canvases).
class Unbound : public Binding {
public:
    void on_event(const ControlEvent&, Edit&) override {}
    ControlDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return {}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;
};

// Forwards everything to an inner binding; the base of the wrappers.
class Wrapped : public Binding {
public:
    explicit Wrapped(std::unique_ptr<Binding> inner) : inner_(std::move(inner)) {}
    void on_event(const ControlEvent& event, Edit& edit) override { inner_->on_event(event, edit); }
    ControlDisplay display(const Model& model) const override { return inner_->display(model); }
    std::vector<std::uint32_t> params() const override { return inner_->params(); }
    std::optional<std::string> describe(const Model& model) const override { return inner_->describe(model); }
    CursorShape cursor() const override { return inner_->cursor(); }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override {
        return inner_->attach(control, specs, layout);
    }
    Binding& inner() noexcept { return *inner_; }

protected:
    std::unique_ptr<Binding> inner_;
};

// The inner binding, drawn dimmed while the predicate holds; it still takes events.
class Dimmed : public Wrapped {
public:
    Dimmed(std::unique_ptr<Binding> inner, std::vector<std::uint32_t> extra, ModelTest predicate);
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return params_; }

private:
    std::vector<std::uint32_t> params_;  // the inner list, then each extra one not already in it
    ModelTest predicate_;
};

// The inner binding with a tooltip.
class Described : public Wrapped {
public:
    Described(std::unique_ptr<Binding> inner, ModelText text) : Wrapped(std::move(inner)), text_(std::move(text)) {}
    std::optional<std::string> describe(const Model& model) const override { return text_(model); }

private:
    ModelText text_;
};

// Both behaviours supplied as function objects.
class FnBinding : public Binding {
public:
    using OnEvent = std::function<void(const ControlEvent&, Edit&)>;
    using Display = std::function<ControlDisplay(const Model&)>;
    FnBinding(std::vector<std::uint32_t> params, OnEvent on_event, Display display)
        : params_(std::move(params)), on_event_(std::move(on_event)), display_(std::move(display)) {}
    void on_event(const ControlEvent& event, Edit& edit) override { on_event_(event, edit); }
    ControlDisplay display(const Model& model) const override { return display_(model); }
    std::vector<std::uint32_t> params() const override { return params_; }

private:
    std::vector<std::uint32_t> params_;
    OnEvent on_event_;
    Display display_;
};

struct BindingExt {
    static std::unique_ptr<Binding> dimmed_when(std::unique_ptr<Binding> binding, std::vector<std::uint32_t> extra,
                                                ModelTest predicate) {
        return std::make_unique<Dimmed>(std::move(binding), std::move(extra), std::move(predicate));
    }
};

// Helpers for bindings: a click that resets, and the shared wheel rule of knobs and faders.
bool is_reset_click(const ev::Click& click) noexcept;
void wheel_param(Edit& edit, std::uint32_t param, std::uint16_t steps, float dy, bool shift);

}  // namespace kelvo
