// The faceplate's bindings and display text. Main thread.
#include "app/control_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/faceplate.h"
#include "app/matrix_page.h"
#include "base/check.h"
#include "patch/params.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

// Per-layer and arpeggiator parameter indices.
constexpr std::uint32_t lp(int layer, int k) { return static_cast<std::uint32_t>(k + LAYER_BLOCK * layer); }
// Arpeggiator fields sit in their own run starting at ARP_FIRST, ARP_FIELDS per layer; for
// example, Layer 2's rate is ARP_FIRST + ARP_FIELDS + 4.
constexpr std::uint32_t arp(int layer, int k) { return static_cast<std::uint32_t>(ARP_FIRST + ARP_FIELDS * layer + k); }

// Layer block positions used by the bindings and the display text.
enum LayerParam : int {
    // The loops in layer_page use ENV1_ATTACK + k and ENV2_ATTACK + k for k from 0 to 3, so
    // positions 27–30 and 32–35 must stay four consecutive envelope stages ahead of each shape.
    OSC1_WAVE = 0, OSC1_COARSE = 1, OSC1_FINE = 2, OSC1_OCTAVE = 3, OSC1_LEVEL = 4, OSC1_PW = 5, OSC1_FREE = 6,
    OSC2_WAVE = 7, OSC2_COARSE = 8, OSC2_FINE = 9, OSC2_OCTAVE = 10, OSC2_LEVEL = 11, OSC2_PW = 12, OSC2_FREE = 13,
    SUB_LEVEL = 14, CROSS_MOD = 15, CROSS_MOD_AMT = 16, NOISE_LEVEL = 17, NOISE_COLOUR = 18,
    CUTOFF = 19, RESONANCE = 20, DRIVE = 21, FILTER_MODE = 22, FILTER_SLOPE = 23, HPF_CUTOFF = 24, KEY_TRACK = 25,
    TUNED = 26, ENV1_ATTACK = 27, ENV1_SHAPE = 31, ENV2_ATTACK = 32, ENV2_SHAPE = 36,
    LAYER_LEVEL = 38, LAYER_MUTE = 39, LAYER_PAN = 40, LAYER_DETUNE = 41,
    LFO1_SHAPE = 42, LFO1_RATE = 43, LFO1_SYNC = 44, LFO1_DELAY = 45, LFO1_FADE = 46, LFO1_FREE = 47,
    LFO2_SHAPE = 48, LFO2_RATE = 49, LFO2_SYNC = 50,
    WIDTH = 51, VOICE = 52, LEGATO = 53, DETUNE = 54, GLIDE = 55, SPREAD = 56, PHASE = 57, DISTRIB = 58,
};
// Offsets within one layer's arpeggiator run, combined with arp() to get a parameter index.
enum ArpParam : int { ARP_ON = 0, ARP_HOLD = 1, ARP_MODE = 2, ARP_OCTAVES = 3, ARP_RATE = 4, ARP_GATE = 5, ARP_SWING = 6 };

// Only parameters up to LAST_SHOWN_PARAM get the Shown wrapper and its "name  value" description;
// later indices are returned unwrapped.
std::unique_ptr<Binding> shown(std::unique_ptr<Binding> b, std::uint32_t index) {
    if (index > LAST_SHOWN_PARAM) return b;
    return std::make_unique<Shown>(std::move(b), index);
}
std::unique_ptr<Binding> toggle(std::uint32_t index) { return shown(std::make_unique<ParamToggle>(index), index); }
std::unique_ptr<Binding> radio(std::uint32_t index) { return shown(std::make_unique<ParamRadio>(index), index); }
std::unique_ptr<Binding> rocker(std::uint32_t index) { return shown(std::make_unique<Rocker>(index), index); }
// fader() already applies the Shown wrapper, so MatchesLevel sits outside it and sees events
// first.
std::unique_ptr<Binding> level_fader(std::uint32_t index) {
    return std::make_unique<MatchesLevel>(fader(index), index);
}
std::unique_ptr<Binding> unbound() { return std::make_unique<Unbound>(); }
// The text is moved into the lambda once and returned unchanged for every model.
std::unique_ptr<Binding> described(std::unique_ptr<Binding> b, std::string text) {
    return std::make_unique<Described>(std::move(b), [t = std::move(text)](const Model&) { return t; });
}

