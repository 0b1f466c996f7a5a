// Controller construction checks and host messages. Main thread.
#include "ui/model/controller.h"

#include <cmath>

#include "base/check.h"

namespace kelvo {

std::string_view control_kind_name(ControlKind kind) noexcept {
    switch (kind) {
        case ControlKind::Knob: return "knob";
        case ControlKind::Fader: return "fader";
        case ControlKind::Selector: return "selector";
        case ControlKind::Toggle: return "toggle";
        case ControlKind::Button: return "button";
        case ControlKind::Dropdown: return "dropdown";
        case ControlKind::Preset: return "preset";
        case ControlKind::Action: return "action";
        case ControlKind::Scope: return "scope";
        case ControlKind::Meter: return "meter";
        case ControlKind::Canvas: return "canvas";
        case ControlKind::Radio: return "radio";
        case ControlKind::Tab: return "tab";
    }
    return "control";
}

// Radio buttons are named by group and position, not by name: group "osc" position 2 gives
// "radio.osc.2", while a knob named "cutoff" gives "knob.cutoff".
std::string control_identifier(const Control& control) {
    if (control.kind == ControlKind::Radio) {
        return "radio." + std::string(control.group) + "." + std::to_string(control.position);
    }
    return std::string(control_kind_name(control.kind)) + "." + std::string(control.name);
}

std::variant<Controller, std::string> Controller::build(const Layout& layout, std::span<const ParamSpec> specs,
                                                       std::vector<std::unique_ptr<Binding>> bindings) {
    // Bindings pair with controls by index, so the counts must match before anything else is
    // checked.
    if (bindings.size() != layout.controls.size()) return std::string("one binding per control is required");
    Controller c;
    // One list per parameter, so controls_of can index any valid parameter even if no control
    // binds it.
    c.reverse_.resize(specs.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        const Control& control = layout.controls[i];
        Binding& b = *bindings[i];
        const auto fail = [&](const std::string& detail) {
            return "control \"" + control_identifier(control) + "\" " + detail;
        };
        const std::vector<std::uint32_t> params = b.params();
        // Indices are checked before attach runs, so attach only ever sees parameters inside the
        // table.
        for (std::uint32_t p : params) {
            if (p >= specs.size()) {
                return fail("is bound to param " + std::to_string(p) + " but the param table has only " +
                            std::to_string(specs.size()) + " entries");
            }
        }
        if (auto err = b.attach(control, specs, layout)) return fail(*err);
        // A control that lists a parameter twice appears twice in that parameter's list.
        for (std::uint32_t p : params) c.reverse_[p].push_back(static_cast<ControlId>(i));
    }
    // The bindings move in only on success; on any error they are destroyed with the argument.
    c.bindings_ = std::move(bindings);
    return c;
}

void Controller::handle_host(Model& model, const HostMessage& message) {
    Edit edit = model.edit(EditOrigin::Host);
    if (const auto* one = std::get_if<HostValue>(&message)) {
        // An out-of-range index is dropped silently. Host edits open no gesture, so they never
        // reach the undo history.
        if (one->index < model.size()) edit.set(one->index, one->value);
        return;
    }
    // Not a HostValue, so it must be the only other alternative.
    const auto& state = std::get<HostState>(message);
    std::vector<float> next(model.size());
    // A full state starts from defaults, so parameters the list leaves out are reset. Non-finite
    // or out-of-range entries are skipped, and for a repeated index the last entry wins.
    for (std::size_t i = 0; i < next.size(); ++i) next[i] = model.specs()[i].default_value;
    for (const auto& [index, value] : state.values) {
        if (index < next.size() && std::isfinite(value)) next[index] = value;
    }
    for (std::size_t i = 0; i < next.size(); ++i) edit.set(static_cast<std::uint32_t>(i), next[i]);
    // The history described values from before the load. Open gestures are rebased so that ending
    // them compares against the loaded values.
    model.undo_stack().clear();
    model.refresh_open_gestures();
}

void Controller::handle_control(Edit& edit, ControlId control, const ControlEvent& event) {
    binding(control).on_event(event, edit);
}

Binding& Controller::binding(ControlId control) {
    KELVO_CHECK(control < bindings_.size(), "control id out of range");
    return *bindings_[control];
}

const Binding& Controller::binding(ControlId control) const {
    KELVO_CHECK(control < bindings_.size(), "control id out of range");
    return *bindings_[control];
}

std::span<const ControlId> Controller::controls_of(std::uint32_t param) const {
    // An unknown parameter yields an empty span rather than failing.
    if (param >= reverse_.size()) return {};
    return reverse_[param];
}

}  // namespace kelvo
