// Editor view input handling and synchronisation. Main thread.
#include "ui/core/editor_view.h"

#include "base/check.h"
#include "ui/core/tooltip.h"
#include "ui/core/widgets.h"

namespace kelvo {
namespace {

// Linear search by name through the layout's groups. Returns the position of the first group whose
// name matches, which is the page-group index that show_page and shown_page take. Returns nullopt
// when no group has that name.
std::optional<std::uint16_t> group_index(const Layout& layout, std::string_view name) {
    for (std::size_t g = 0; g < layout.groups.size(); ++g) {
        if (layout.groups[g].name == name) return static_cast<std::uint16_t>(g);
    }
    return std::nullopt;
}

}  // namespace

// Only a press counts, with Ctrl held, Alt not held and a character key. Releases and every other
// key give nullopt, so the event goes on to the panels or to the recognizer.
std::optional<UndoKey> undo_key(const raw::KeyInput& key) noexcept {
    if (!key.pressed || !key.mods.ctrl || key.mods.alt || key.key.named != Key::Named::Char) return std::nullopt;
    const char32_t c = key.key.ch | 0x20;  // either letter case: shift may or may not have changed the name
    // Shift chooses between the two: Ctrl+Z undoes and Ctrl+Shift+Z redoes.
    if (c == U'z') return key.mods.shift ? UndoKey::Redo : UndoKey::Undo;
    if (c == U'y') return UndoKey::Redo;
    return std::nullopt;
}

std::optional<std::string> describe(const EditorState& state, ControlId control) {
    const Binding& b = state.controller().binding(control);
    // The binding's own text wins over everything below, the preset name included.
    if (auto text = b.describe(state.model())) return text;
    const Control& c = state.layout().controls[control];
    if (c.kind == ControlKind::Preset) {
        // An empty preset name gives no tooltip rather than an empty one. A preset control never
        // falls through to the generic parameter text.
        if (!state.preset().name.empty()) return state.preset().name;
        return std::nullopt;
    }
    if (!state.hooks().generic_tooltips) return std::nullopt;
    const auto params = b.params();
    // A control bound to no parameter has nothing generic to show.
    if (params.empty()) return std::nullopt;
    const ParamSpec& spec = state.model().spec(params[0]);
    // Two spaces separate the name from the value. For example, the name "Cutoff" and the
    // formatted value "440 Hz" give "Cutoff  440 Hz".
    std::string text(spec.name_text());
    text += "  ";
    text += spec.format(state.model().get(params[0]));
    return text;
}

// The other constructor delegates here. This one registers the view with the state, gives the
// recognizer the shown pages and tells the sink which page each group shows.
EditorView::EditorView(std::shared_ptr<EditorState> state, DamageSink& sink)
    : state_(std::move(state)), sink_(sink) {
    KELVO_CHECK(state_ != nullptr, "the editor view needs an editor state");
    state_->attach_view();
    recognizer_.set_shown_pages(state_->layout(), state_->shown_pages());
    // sync compares against these snapshots; a later change of either one repaints everything.
    status_serial_ = state_->hooks().status_serial;
    colours_ = state_->hooks().colours;
    const auto pages = state_->shown_pages();
    // Group g shows pages[g]. The same loop runs in sync whenever the pages change.
    for (std::size_t g = 0; g < pages.size(); ++g) sink_.show_page(static_cast<std::uint16_t>(g), pages[g]);
}

// The compositor is created first so that it can be passed in as the sink. own_ then takes
// ownership of that same object, so sink_ and own_ refer to one compositor. Only this constructor
// builds widgets; a sink-only view keeps widgets_ empty.
EditorView::EditorView(std::shared_ptr<EditorState> state, float scale)
    : EditorView(state, *new Compositor(state->layout(), scale)) {
    own_.reset(static_cast<Compositor*>(&sink_));
    build_widgets();
}

// Builds one widget per control, in layout order. A registered factory's widget wins. When the
// factory is missing, empty or returns null, the built-in widget for the control is used.
// Registered widgets are also recorded, with their control id at the same index in the parallel
// vector, so that sync can poll them.
void EditorView::build_widgets() {
    EditorState& s = *state_;
    const auto controls = s.layout().controls;
    widgets_.clear();
    editor_widgets_.clear();
    editor_widget_controls_.clear();
    widgets_.reserve(controls.size());
    for (const Control& c : controls) {
        if (const WidgetFactory* f = s.hooks().widget_for(c.id); f && *f) {
            if (auto w = (*f)(s)) {
                // The raw pointer stays valid because the widget itself moves into widgets_, and
                // moving the unique_ptr into the vector does not move the widget.
                editor_widgets_.push_back(w.get());
                editor_widget_controls_.push_back(c.id);
                widgets_.push_back(std::move(w));
                continue;
            }
        }
        widgets_.push_back(widget_for(c));
    }
    // Holds one default display per control. render refills only the entries of controls the
    // compositor is about to draw.
    displays_.assign(controls.size(), ControlDisplay{});
}

Compositor& EditorView::compositor() {
    // A view built on an outside sink fails here. render, set_scale and set_badge all go through
    // this accessor.
    KELVO_CHECK(own_ != nullptr, "this editor view draws through an outside sink");
    return *own_;
}

void EditorView::set_scale(float scale) { compositor().set_scale(scale); }
// A sink-only view reports a scale of 1 and an empty frame size.
float EditorView::scale() const { return own_ ? own_->scale() : 1.0f; }
Size EditorView::frame_size() const { return own_ ? own_->frame_size() : Size{}; }
void EditorView::set_badge(std::optional<std::string> text) { compositor().set_badge(std::move(text)); }

std::vector<IRect> EditorView::render(Frame& target) {
    Compositor& comp = compositor();
    // Syncing first hands the damage from state changes to the compositor before prepare decides
    // what to draw.
    sync();
    comp.prepare();
    const auto controls = state_->layout().controls;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto id = static_cast<ControlId>(i);
        // Controls that will not be drawn keep their previous display.
        if (comp.will_draw(id)) displays_[i] = display_of(id);
    }
    std::vector<IRect> out;
    theme::with(state_->hooks().colours, [&] { out = comp.render(target, displays_, widgets_); });
    return out;
}