// MIDI note from frequency, with 440 Hz giving 69 and 880 Hz giving 81; the 1e-6 floor keeps log2
// away from zero and negative input. hz_of is the inverse: note 57 gives 220 Hz.
float note_of(float hz) { return 12.0f * std::log2(std::max(hz, 1e-6f) / 440.0f) + 69.0f; }
float hz_of(float note) { return 440.0f * std::exp2((note - 69.0f) / 12.0f); }

// Appends bindings and checks that they land on the ids they were written for.
struct Builder {
    // The position in out is the ControlId, so out must be filled strictly in id order.
    std::vector<std::unique_ptr<Binding>> out;
    void add(ControlId id, std::unique_ptr<Binding> b) {
        // A skipped, repeated or reordered id fails here at construction instead of shifting every
        // later binding onto the wrong control.
        KELVO_CHECK(out.size() == id, "faceplate bindings out of id order");
        out.push_back(std::move(b));
    }
    // One binding per button of a radio group.
    void radios(ControlId first, int count, std::uint32_t index) {
        // Every button in the group drives the same parameter; FILTER_MODE with count 4 takes ids
        // 31–34, which is why the next add is id 35.
        for (int i = 0; i < count; ++i) add(static_cast<ControlId>(first + i), radio(index));
    }
    // Faders on consecutive ids.
    void faders(ControlId first, std::initializer_list<std::uint32_t> indices) {
        // Ids are handed out in the order of the list, not the order of the indices.
        for (std::uint32_t i : indices) add(first++, fader(i));
    }
};

// The ids of a Layer 1 page control on the given layer's page.
ControlId on(int layer, ControlId l1) { return layer == 0 ? l1 : ctl::on_layer2(l1); }

