// The framework's bindings. Main thread.
#include "ui/model/bindings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/model/skin.h"

namespace kelvo {
namespace {

// Wraps names in double quotes for error messages.
std::string quoted(std::string_view s) { return str_cat("\"", s, "\""); }

// The continuous-param rule shared by knobs and faders; a stepped param's label count becomes the step count.
std::optional<std::string> continuous_or_stepped(std::string_view binding, const ParamSpec& spec,
                                                 std::uint16_t& steps) {
    // Toggles are refused. A stepped param gets one step per label, capped at 65535. Every other
    // kind is continuous and gets 0 steps.
    if (spec.kind == ParamKind::Toggle) {
        return str_cat("uses ", binding, " on param ", quoted(spec.name_text()), ", which is discrete (a toggle). ",
                       binding, " needs a continuous param; use a selector, toggle or radio control for discrete ones");
    }
    steps = spec.kind == ParamKind::Stepped
                ? static_cast<std::uint16_t>(std::min<std::size_t>(spec.labels.size(), 65535))
                : 0;
    return std::nullopt;
}

}  // namespace

// Builds the shared wording for a control whose kind does not match its binding; tail finishes the
// sentence.
std::string kind_mismatch(const Control& control, std::string_view binding, std::string_view tail) {
    return str_cat("is a ", control_kind_name(control.kind), " but is bound with ", binding, ", ", tail);
}

std::string kind_mismatch_drives(const Control& control, std::string_view binding, std::string_view drives) {
    return kind_mismatch(control, binding,
                         str_cat("which drives ", drives, "s. Use the ", control_kind_name(control.kind), "'s own binding"));
}

// Begins a drag at a normalized value, clearing the offsets and starting in normal precision.
void DragTravel::start(float position) noexcept {
    start_ = position;
    origin_dy_ = 0.0f;
    last_dy_ = 0.0f;
    fine_ = false;
}

// dy is treated as the total offset since the drag began. The result is start_ − (dy − origin_dy_)
// / pixels × factor, clamped to 0..1. For example, start 0.5, pixels 200 and dy −50 give 0.75;
// dragging upward raises the value.
float DragTravel::at(float current, float dy, float pixels, bool fine) noexcept {
    if (fine != fine_) {
        // Rebase on the value reached so far; only movement after the change uses the new factor.
        start_ = current;
        origin_dy_ = last_dy_;
        fine_ = fine;
    }
    last_dy_ = dy;
    const float f = fine ? DragTuning::FINE : 1.0f;
    return std::clamp(start_ - (dy - origin_dy_) / pixels * f, 0.0f, 1.0f);
}

// A double-click, or a click with the command modifier, resets the param.
bool is_reset_click(const ev::Click& click) noexcept { return click.count > 1 || click.mods.command; }

// Continuous params (steps < 2) move by dy × WHEEL in normalized units, times FINE while shift is
// held. Stepped params move exactly one position per event, by the sign of dy. Zero dy makes no
// edit at all.
void wheel_param(Edit& edit, std::uint32_t param, std::uint16_t steps, float dy, bool shift) {
    if (dy == 0.0f) return;
    const Model& m = edit.model();
    edit.begin(param);
    if (steps < 2) {
        const float f = shift ? DragTuning::FINE : 1.0f;
        edit.set_normalized(param, m.get_normalized(param) + f * dy * DragTuning::WHEEL);
    } else {
        // One position per event, whatever the wheel amount.
        edit.set(param, m.get(param) + (dy > 0.0f ? 1.0f : -1.0f));
    }
    edit.end(param);
}

// ParamKnob

std::optional<std::string> ParamKnob::attach(const Control& control, std::span<const ParamSpec> specs,
                                             const Layout&) {
    if (control.kind != ControlKind::Knob) return kind_mismatch_drives(control, "ParamKnob", "knob");
    // The kind check runs first, so specs is indexed only for a control of the right kind.
    return continuous_or_stepped("ParamKnob", specs[param_], steps_);
}

// DragStart and DragEnd bracket the drag's changes between begin and end on the param.
void ParamKnob::on_event(const ControlEvent& event, Edit& edit) {
    if (const auto* c = std::get_if<ev::Click>(&event)) {
        if (is_reset_click(*c)) edit.reset(param_);
    } else if (std::holds_alternative<ev::DragStart>(event)) {
        edit.begin(param_);
        travel_.start(edit.model().get_normalized(param_));
        dragging_ = true;
    } else if (const auto* d = std::get_if<ev::Drag>(&event)) {
        // A Drag without a preceding DragStart is ignored, so no change happens outside the
        // begin/end pair.
        if (!dragging_) return;
        edit.set_normalized(param_, travel_.at(edit.model().get_normalized(param_), d->dy,
                                               DragTuning::PIXELS_PER_TRAVEL, d->mods.shift));
    } else if (std::holds_alternative<ev::DragEnd>(event)) {
        if (!dragging_) return;
        dragging_ = false;
        edit.end(param_);
    } else if (const auto* w = std::get_if<ev::Wheel>(&event)) {
        wheel_param(edit, param_, steps_, w->dy, w->mods.shift);
    }
}

ControlDisplay ParamKnob::display(const Model& model) const {
    ControlDisplay d;
    d.value = model.get_normalized(param_);
    // Bipolar params draw their arc from the middle, other params from the bottom.
    d.origin = model.spec(param_).scale == ParamScale::Bipolar ? 0.5f : 0.0f;
    d.steps = steps_;
    return d;
}

// FaderGeometry and ParamFader

FaderGeometry FaderGeometry::of(const Control& c) noexcept {
    // Cap height is the smaller of 0.6 × width and 0.25 × height: a 20 × 100 fader gets min(12,
    // 25) = 12.
    return {c.x, c.y, c.width, c.height, std::min(0.6f * c.width, 0.25f * c.height)};
}

// Never below 1, so dividing by the travel stays finite even when the cap fills the control.
float FaderGeometry::travel() const noexcept { return std::max(height - cap, 1.0f); }

// Position 1 puts the cap's top at y, and position 0 puts it at y + travel.
float FaderGeometry::cap_top(float position) const noexcept { return y + (1.0f - position) * travel(); }

float FaderGeometry::position_at(float py) const noexcept {
    // Inverse of cap_top with the cap centred on the pointer. py = y + cap/2 gives 1, and py one
    // travel lower gives 0.
    return std::clamp(1.0f - (py - (y + cap / 2.0f)) / travel(), 0.0f, 1.0f);
}

// Half-open box around the cap at its current position.
bool FaderGeometry::on_cap(Point p, float position) const noexcept {
    const float top = cap_top(position);
    return p.x >= x && p.x < x + width && p.y >= top && p.y < top + cap;
}

std::optional<std::string> ParamFader::attach(const Control& control, std::span<const ParamSpec> specs,
                                              const Layout&) {
    if (control.kind != ControlKind::Fader) return kind_mismatch_drives(control, "ParamFader", "fader");
    geometry_ = FaderGeometry::of(control);
    return continuous_or_stepped("ParamFader", specs[param_], steps_);
}

// Always resets the param. On a double-click it merges the undo group from the first click's track
// jump with the reset group, so the pair undoes as one step.
void ParamFader::reset(Edit& edit, bool double_click) {
    // Clears the recorded jump whichever way this returns.
    const std::optional<Change> jump = std::exchange(last_jump_, std::nullopt);
    edit.reset(param_);
    if (!double_click || !jump) return;
    // The first click of a double-click on the track already jumped; the pair is one action, one undo step.
    UndoStack& undo = edit.model().undo_stack();
    const auto& g = undo.undo_groups();
    // Needs at least two closed groups, since merging joins the newest two.
    if (undo.group_open() || g.size() < 2) return;
    const ChangeGroup& newest = g.back();
    // The newest group must be a single change of this param starting at the jump's result. The
    // group before it must be exactly the jump.
    if (newest.size() == 1 && newest[0].index == param_ && newest[0].before == jump->after &&
        g[g.size() - 2] == ChangeGroup{*jump}) {
        (void)undo.merge_newest_two();
    }
}

float ParamFader::position(const Model& model) const { return model.get_normalized(param_); }

void ParamFader::set_position(Edit& edit, float x) { edit.set_normalized(param_, x); }

void ParamFader::wheel(Edit& edit, float dy, bool fine) { wheel_param(edit, param_, steps_, dy, fine); }

void ParamFader::on_event(const ControlEvent& event, Edit& edit) {
    // Only the primary button counts. A press on the cap clears the jump, so a drag grabs the cap.
    // A press on the track stores the position under the pointer.
    if (const auto* p = std::get_if<ev::Press>(&event)) {
        if (p->button != 0) return;
        if (geometry_.on_cap(p->at, position(edit.model()))) jump_.reset();
        else jump_ = geometry_.position_at(p->at.y);
    } else if (const auto* c = std::get_if<ev::Click>(&event)) {
        if (is_reset_click(*c)) {
            jump_.reset();
            reset(edit, c->count > 1);
        } else if (jump_) {
            edit.begin(param_);
            set_position(edit, *jump_);
            edit.end(param_);
            jump_.reset();
            // Records the jump's change so a following double-click can merge it. Nothing is
            // recorded unless the newest group is a single change of this param.
            const auto& groups = edit.model().undo_stack().undo_groups();
            last_jump_.reset();
            if (!groups.empty() && groups.back().size() == 1 && groups.back()[0].index == param_) {
                last_jump_ = groups.back()[0];
            }
            // Returns here so the check at the end does not clear last_jump_ straight away.
            return;
        }
    } else if (std::holds_alternative<ev::DragStart>(event)) {
        jump_.reset();
        edit.begin(param_);
        travel_.start(position(edit.model()));
        dragging_ = true;
    } else if (const auto* d = std::get_if<ev::Drag>(&event)) {
        if (!dragging_) return;
        set_position(edit, travel_.at(position(edit.model()), d->dy, geometry_.travel(), d->mods.shift));
    } else if (std::holds_alternative<ev::DragEnd>(event)) {
        if (!dragging_) return;
        dragging_ = false;
        edit.end(param_);
    } else if (const auto* w = std::get_if<ev::Wheel>(&event)) {
        wheel(edit, w->dy, w->mods.shift);
    }
    // Only Press and Release keep the recorded jump, so it survives just until the next click. A
    // drag, a wheel or another click forgets it.
    if (!std::holds_alternative<ev::Press>(event) && !std::holds_alternative<ev::Release>(event)) last_jump_.reset();
}

ControlDisplay ParamFader::display(const Model& model) const {
    ControlDisplay d;
    d.value = position(model);
    d.origin = model.spec(param_).scale == ParamScale::Bipolar ? 0.5f : 0.0f;
    d.steps = steps_;
    return d;
}

// ParamToggle

std::optional<std::string> ParamToggle::attach(const Control& control, std::span<const ParamSpec> specs,
                                               const Layout&) {
    // Toggles and buttons are both accepted.
    if (control.kind != ControlKind::Toggle && control.kind != ControlKind::Button) {
        return kind_mismatch(control, "ParamToggle",
                             str_cat("which drives toggles and buttons. Use the ", control_kind_name(control.kind),
                                     "'s own binding"));
    }
    // A skin must have exactly two frames; a control without a skin passes this check.
    if (control.skin && control.skin->layers.size() != 2) {
        const std::string n = std::to_string(control.skin->layers.size());
        return str_cat("has skin ", quoted(control.skin->name), " of ", n, " frames, a ", n,
                       "-way switch, but is bound with ParamToggle, which flips between two. Bind it with "
                       "ParamSelector to a stepped param");
    }
    const ParamSpec& spec = specs[param_];
    if (spec.kind != ParamKind::Toggle) {
        return str_cat("uses ParamToggle on param ", quoted(spec.name_text()),
                       ", which is not a toggle. Make it ParamSpec::toggle(..)");
    }
    return std::nullopt;
}

void ParamToggle::on_event(const ControlEvent& event, Edit& edit) {
    if (!std::holds_alternative<ev::Click>(event)) return;
    edit.begin(param_);
    // Rounds, then inverts: 0.3 becomes 1 and 0.7 becomes 0.
    edit.set_normalized(param_, 1.0f - std::round(edit.model().get_normalized(param_)));
    edit.end(param_);
}

ControlDisplay ParamToggle::display(const Model& model) const {
    ControlDisplay d;
    d.value = model.get_normalized(param_);
    d.steps = 2;
    return d;
}

// ParamRadio

std::optional<std::string> ParamRadio::attach(const Control& control, std::span<const ParamSpec> specs,
                                              const Layout& layout) {
    if (control.kind != ControlKind::Radio) {
        return kind_mismatch(control, "ParamRadio",
                             str_cat("which drives radio buttons (radio.<group>.<position>). Use the ",
                                     control_kind_name(control.kind), "'s own binding"));
    }
    const ParamSpec& spec = specs[param_];
    if (spec.kind != ParamKind::Stepped) {
        return str_cat("uses ParamRadio on param ", quoted(spec.name_text()),
                       ", which is not stepped. Make it ParamSpec::stepped(..) with one label per button of group ",
                       quoted(control.group));
    }
    // Counts every radio control in the layout that shares this group. That count must equal the
    // param's label count.
    const auto buttons = std::count_if(layout.controls.begin(), layout.controls.end(), [&](const Control& c) {
        return c.kind == ControlKind::Radio && c.group == control.group;
    });
    if (static_cast<std::size_t>(buttons) != spec.labels.size()) {
        return str_cat("is in radio group ", quoted(control.group), ", which has ", std::to_string(buttons),
                       " buttons, but param ", quoted(spec.name_text()), " has ", std::to_string(spec.labels.size()),
                       " positions. Give the param one label per button");
    }
    // The raw param value this button stands for, compared exactly in on_event and display.
    position_ = control.position;
    return std::nullopt;
}

void ParamRadio::on_event(const ControlEvent& event, Edit& edit) {
    if (!std::holds_alternative<ev::Click>(event)) return;
    const float target = static_cast<float>(position_);
    // Clicking the button already selected makes no edit.
    if (edit.model().get(param_) == target) return;
    edit.begin(param_);
    edit.set(param_, target);
    edit.end(param_);
}

ControlDisplay ParamRadio::display(const Model& model) const {
    ControlDisplay d;
    d.value = model.get(param_) == static_cast<float>(position_) ? 1.0f : 0.0f;
    d.steps = 2;
    return d;
}

// TabButton

std::vector<std::uint32_t> TabButton::params() const {
    // A tab may have no param, and then it reports none.
    if (param_) return {*param_};
    return {};
}

std::optional<std::string> TabButton::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
    // A tab from another page group is refused in the same way as a control of another kind.
    if (control.kind != ControlKind::Tab || control.group != group_) {
        // A tab of another page group is as wrong as another kind; the message names it a tab.
        return kind_mismatch_drives(control, "TabButton", "tab");
    }
    control_ = control.id;
    return std::nullopt;
}