EditorView::~EditorView() { state_->detach_view(); }

// Routing order: the pointer position is always recorded. Undo keys come next, unless the top
// panel takes text. Dropped files go to the drop action before any panel sees them. After that,
// either the top panel or the gesture recognizer gets the event, and every path syncs before
// returning.
void EditorView::handle(const RawKind& event, double now) {
    if (const auto* m = std::get_if<raw::Move>(&event)) pointer_ = m->at;
    if (const auto* key = std::get_if<raw::KeyInput>(&event); key && !takes_text()) {
        // Undo belongs to the whole editor, not to the control or panel that has focus.
        if (const auto which = undo_key(*key)) {
            if (*which == UndoKey::Undo) undo();
            else redo();
            return;
        }
    }
    if (const auto* drop = std::get_if<raw::DropPaths>(&event); drop && state_->hooks().actions.drop_files) {
        // Preset files dropped anywhere on the editor, over the faceplate or a panel, are imported.
        if (state_->hooks().actions.drop_files(*state_, drop->paths)) {
            sync();
            return;
        }
    }
    if (!panels_.empty()) {
        // A modal panel takes everything; the faceplate gets nothing.
        const auto* key = std::get_if<raw::KeyInput>(&event);
        // Escape presses close only the top panel. Every other key, Escape releases included, goes
        // to the panel.
        if (key && key->pressed && key->key.named == Key::Named::Escape) {
            close_top();
        } else {
            // The copied shared_ptr keeps the panel alive while its reply closes or replaces it.
            const std::shared_ptr<Panel> top = panels_.back();
            apply(top->input(*state_, event));
        }
    } else {
        // Any input over the faceplate clears both the shown and the staged tooltip, so a new
        // tooltip needs a fresh hold.
        tooltip_.reset();
        pending_tooltip_.reset();
        recognizer_.handle(state_->layout(), event, now, pending_);
        dispatch();
    }
    sync();
}

void EditorView::dispatch() {
    EditorState& s = *state_;
    // Bindings may open panels, which cancel the gesture and append to `pending_`; drain until quiet.
    while (!pending_.empty()) {
        // The batch is moved out before it is handled. Events appended during handling go into a
        // fresh batch for the next round instead of the batch being iterated.
        ControlEvents events = std::move(pending_);
        pending_.clear();
        for (const auto& [control, event] : events) {
            // Pressing or leaving a control dismisses its tooltip.
            if (std::holds_alternative<ev::Press>(event) || std::holds_alternative<ev::HoverLeave>(event)) {
                tooltip_.reset();
                pending_tooltip_.reset();
            }
            // cursor() reads dragged_ and prefers it over the recognizer's pressed or hovered
            // control.
            if (std::holds_alternative<ev::DragStart>(event)) dragged_ = control;
            if (std::holds_alternative<ev::DragEnd>(event)) dragged_.reset();
            if (std::holds_alternative<ev::Hold>(event)) {
                // A hold only stages the tooltip. It becomes visible at the next sync, which
                // copies pending_tooltip_ into tooltip_.
                if (auto text = describe(s, control)) pending_tooltip_ = Tooltip{control, std::move(*text)};
            }
            // Each event gets its own user edit and its own engine flush, so one event's changes
            // are committed before the next event is handled.
            Edit edit = s.model().edit(EditOrigin::User);
            s.controller().handle_control(edit, control, event);
            s.flush_engine();
        }
        // Requests raised by the bindings run after the whole batch. A request that opens a panel
        // cancels the gesture, which can refill pending_ for another round.
        for (const Request& r : s.model().take_requests()) perform(r);
    }
}