// L is 0 or 1; ids are written as Layer 1 page ids and mapped through on(), so the adds must
// follow Layer 1 id order 10 to 98 for either layer.
void layer_page(Builder& b, int L, const EditLayer& edit_layer) {
    const auto id = [L](ControlId l1) { return on(L, l1); };
    const auto p = [L](int k) { return lp(L, k); };
    b.add(id(10), unbound());
    b.add(id(11), unbound());
    // Collects the On, Source and Dest parameters of each of the MATRIX_SLOTS routing slots (three
    // per slot) for the PanelButton; its description is matrix::describe for this layer.
    std::vector<std::uint32_t> watched;
    for (int s = 0; s < MATRIX_SLOTS; ++s) {
        for (int f : {matrix::On, matrix::Source, matrix::Dest}) {
            watched.push_back(static_cast<std::uint32_t>(routing_index(L, s, f)));
        }
    }
    b.add(id(12), std::make_unique<Described>(std::make_unique<PanelButton>(std::move(watched), nullptr),
                                              [L](const Model& m) { return matrix::describe(m.values(), L); }));
    const std::string random_text = L == 0 ? "Random: a new sound on Layer 1; Layer 2 and FX stay"
                                           : "Random: a new sound on Layer 2; Layer 1 and FX stay";
    // LayerTab makes the Random button select this layer as the edit layer on press before the
    // PresetCommand handles the event.
    b.add(id(13), std::make_unique<LayerTab>(
                      L, edit_layer, described(std::make_unique<PresetCommand>(PresetCommandKind::Random), random_text)));
    // Only Layer 2's page has the LFO2 link toggle; for the Builder check to pass, ctl::LFO2_LINK
    // must be the id right after id(13) on that page. It is not wrapped by toggle(), so it gets no
    // Shown description.
    if (L == 1) b.add(ctl::LFO2_LINK, std::make_unique<ParamToggle>(LFO2_LINK));
    b.add(id(14), knob(p(OSC1_WAVE)));
    b.add(id(15), fader(p(OSC1_OCTAVE)));
    b.add(id(16), fader(p(OSC1_COARSE)));
    b.add(id(17), fader(p(OSC1_FINE)));
    b.add(id(18), fader(p(OSC1_PW)));
    // Dimmed while cross-mod sits at the position labelled "Sync".
    b.add(id(19), dim(toggle(p(OSC1_FREE)), sync_slave(L)));
    b.add(id(20), knob(p(OSC2_WAVE)));
    b.add(id(21), fader(p(OSC2_OCTAVE)));
    b.add(id(22), fader(p(OSC2_COARSE)));
    b.add(id(23), fader(p(OSC2_FINE)));
    b.add(id(24), fader(p(OSC2_PW)));
    b.add(id(25), toggle(p(OSC2_FREE)));
    b.add(id(26), fader(p(OSC1_LEVEL)));
    b.add(id(27), fader(p(OSC2_LEVEL)));
    b.add(id(28), fader(p(SUB_LEVEL)));
    b.add(id(29), fader(p(NOISE_LEVEL)));
    b.add(id(30), rocker(p(NOISE_COLOUR)));
    b.radios(id(31), 4, p(FILTER_MODE));
    // The slope rocker is dimmed while the filter mode is at "Notch".
    b.add(id(35), dim(rocker(p(FILTER_SLOPE)), filter_notch(L)));
    b.add(id(36), fader(p(HPF_CUTOFF)));
    b.add(id(37), cutoff_fader(L));
    b.add(id(38), toggle(p(TUNED)));
    b.add(id(39), fader(p(KEY_TRACK)));
    b.add(id(40), fader(p(RESONANCE)));
    b.add(id(41), fader(p(DRIVE)));
    b.add(id(42), knob(p(LFO1_SHAPE)));
    b.add(id(43), fader(p(LFO1_RATE)));
    b.add(id(44), toggle(p(LFO1_SYNC)));
    // Delay and fade are dimmed while LFO 1 is set to free-run.
    b.add(id(45), dim(fader(p(LFO1_DELAY)), free_run(L)));
    b.add(id(46), dim(fader(p(LFO1_FADE)), free_run(L)));
    b.add(id(47), toggle(p(LFO1_FREE)));
    b.add(id(48), knob(p(LFO2_SHAPE)));
    b.add(id(49), fader(p(LFO2_RATE)));
    b.add(id(50), toggle(p(LFO2_SYNC)));
    // Ids 51–54 take the four stages from ENV1_ATTACK; ids 56–59 below do the same for envelope 2.
    for (int k = 0; k < 4; ++k) b.add(id(static_cast<ControlId>(51 + k)), fader(p(ENV1_ATTACK + k)));
    b.add(id(55), rocker(p(ENV1_SHAPE)));
    for (int k = 0; k < 4; ++k) b.add(id(static_cast<ControlId>(56 + k)), fader(p(ENV2_ATTACK + k)));
    b.add(id(60), rocker(p(ENV2_SHAPE)));
    // Six width buttons on ids 61–66; display_text treats width values 1 to 5 as stack modes for
    // the glide readout.
    b.radios(id(61), 6, p(WIDTH));
    b.add(id(67), rocker(p(VOICE)));
    // at_label with equal false: legato is dimmed whenever the voice mode is anything but "Solo".
    b.add(id(68), dim(toggle(p(LEGATO)), legato_poly(L)));
    b.add(id(69), fader(p(DETUNE)));
    b.add(id(70), fader(p(GLIDE)));
    b.add(id(71), fader(p(SPREAD)));
    // Dimmed only when both oscillators are set to free.
    b.add(id(72), dim(fader(p(PHASE)), stack_phase(L)));
    b.radios(id(73), 3, p(DISTRIB));
    b.radios(id(76), 5, p(CROSS_MOD));
    // The amount is dimmed whenever cross-mod is not at "FM".
    b.add(id(81), dim(fader(p(CROSS_MOD_AMT)), unless_fm(L)));
    b.add(id(82), level_fader(p(LAYER_LEVEL)));
    b.add(id(83), knob(p(LAYER_PAN)));
    b.add(id(84), knob(p(LAYER_DETUNE)));
    b.add(id(85), toggle(arp(L, ARP_ON)));
    b.radios(id(86), 5, arp(L, ARP_MODE));
    b.radios(id(91), 4, arp(L, ARP_OCTAVES));
    b.add(id(95), toggle(arp(L, ARP_HOLD)));
    b.add(id(96), knob(arp(L, ARP_RATE)));
    b.add(id(97), knob(arp(L, ARP_GATE)));
    b.add(id(98), knob(arp(L, ARP_SWING)));
}