void TabButton::on_event(const ControlEvent& event, Edit& edit) {
    // Acts on Press rather than Click, so the tab switches as soon as the button goes down.
    if (!std::holds_alternative<ev::Press>(event)) return;
    Request r;
    r.kind = Request::Kind::ShowTab;
    r.control = control_;
    edit.model().push_request(r);
}

ControlDisplay TabButton::display(const Model& model) const {
    ControlDisplay d;
    // Lit when the param is at least 0.5. With no param it is never lit.
    d.value = param_ && model.get(*param_) >= 0.5f ? 1.0f : 0.0f;
    d.steps = 2;
    return d;
}

// PanelButton

std::optional<std::string> PanelButton::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
    if (control.kind != ControlKind::Button && control.kind != ControlKind::Action) {
        return kind_mismatch(control, "PanelButton",
                             "which opens a panel from a button or action. Make it button.<name> or action.<name>");
    }
    control_ = control.id;
    return std::nullopt;
}

void PanelButton::on_event(const ControlEvent& event, Edit& edit) {
    if (!std::holds_alternative<ev::Click>(event)) return;
    Request r;
    r.kind = Request::Kind::OpenPanel;
    r.control = control_;
    edit.model().push_request(r);
}

ControlDisplay PanelButton::display(const Model& model) const {
    ControlDisplay d;
    // The lit_ test is optional; without it the button is never lit.
    d.value = lit_ && lit_(model) ? 1.0f : 0.0f;
    return d;
}