// Maps each request kind to an optional host action. A missing action makes the request a no-op,
// and so does a null panel returned by a panel-making action. The engine is flushed after every
// kind.
void EditorView::perform(const Request& r) {
    EditorState& s = *state_;
    EditorActions& a = s.hooks().actions;
    using K = Request::Kind;
    switch (r.kind) {
        case K::OpenMenu:
            if (a.menu) {
                if (auto p = a.menu(s, r.control, r.param)) open_panel(std::move(p));
            }
            break;
        case K::OpenBrowser:
            if (a.browser) {
                if (auto p = a.browser(s, r.control)) open_panel(std::move(p));
            }
            break;
        case K::OpenPanel:
            if (const PanelFactory* f = s.hooks().panel_for(r.control); f && *f) {
                if (auto p = (*f)(s)) open_panel(std::move(p));
            }
            break;
        case K::ShowTab: {
            // Out-of-range control ids and controls that are not tabs are ignored.
            if (r.control >= s.layout().controls.size()) break;
            const Control& c = s.layout().controls[r.control];
            if (c.kind != ControlKind::Tab) break;
            // The tab's group name selects the page group and its position selects the page. For
            // example, a tab at position 2 in group "osc" shows page 2 of that group.
            if (auto g = group_index(s.layout(), c.group)) s.show_page(*g, c.position);
            break;
        }
        case K::StepPreset:
            if (a.step_preset) {
                // A flag of 1 is passed as true; any other value is passed as false.
                if (auto msg = a.step_preset(s, r.flag == 1)) s.hooks().set_status(std::move(msg));
            }
            break;
        case K::SavePreset: {
            if (!a.save_preset) break;
            const SaveOutcome out = a.save_preset(s);
            // Saved reports the name in curly quotes. NeedsSaveAs opens the save-as panel when
            // that action exists. Any other outcome shows its text as the status.
            if (out.kind == SaveOutcome::Kind::Saved) {
                s.hooks().set_status("Saved \u201C" + out.text + "\u201D");
            } else if (out.kind == SaveOutcome::Kind::NeedsSaveAs) {
                if (a.save_as) {
                    if (auto p = a.save_as(s)) open_panel(std::move(p));
                }
            } else {
                s.hooks().set_status(out.text);
            }
            break;
        }
        case K::SaveAs:
            if (a.save_as) {
                if (auto p = a.save_as(s)) open_panel(std::move(p));
            }
            break;
        case K::InitPreset:
            if (a.init_preset) a.init_preset(s);
            break;
        case K::RandomPreset:
            if (a.random_preset) a.random_preset(s);
            break;
        case K::MatchLevel:
            if (a.match_level) a.match_level(s, r.param, r.value);
            break;
    }
    s.flush_engine();
}

void EditorView::apply(const Reply& reply) {
    // Actions run in reply order, so each one acts on the panel stack as the previous actions left
    // it.
    for (const Reply::Action& action : reply.actions()) {
        if (const auto* r = std::get_if<Reply::RepaintRect>(&action)) {
            sink_.damage_rect(r->rect);
        } else if (std::holds_alternative<Reply::RepaintPanel>(action)) {
            // Only the current top panel is damaged, and nothing is damaged when no panel is open.
            if (!panels_.empty()) sink_.damage_rect(panels_.back()->rect());
        } else if (std::holds_alternative<Reply::Close>(action)) {
            close_top();
        } else if (const auto* o = std::get_if<Reply::Open>(&action)) {
            open_panel(o->panel);
        } else if (const auto* p = std::get_if<Reply::Replace>(&action)) {
            // Replace is a close followed by an open, so the replacement sits above the panel that
            // was below the old top.
            close_top();
            open_panel(p->panel);
        } else if (const auto* run = std::get_if<Reply::Run>(&action)) {
            run->fn(*state_);
            state_->flush_engine();
        }
    }
}