// The FX page uses fixed ids 189 onward and raw parameter indices, not layer-relative ones.
void fx_page(Builder& b) {
    b.add(189, unbound());
    b.add(190, dim(unbound(), layer2_off()));
    for (ControlId id = 191; id <= 194; ++id) b.add(id, unbound());
    // Split point is dimmed when Layer 2 is off or split is off (see split_off).
    b.add(195, dim(std::make_unique<ParamFader>(SPLIT_POINT), split_off()));
    b.add(196, dim(std::make_unique<ParamToggle>(SPLIT_ON), layer2_off()));
    for (int L = 0; L < 2; ++L) {
        // Layer 1's strip is never dimmed; Layer 2's strip is dimmed while Layer 2 is off.
        const auto strip = [&](std::unique_ptr<Binding> x) { return L == 0 ? std::move(x) : dim(std::move(x), layer2_off()); };
        // Layer 1 takes ids 197–200 and Layer 2 ids 201–204, each as level, pan, detune, mute.
        const auto first = static_cast<ControlId>(197 + 4 * L);
        b.add(first, strip(level_fader(lp(L, LAYER_LEVEL))));
        b.add(first + 1, strip(knob(lp(L, LAYER_PAN))));
        b.add(first + 2, strip(knob(lp(L, LAYER_DETUNE))));
        b.add(first + 3, strip(toggle(lp(L, LAYER_MUTE))));
    }
    b.add(205, toggle(177));
    // Ids 206–211 map to parameters 178–183.
    for (ControlId k = 0; k < 6; ++k) b.add(static_cast<ControlId>(206 + k), knob(178u + k));
    b.add(212, fader(184));
    b.add(213, fader(151));
    b.add(214, level_fader(152));
    b.add(215, fader(153));
    b.radios(216, 2, 155);
    b.add(218, toggle(154));
    b.add(219, toggle(160));
    // Ids 220–224 follow this list, so parameter 165 lands on id 223 and 164 on id 224.
    b.faders(220, {161, 162, 163, 165, 164});  // rate, depth, feedback, stereo, mix
    b.add(225, toggle(156));
    b.faders(226, {157, 158, 159});
    b.add(229, toggle(166));
    b.add(230, fader(167));
    b.add(231, toggle(170));
    b.add(232, fader(168));
    b.add(233, fader(169));
    b.add(234, toggle(171));
    b.add(235, toggle(172));
    // The last id added is 239, so out holds 240 bindings here; the final check in controls_for
    // passes only when CONTROL_COUNT is 240.
    b.faders(236, {173, 174, 175, 176});
}

// The label is resolved to its position once, when the predicate is made. The test is true when
// the parameter equals that position (equal true) or differs from it (equal false), and only that
// parameter is watched.
Predicate at_label(std::uint32_t index, std::string_view label, bool equal) {
    const float v = position(index, label);
    return {{index}, [index, v, equal](const Model& m) { return (m.get(index) == v) == equal; }};
}

}  // namespace

// Rocker

std::optional<std::string> Rocker::attach(const Control& control, std::span<const ParamSpec> specs, const Layout&) {
    // A rocker needs a toggle-kind control and a stepped parameter with exactly two labels; on any
    // mismatch the text naming it is returned, and nullopt means it attached.
    if (control.kind != ControlKind::Toggle) return kind_mismatch_drives(control, "Rocker", "toggle");
    const ParamSpec& spec = specs[param_];
    if (spec.kind != ParamKind::Stepped || spec.labels.size() != 2) {
        return str_cat("uses Rocker on param \"", spec.name_text(), "\", which is not a two-position stepped param");
    }
    return std::nullopt;
}