// PresetButton

std::optional<std::string> PresetButton::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
    if (control.kind != ControlKind::Preset) return kind_mismatch_drives(control, "PresetButton", "preset");
    left_ = control.x;
    width_ = control.width;
    control_ = control.id;
    return std::nullopt;
}

void PresetButton::on_event(const ControlEvent& event, Edit& edit) {
    if (const auto* p = std::get_if<ev::Press>(&event)) {
        // The end zones are a quarter of the width, capped at 16. Width 100 gives 16 and width 40
        // gives 10. The left zone steps back, the right zone steps forward and the middle opens
        // the browser.
        const float zone = std::min(0.25f * width_, 16.0f);
        zone_ = p->at.x < left_ + zone ? Zone::Previous : p->at.x >= left_ + width_ - zone ? Zone::Next : Zone::Middle;
    } else if (std::holds_alternative<ev::Click>(event)) {
        Request r;
        r.control = control_;
        if (zone_ == Zone::Middle) {
            r.kind = Request::Kind::OpenBrowser;
        } else {
            r.kind = Request::Kind::StepPreset;
            // flag 1 steps to the next preset, 0 to the previous one.
            r.flag = zone_ == Zone::Next ? 1 : 0;
        }
        edit.model().push_request(r);
    }
}

// PresetCommand