// Null panels are ignored. cancel() first ends any press or drag and dispatches the resulting
// events, so a binding sees its DragEnd before the panel is stacked. Then the panel's area is
// damaged, the panel is pushed as an overlay and the tooltips are cleared.
void EditorView::open_panel(std::shared_ptr<Panel> panel) {
    if (!panel) return;
    cancel();
    sink_.damage_rect(panel->rect());
    sink_.push_overlay(panel);
    panels_.push_back(std::move(panel));
    tooltip_.reset();
    pending_tooltip_.reset();
    show_tooltip();
}

// The mirror of open_panel, and a no-op on an empty stack. Damaging the panel's rectangle before
// popping repaints the faceplate beneath it.
void EditorView::close_top() {
    if (panels_.empty()) return;
    sink_.damage_rect(panels_.back()->rect());
    sink_.pop_overlay();
    panels_.pop_back();
    tooltip_.reset();
    pending_tooltip_.reset();
    show_tooltip();
}

void EditorView::show_tooltip() {
    // The sink is touched only when the wanted tooltip differs from the drawn one in presence,
    // control or text, so repeated syncs do not rebuild it.
    const bool same = drawn_tooltip_.has_value() == tooltip_.has_value() &&
                      (!tooltip_ || (drawn_tooltip_->control == tooltip_->control && drawn_tooltip_->text == tooltip_->text));
    if (same) return;
    drawn_tooltip_ = tooltip_;
    if (!tooltip_) {
        sink_.set_top(nullptr);
        return;
    }
    const Layout& l = state_->layout();
    const Control& c = l.controls[tooltip_->control];
    // The tip is placed against the control's rectangle and kept within the whole layout's bounds.
    sink_.set_top(std::make_shared<Tip>(tooltip_->text, Rect{c.x, c.y, c.width, c.height}, Rect{0, 0, l.width, l.height}));
}

void EditorView::cancel() {
    // For an active drag, this queues a DragEnd with no target, which dispatch delivers
    // immediately.
    recognizer_.cancel(pending_);
    dispatch();
}

bool EditorView::undo() {
    const bool changed = state_->undo();
    // The sync repaints controls whose parameters changed and refreshes open panels.
    sync();
    return changed;
}

bool EditorView::redo() {
    const bool changed = state_->redo();
    sync();
    return changed;
}

// Only the top panel decides; panels below it are not consulted.
bool EditorView::takes_text() const { return !panels_.empty() && panels_.back()->takes_text(); }

CursorShape EditorView::cursor() const {
    if (!panels_.empty()) {
        const auto& top = panels_.back();
        // Outside the top panel's rectangle the cursor is the default one, never a faceplate
        // control's cursor.
        return top->rect().contains(pointer_.x, pointer_.y) ? top->cursor(pointer_) : CursorShape::Default;
    }
    // On the faceplate, the dragged control comes first, then the pressed one, then the hovered
    // one. The binding's preference wins over the control kind.
    auto over = dragged_ ? dragged_ : recognizer_.pressed();
    if (!over) over = recognizer_.hovered();
    if (!over) return CursorShape::Default;
    const CursorShape own = state_->controller().binding(*over).cursor();
    if (own != CursorShape::NoPreference) return own;
    switch (state_->layout().controls[*over].kind) {
        case ControlKind::Knob:
        case ControlKind::Fader:
        // Kinds adjusted by vertical dragging get the vertical-resize shape, display-only kinds
        // get the default, and all others, tabs for example, get a hand.
        case ControlKind::Selector: return CursorShape::ResizeVertical;
        case ControlKind::Scope:
        case ControlKind::Meter:
        case ControlKind::Canvas: return CursorShape::Default;
        default: return CursorShape::Hand;
    }
}