// Command-click resets the parameter; a plain click flips 0 to 1 or 1 to 0; the wheel steps one
// position, and other events are ignored.
void Rocker::on_event(const ControlEvent& event, Edit& edit) {
    const float v = edit.model().get(param_);
    float target = v;
    if (const auto* c = std::get_if<ev::Click>(&event)) {
        if (c->mods.command) {
            edit.reset(param_);
            return;
        }
        target = std::clamp(1.0f - v, 0.0f, 1.0f);
    } else if (const auto* w = std::get_if<ev::Wheel>(&event)) {
        if (w->dy == 0.0f) return;
        // dy > 0 subtracts 1, so from position 1 it goes to 0; at 0 the clamp keeps 0 and the
        // equality check below ends the event.
        target = std::clamp(v - (w->dy > 0.0f ? 1.0f : -1.0f), 0.0f, 1.0f);  // wheel up moves towards position 0
    } else {
        return;
    }
    // Returning before begin means a click or wheel that changes nothing opens no edit group.
    if (target == v) return;
    edit.begin(param_);
    edit.set(param_, target);
    edit.end(param_);
}

ControlDisplay Rocker::display(const Model& model) const {
    ControlDisplay d;
    // The normalized value with two steps gives the control its two resting positions.
    d.value = model.get_normalized(param_);
    d.steps = 2;
    return d;
}

// CutoffFader

bool CutoffFader::semitones(const Model& model) const {
    // A drag that began in Hz mode stays in Hz even if the tuned switch changes during it;
    // otherwise tuned at or above 0.5 selects semitone mode.
    if (dragging_ && !drag_in_semitones_) return false;
    return model.get(tuned_) >= 0.5f;
}

void CutoffFader::on_event(const ControlEvent& event, Edit& edit) {
    // The mode is captured before ParamFader handles the DragStart, so the whole drag uses the
    // mode that held when it began.
    if (std::holds_alternative<ev::DragStart>(event)) drag_in_semitones_ = edit.model().get(tuned_) >= 0.5f;
    ParamFader::on_event(event, edit);
}

float CutoffFader::position(const Model& model) const {
    if (!semitones(model)) return ParamFader::position(model);
    // In semitone mode the track is linear in notes from LOW_NOTE across NOTE_SPAN notes, clamped
    // to the ends, instead of ParamFader's own mapping.
    return std::clamp((note_of(model.get(param_)) - static_cast<float>(LOW_NOTE)) / static_cast<float>(NOTE_SPAN),
                      0.0f, 1.0f);
}

void CutoffFader::set_position(Edit& edit, float x) {
    if (!semitones(edit.model())) {
        ParamFader::set_position(edit, x);
        return;
    }
    // Rounding to a whole note makes the fader snap to semitones; the stored value stays in Hz
    // through hz_of.
    const float note = std::round(static_cast<float>(NOTE_SPAN) * std::clamp(x, 0.0f, 1.0f) + LOW_NOTE);
    edit.set(param_, hz_of(note));
}

void CutoffFader::wheel(Edit& edit, float dy, bool fine) {
    if (!semitones(edit.model())) {
        ParamFader::wheel(edit, dy, fine);
        return;
    }
    if (dy == 0.0f) return;
    edit.begin(param_);
    // Each wheel notch moves exactly one semitone, 1/NOTE_SPAN of the track, and the fine flag is
    // not used in this mode.
    set_position(edit, position(edit.model()) + (dy > 0.0f ? 1.0f : -1.0f) / static_cast<float>(NOTE_SPAN));
    edit.end(param_);
}

// Shown and LayerTab

std::optional<std::string> Shown::describe(const Model& model) const {
    // Produces "{name}  {value}" with two spaces, the value text coming from display_text on the
    // model's current values.
    std::string text(model.spec(param_).name_text());
    text += "  ";
    text += display_text(model.values(), param_);
    return text;
}

void MatchesLevel::on_event(const ControlEvent& event, Edit& edit) {
    // The Alt press never reaches the fader, so its track does not jump under the pointer.
    if (const auto* p = std::get_if<ev::Press>(&event); p && p->button == 0) {
        // A left press with Alt but without Command arms matching; with Command, or with a button
        // other than 0, the event goes straight to the fader.
        matching_ = p->mods.alt && !p->mods.command;
        if (matching_) return;
    }
    if (std::holds_alternative<ev::Click>(event) && matching_) {
        matching_ = false;
        // The click completing an armed Alt press asks for a level match towards MATCH_TARGET_DB
        // instead of moving the fader.
        edit.model().push_request({Request::Kind::MatchLevel, 0, 0, param_, MATCH_TARGET_DB});
        return;
    }
    // Dragging after an Alt press disarms matching, and the drag goes to the fader even though it
    // never saw the press.
    if (std::holds_alternative<ev::DragStart>(event)) matching_ = false;
    inner_->on_event(event, edit);
}