std::optional<std::string> PresetCommand::attach(const Control& control, std::span<const ParamSpec>,
                                                 const Layout&) {
    if (control.kind != ControlKind::Action) return kind_mismatch_drives(control, "PresetCommand", "action");
    control_ = control.id;
    return std::nullopt;
}

void PresetCommand::on_event(const ControlEvent& event, Edit& edit) {
    if (!std::holds_alternative<ev::Click>(event)) return;
    using K = Request::Kind;
    Request r;
    r.control = control_;
    // Previous and Next share StepPreset and differ only by flag, matching the preset button's end
    // zones.
    switch (command_) {
        case PresetCommandKind::Save: r.kind = K::SavePreset; break;
        case PresetCommandKind::SaveAs: r.kind = K::SaveAs; break;
        case PresetCommandKind::Init: r.kind = K::InitPreset; break;
        case PresetCommandKind::Random: r.kind = K::RandomPreset; break;
        case PresetCommandKind::Previous: r.kind = K::StepPreset; r.flag = 0; break;
        case PresetCommandKind::Next: r.kind = K::StepPreset; r.flag = 1; break;
        case PresetCommandKind::Browse: r.kind = K::OpenBrowser; break;
    }
    edit.model().push_request(r);
}

std::optional<std::string> PresetCommand::describe(const Model&) const {
    switch (command_) {
        case PresetCommandKind::Save: return "Save preset";
        case PresetCommandKind::SaveAs: return "Save preset as\u2026";
        case PresetCommandKind::Init: return "Init: every control to its default";
        case PresetCommandKind::Random: return "Random: a new sound from scratch";
        case PresetCommandKind::Previous: return "Previous preset";
        case PresetCommandKind::Next: return "Next preset";
        case PresetCommandKind::Browse: return "Browse presets";
    }
    // Reached only for a value outside the listed commands.
    return std::nullopt;
}

