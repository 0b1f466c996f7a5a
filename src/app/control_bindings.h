// The faceplate's bindings: one per control, the synth-specific bindings, dimming rules and display text. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/model/bindings.h"

namespace kelvo {

// The layer (0 or 1) the user last worked on; shared by the layer tabs, the random buttons, the Reset Layer
// confirmation and the randomiser.
struct EditLayerCell {
    int layer = 0;
};
using EditLayer = std::shared_ptr<EditLayerCell>;

// Parameters a dimming rule reads, and the rule.
struct Predicate {
    std::vector<std::uint32_t> watches;
    ModelTest test;
};

// A two-position stepped parameter drawn as a rocker.
class Rocker : public Binding {
public:
    explicit Rocker(std::uint32_t param) : param_(param) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    ControlDisplay display(const Model& model) const override;
    std::vector<std::uint32_t> params() const override { return {param_}; }
    std::optional<std::string> attach(const Control& control, std::span<const ParamSpec> specs,
                                      const Layout& layout) override;

private:
    std::uint32_t param_;
};

// A cutoff fader that moves in semitones (MIDI notes 12-60) while its tuned switch is on.
class CutoffFader : public ParamFader {
public:
    CutoffFader(std::uint32_t cutoff, std::uint32_t tuned) : ParamFader(cutoff), tuned_(tuned) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    std::vector<std::uint32_t> params() const override { return {param_, tuned_}; }

    static constexpr int LOW_NOTE = 12;
    static constexpr int NOTE_SPAN = 48;

protected:
    float position(const Model& model) const override;
    void set_position(Edit& edit, float x) override;
    void wheel(Edit& edit, float dy, bool fine) override;

private:
    bool semitones(const Model& model) const;

    std::uint32_t tuned_;
    bool drag_in_semitones_ = false;
};

// The inner binding with the tooltip "{parameter name}  {display text}".
class Shown : public Wrapped {
public:
    Shown(std::unique_ptr<Binding> inner, std::uint32_t param) : Wrapped(std::move(inner)), param_(param) {}
    std::optional<std::string> describe(const Model& model) const override;

private:
    std::uint32_t param_;
};

// Records its layer as the edit layer on press, then forwards.
class LayerTab : public Wrapped {
public:
    LayerTab(int layer, EditLayer edit_layer, std::unique_ptr<Binding> inner)
        : Wrapped(std::move(inner)), layer_(layer), edit_layer_(std::move(edit_layer)) {}
    void on_event(const ControlEvent& event, Edit& edit) override;
    CursorShape cursor() const override { return CursorShape::NoPreference; }

private:
    int layer_;
    EditLayer edit_layer_;
};

// A level fader that also matches the level: Alt+click asks to move the gain so the level's meter peaks at
// `MATCH_TARGET_DB`. Everything else goes to the fader.
class MatchesLevel : public Wrapped {
public:
    static constexpr float MATCH_TARGET_DB = -6.0f;
    MatchesLevel(std::unique_ptr<Binding> fader, std::uint32_t param) : Wrapped(std::move(fader)), param_(param) {}
    void on_event(const ControlEvent& event, Edit& edit) override;

private:
    std::uint32_t param_;
    bool matching_ = false;  // an Alt press is waiting for its click
};

// Binding construction; knob and fader wrap themselves in Shown for parameters up to 184.
std::unique_ptr<Binding> knob(std::uint32_t index);
std::unique_ptr<Binding> fader(std::uint32_t index);
std::unique_ptr<Binding> cutoff_fader(int layer);
std::unique_ptr<Binding> dim(std::unique_ptr<Binding> binding, Predicate predicate);

Predicate layer2_off();
Predicate sync_slave(int layer);
Predicate filter_notch(int layer);
Predicate free_run(int layer);
Predicate legato_poly(int layer);
Predicate stack_phase(int layer);
Predicate unless_fm(int layer);
Predicate split_off();

// The value of a labelled position; a missing label stops the editor.
float position(std::uint32_t index, std::string_view label);

// One binding per faceplate control, in id order.
std::vector<std::unique_ptr<Binding>> controls_for(const EditLayer& edit_layer);

// The text a tooltip shows for a parameter value.
std::string display_text(std::span<const float> values, std::uint32_t index);

// Parameters above this index (split, LFO 2 link, arpeggiator) show no tooltip.
inline constexpr std::uint32_t LAST_SHOWN_PARAM = 184;

}  // namespace kelvo