void LayerTab::on_event(const ControlEvent& event, Edit& edit) {
    // The shared edit layer changes on any press, before the inner binding handles it.
    if (std::holds_alternative<ev::Press>(event)) edit_layer_->layer = layer_;
    inner_->on_event(event, edit);
}

// Construction functions

std::unique_ptr<Binding> knob(std::uint32_t index) { return shown(std::make_unique<ParamKnob>(index), index); }
std::unique_ptr<Binding> fader(std::uint32_t index) { return shown(std::make_unique<ParamFader>(index), index); }
std::unique_ptr<Binding> cutoff_fader(int layer) {
    // The fader reads this layer's TUNED parameter to choose between Hz and semitone mode.
    return shown(std::make_unique<CutoffFader>(lp(layer, CUTOFF), lp(layer, TUNED)), lp(layer, CUTOFF));
}
std::unique_ptr<Binding> dim(std::unique_ptr<Binding> binding, Predicate predicate) {
    return BindingExt::dimmed_when(std::move(binding), std::move(predicate.watches), std::move(predicate.test));
}

// Returns the index of the matching label as a float; a toggle without labels uses "Off" and "On",
// so position(toggle, "On") is 1. An unknown label fails the check.
float position(std::uint32_t index, std::string_view label) {
    KELVO_CHECK(index < PARAMS.size(), "param index out of range");
    const ParamSpec& spec = PARAMS[index];
    static constexpr std::string_view OFF_ON[] = {"Off", "On"};
    const std::span<const std::string_view> labels =
        spec.kind == ParamKind::Toggle && spec.labels.empty() ? std::span<const std::string_view>(OFF_ON) : spec.labels;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == label) return static_cast<float>(i);
    }
    const std::string msg = str_cat("param \"", spec.name_text(), "\" has no position labelled \"", label, "\"");
    check_failed(msg.c_str(), __FILE__, __LINE__);
}

// Watches LAYER2_ON, so dependent controls redraw when Layer 2 is turned on or off.
Predicate layer2_off() {
    return {{LAYER2_ON}, [](const Model& m) { return m.get(LAYER2_ON) < 0.5f; }};
}
Predicate sync_slave(int layer) { return at_label(lp(layer, CROSS_MOD), "Sync", true); }
Predicate filter_notch(int layer) { return at_label(lp(layer, FILTER_MODE), "Notch", true); }
Predicate free_run(int layer) {
    const std::uint32_t i = lp(layer, LFO1_FREE);
    return {{i}, [i](const Model& m) { return m.get(i) >= 0.5f; }};
}
Predicate legato_poly(int layer) { return at_label(lp(layer, VOICE), "Solo", false); }
Predicate stack_phase(int layer) {
    const std::uint32_t a = lp(layer, OSC1_FREE), b = lp(layer, OSC2_FREE);
    return {{a, b}, [a, b](const Model& m) { return m.get(a) >= 0.5f && m.get(b) >= 0.5f; }};
}
Predicate unless_fm(int layer) { return at_label(lp(layer, CROSS_MOD), "FM", false); }
// True when either Layer 2 or split is off; both parameters are watched so either change updates
// the dimming.
Predicate split_off() {
    return {{LAYER2_ON, SPLIT_ON},
            [](const Model& m) { return m.get(LAYER2_ON) < 0.5f || m.get(SPLIT_ON) < 0.5f; }};
}