void EditorView::tick(double now, bool shown) {
    EditorState& s = *state_;
    if (!shown) {
        // While hidden, live still runs with shown set to false, and its damage is never turned
        // into repaints.
        if (auto& live = s.hooks().actions.live) live(s, now, false, live_damage_);
        // Read past the log so it keeps compacting; the first frame shown again repaints everything.
        s.model().log().read(s.view_cursor());
        s.pump();
        // Parameter changes read past here produced no damage, so the first frame shown repaints
        // everything and refreshes the panels.
        resync_ = true;
        return;
    }
    if (resync_) {
        resync_ = false;
        sink_.damage_all();
        for (const auto& p : panels_) p->update(s);
    }
    // Under a modal panel the faceplate's pointer rests on nothing: no hold, so no tooltip over the panel.
    if (panels_.empty()) {
        // Hold events come only from here, so tooltips appear only when frames are ticked.
        recognizer_.tick(now, pending_);
        dispatch();
    }
    if (auto& poll = s.hooks().actions.poll_jobs) {
        if (auto text = poll(s)) s.hooks().set_status(std::move(text));
    }
    if (!panels_.empty()) {
        const std::shared_ptr<Panel> top = panels_.back();
        apply(top->poll(s));
    }
    if (auto& live = s.hooks().actions.live) {
        // The buffer is cleared and reused each frame. Each entry damages one part of one control
        // rather than the whole control.
        live_damage_.clear();
        live(s, now, true, live_damage_);
        for (const LiveDamage& d : live_damage_) sink_.damage_part(d.control, d.part);
    }
    s.pump();
    sync();
}

// Repaints both the control losing the flag and the control gaining it. For example, hover moving
// from control 3 to control 5 damages 3 and 5. An unchanged value does nothing.
void EditorView::repaint_flag_change(std::optional<ControlId>& last, std::optional<ControlId> now) {
    if (last == now) return;
    if (last) sink_.damage_control(*last);
    if (now) sink_.damage_control(*now);
    last = now;
}

void EditorView::sync() {
    EditorState& s = *state_;
    // New pages go to the sink and to the recognizer, which drops hover and focus on controls that
    // are now hidden. Every tab is damaged.
    if (s.take_pages_changed()) {
        const auto pages = s.shown_pages();
        for (std::size_t g = 0; g < pages.size(); ++g) sink_.show_page(static_cast<std::uint16_t>(g), pages[g]);
        recognizer_.set_shown_pages(s.layout(), pages);
        // The tabs' lit state follows the page.
        for (const Control& c : s.layout().controls) {
            if (c.kind == ControlKind::Tab) sink_.damage_control(c.id);
        }
    }
    // A new status or a changed palette repaints everything.
    if (s.hooks().status_serial != status_serial_ || s.hooks().colours != colours_) {
        status_serial_ = s.hooks().status_serial;
        colours_ = s.hooks().colours;
        sink_.damage_all();
    }
    // Under a modal panel the faceplate gets no pointer, so nothing there looks hovered.
    repaint_flag_change(last_hover_, panels_.empty() ? recognizer_.hovered() : std::nullopt);
    // A panel masks only hover; press and focus are followed as they are.
    repaint_flag_change(last_press_, recognizer_.pressed());
    repaint_flag_change(last_focus_, recognizer_.focused());
    // The log is read from the view's cursor in two slices. Only Set events count, and each one
    // damages every control bound to that parameter index.
    const auto [a, b] = s.model().log().read(s.view_cursor());
    bool changed = false;
    for (auto slice : {a, b}) {
        for (const ParamEvent& e : slice) {
            if (e.kind != ParamEvent::Kind::Set) continue;
            changed = true;
            for (ControlId c : s.controller().controls_of(e.index)) sink_.damage_control(c);
        }
    }
    // Panels refresh only when some parameter was set.
    if (changed) {
        for (const auto& p : panels_) p->update(s);
    }
    for (std::size_t i = 0; i < editor_widgets_.size(); ++i) {
        // A registered widget reports its own changes; true damages that widget's control.
        if (editor_widgets_[i]->update(s)) sink_.damage_control(editor_widget_controls_[i]);
    }
    // The staged tooltip becomes the shown one here, so a hold seen in dispatch appears at the end
    // of the same handle or tick.
    tooltip_ = pending_tooltip_;
    show_tooltip();
    s.flush_engine();  // also compacts the log past both cursors
}

ControlDisplay EditorView::display_of(ControlId control) const {
    const EditorState& s = *state_;
    // The flags come from the values sync last applied, not from live recognizer state, so they
    // match what was damaged.
    ControlDisplay d = s.controller().binding(control).display(s.model());
    d.hovered = last_hover_ == control;
    d.pressed = last_press_ == control;
    d.focused = last_focus_ == control;
    const Control& c = s.layout().controls[control];
    if (c.kind == ControlKind::Tab) {
        // A tab is active when its group shows the page at the tab's position. A tab whose group
        // name matches no group keeps the binding's value.
        if (auto g = group_index(s.layout(), c.group)) d.active = s.shown_page(*g) == c.position;
    }
    return d;
}

}  // namespace kelvo