// Unbound

std::optional<std::string> Unbound::attach(const Control& control, std::span<const ParamSpec>, const Layout&) {
    // Only display controls are accepted. Any other kind gets the mismatch message.
    if (control.kind == ControlKind::Scope || control.kind == ControlKind::Meter || control.kind == ControlKind::Canvas) {
        return std::nullopt;
    }
    return kind_mismatch(control, "Unbound",
                         str_cat("which binds only display controls (scope, meter, canvas). Use the ",
                                 control_kind_name(control.kind), "'s own binding"));
}

// Dimmed

Dimmed::Dimmed(std::unique_ptr<Binding> inner, std::vector<std::uint32_t> extra, ModelTest predicate)
    : Wrapped(std::move(inner)), params_(inner_->params()), predicate_(std::move(predicate)) {
    // The base class is constructed first, so inner_ already holds the moved binding. Extra params
    // are appended only if the list lacks them, keeping it free of duplicates.
    for (std::uint32_t p : extra) {
        if (std::find(params_.begin(), params_.end(), p) == params_.end()) params_.push_back(p);
    }
}

ControlDisplay Dimmed::display(const Model& model) const {
    ControlDisplay d = inner_->display(model);
    // Overrides any dimmed value from the wrapped binding with the predicate's result.
    d.dimmed = predicate_(model);
    return d;
}

}  // namespace kelvo