// Bindings are added in id order: the global controls, Layer 1's page, Layer 2's page, then the FX
// page, so ctl::PROGRAM must be id 0 and each group must continue where the last ended.
std::vector<std::unique_ptr<Binding>> controls_for(const EditLayer& edit_layer) {
    KELVO_CHECK(edit_layer != nullptr, "the faceplate needs a shared edit layer");
    Builder b;
    b.out.reserve(CONTROL_COUNT);
    b.add(ctl::PROGRAM, std::make_unique<PresetButton>());
    b.add(ctl::BROWSE, std::make_unique<PresetCommand>(PresetCommandKind::Browse));
    b.add(ctl::SAVE, std::make_unique<PresetCommand>(PresetCommandKind::Save));
    b.add(ctl::SAVE_AS, std::make_unique<PresetCommand>(PresetCommandKind::SaveAs));
    b.add(ctl::COPY_LAYER, described(std::make_unique<PanelButton>(std::vector<std::uint32_t>{}, nullptr),
                                     "Copy Layer 1 onto Layer 2"));
    b.add(ctl::RESET_LAYER, described(std::make_unique<PanelButton>(std::vector<std::uint32_t>{}, nullptr),
                                      "Reset the layer to the factory sound"));
    b.add(ctl::TAB_L1, std::make_unique<LayerTab>(0, edit_layer, std::make_unique<TabButton>(std::nullopt, "main")));
    b.add(ctl::TAB_L2, std::make_unique<LayerTab>(1, edit_layer, std::make_unique<TabButton>(std::nullopt, "main")));
    b.add(ctl::TAB_FX, std::make_unique<TabButton>(std::nullopt, "main"));
    // The Layer 2 switch only reacts to clicks, flipping between 0 and 1 with 0.5 as the threshold
    // as one edit group, and shows the raw value with two steps.
    b.add(ctl::LAYER2_ON, std::make_unique<FnBinding>(
                              std::vector<std::uint32_t>{LAYER2_ON},
                              [](const ControlEvent& e, Edit& edit) {
                                  if (!std::holds_alternative<ev::Click>(e)) return;
                                  edit.begin(LAYER2_ON);
                                  edit.set(LAYER2_ON, edit.model().get(LAYER2_ON) >= 0.5f ? 0.0f : 1.0f);
                                  edit.end(LAYER2_ON);
                              },
                              [](const Model& m) {
                                  ControlDisplay d;
                                  d.value = m.get(LAYER2_ON);
                                  d.steps = 2;
                                  return d;
                              }));
    layer_page(b, 0, edit_layer);
    layer_page(b, 1, edit_layer);
    fx_page(b);
    KELVO_CHECK(b.out.size() == CONTROL_COUNT, "one binding per control is required");
    return std::move(b.out);
}

std::string display_text(std::span<const float> values, std::uint32_t index) {
    KELVO_CHECK(index < values.size(), "param index out of range");
    const float v = values[index];
    // Only the two layer blocks have special text; layer is index / LAYER_BLOCK and k the position
    // within that layer's block.
    if (index < 2 * LAYER_BLOCK) {
        const int layer = static_cast<int>(index) / LAYER_BLOCK;
        const int k = static_cast<int>(index) % LAYER_BLOCK;
        if (k == LAYER_PAN) {
            // Pan prints as a rounded percentage: -0.25 gives "L25", 0.3 gives "R30", and anything
            // under 0.005 in size gives "C".
            const long r = std::lround(std::fabs(v) * 100.0f);
            if (r == 0) return "C";
            return str_cat(v < 0.0f ? "L" : "R", std::to_string(r));
        }
        if (k == CUTOFF && values[lp(layer, TUNED)] >= 0.5f) {
            // In tuned mode the cutoff shows a note name, clamped to notes 12–60; 440 Hz gives
            // note 69, so it shows NOTE_NAMES[60].
            const long n = std::clamp(std::lround(note_of(v)), 12L, 60L);
            return std::string(NOTE_NAMES[static_cast<std::size_t>(n)]);
        }
        const float width = values[lp(layer, WIDTH)];
        // Glide gets stack text only while width is between 1 and 5: a value of 0.5 gives 75 ms
        // and "75 ms (stack)", while 2 gives 300 ms and "0.30 s (stack)".
        if (k == GLIDE && width >= 1.0f && width <= 5.0f) {
            // t = value * 0.15 s, computed in milliseconds so that round values print as such.
            const float ms = v * 150.0f;
            if (ms < 100.0f) return str_cat(shortest_float_text(ms), " ms (stack)");
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f s (stack)", static_cast<double>(ms / 1000.0f));
            return buf;
        }
    }
    // All other parameters, and layer parameters outside these cases, use the sync-aware text.
    return sync_aware_display(values, static_cast<int>(index), v);
}

}  // namespace kelvo
