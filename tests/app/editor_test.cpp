// The faceplate driven headless with raw events: model, undo, what reaches the engine, repaints and tooltips.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "app/app_state.h"
#include "app/faceplate.h"
#include "app/matrix_page.h"
#include "patch/params.h"
#include "patch/tempo_sync.h"
#include "ui/core/editor_view.h"
#include "ui/widgets/confirm.h"

namespace kelvo {
namespace {

// Appends every engine event to a vector the test owns. Automation queued in host is delivered on
// the next poll and then cleared, so each batch arrives once.
struct FakeLink : EngineLink {
    std::vector<EngineEvent>* sent;
    std::vector<std::pair<std::uint32_t, float>> host;  // automation the next pump delivers
    TelemetryReader reader{make_telemetry_words(0)};
    explicit FakeLink(std::vector<EngineEvent>* out) : sent(out) {}
    void send(const EngineEvent& e) override { sent->push_back(e); }
    void poll_host(FnRef<void(std::uint32_t, float)> cb) override {
        for (auto [i, v] : host) cb(i, v);
        host.clear();
    }
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

// Records which controls were repainted, and counts full repaints.
struct Damage : DamageSink {
    std::set<ControlId> controls;
    int all = 0;
    void damage_control(ControlId c) override { controls.insert(c); }
    void damage_all() override { ++all; }
};

// Layer block positions and a few control ids the tests address.
constexpr std::uint32_t OSC1_WAVE = 0, OSC1_FREE = 6, OSC2_FREE = 13, CROSS_MOD = 15, CUTOFF = 19, FILTER_MODE = 22,
                        TUNED = 26, LAYER_PAN = 40, SPLIT = 378;
// Control ids into CONTROLS. The tests click their centres, so they must match the faceplate
// layout.
constexpr ControlId C_OSC1_WAVE = 14, C_OSC1_FREE = 19, C_FILTER_MODE_1 = 32, C_CUTOFF = 37, C_TUNED = 38,
                    C_CROSS_MOD_AMT = 81, C_PAN = 83, C_STACK_PHASE = 72, C_ARP_RATE = 96, C_SPLIT_POINT = 195,
                    C_SPLIT = 196, C_FX_PAN_L1 = 198;

// Drives the editor view with raw events on a clock that only moves forward. Repaints go to
// damage, and engine events go to sent.
struct Rig {
    std::vector<EngineEvent> sent;
    AppState app;
    Damage damage;
    std::unique_ptr<EditorView> view;
    // Each raw event adds 10 ms. Tests add 1000 ms between separate clicks on one control so they
    // are not read as a double-click.
    double now = 1000.0;

    FakeLink* link;

    // make() runs while app is built and records the link pointer. link has no initializer, so
    // nothing overwrites it afterwards.
    Rig() : app(make()) { view = std::make_unique<EditorView>(app.editor, damage); }
    AppState make() {
        auto l = std::make_unique<FakeLink>(&sent);
        link = l.get();
        return state(std::move(l));
    }
    EditorState& s() { return *app.editor; }
    float value(std::uint32_t i) { return s().model().get(i); }
    std::size_t undo_groups() { return s().model().undo_stack().undo_groups().size(); }
    static Point centre(ControlId c) {
        const Control& k = CONTROLS[c];
        return {k.x + k.width / 2.0f, k.y + k.height / 2.0f};
    }
    void raw(const RawKind& e) {
        now += 10.0;
        view->handle(e, now);
    }
    void down(Point p, std::uint8_t button = 0, Modifiers m = {}) { raw(raw::ButtonDown{m, p, button, 0}); }
    void up(Point p, std::uint8_t button = 0, Modifiers m = {}) { raw(raw::ButtonUp{m, p, button, 0}); }
    void move(Point p, Modifiers m = {}) { raw(raw::Move{m, p}); }
    void click(Point p, Modifiers m = {}) {
        down(p, 0, m);
        up(p, 0, m);
    }
    void click(ControlId c, Modifiers m = {}) { click(centre(c), m); }
    void wheel(Point p, float dy) { raw(raw::Wheel{{}, p, 0.0f, dy}); }
    void key(Key::Named k) { raw(raw::KeyInput{Key{k, 0}, {}, true}); }
    // Relies on the tab control ids being consecutive from TAB_L1, in the order of Page.
    void show(Page p) { click(static_cast<ControlId>(ctl::TAB_L1 + static_cast<int>(p))); }
    // One press, one move and a release at the offset. A negative dy moves upward.
    void drag(ControlId c, float dy) {
        const Point p = centre(c);
        down(p);
        move({p.x, p.y + dy});
        up({p.x, p.y + dy});
    }
    // The tooltip after the pointer rests on a control.
    std::optional<std::string> hold(ControlId c) {
        move(centre(c));
        now += 600.0;
        view->tick(now);
        if (!view->tooltip()) return std::nullopt;
        EXPECT_EQ(view->tooltip()->control, c);
        return view->tooltip()->text;
    }
    bool dimmed(ControlId c) { return view->display_of(c).dimmed; }
};

// MIDI note number from a frequency. Worked example: 440 Hz gives 69, and 16.35 Hz gives
// 12*log2(16.35/440)+69, about 12, which is C0.
float note_of(float hz) { return 12.0f * std::log2(hz / 440.0f) + 69.0f; }

TEST(Editor, ClicksFollowTheShownPage) {
    Rig r;
    // This spot holds a filter-mode control on the default page but nothing on the FX page.
    r.click(Point{710, 150});
    EXPECT_EQ(r.value(FILTER_MODE), 1.0f);
    r.show(Page::Fx);
    r.sent.clear();
    r.click(Point{710, 150});  // inside DYNAMICS, on no control
    EXPECT_TRUE(r.sent.empty());
    const Point link = Rig::centre(ctl::LFO2_LINK);
    r.show(Page::Layer1);
    // The same spot on both layer pages sets LFO2_LINK to a value that depends on the page shown.
    r.click(link);
    EXPECT_EQ(r.value(LFO2_LINK), 0.0f);
    r.show(Page::Layer2);
    r.click(link);
    EXPECT_EQ(r.value(LFO2_LINK), 1.0f);
}

TEST(Editor, SwitchingPagesTellsTheEngineAndRepaintsTheTabs) {
    Rig r;
    r.sent.clear();
    r.damage.controls.clear();
    r.show(Page::Fx);
    ASSERT_FALSE(r.sent.empty());
    const EngineEvent& e = r.sent.back();
    EXPECT_EQ(e.kind, EngineEvent::Shown);
    // The page index sent is Fx's position among the tabs, 2, in group slot 0.
    EXPECT_EQ(e.group_slot, 0);  // group "main"
    EXPECT_EQ(e.index, 2u);
    EXPECT_EQ(r.s().shown_page(0), 2);
    EXPECT_TRUE(r.view->display_of(ctl::TAB_FX).active);
    EXPECT_FALSE(r.view->display_of(ctl::TAB_L1).active);
    // Both the tab left and the tab reached are repainted.
    EXPECT_TRUE(r.damage.controls.count(ctl::TAB_L1) && r.damage.controls.count(ctl::TAB_FX));
    r.show(Page::Layer2);
    EXPECT_EQ(r.app.edit_layer->layer, 1);  // the layer tabs record the layer worked on
}

TEST(Editor, KnobDragsAreOneUndoStepAndResetsToo) {
    Rig r;
    const std::uint32_t pan = LAYER_PAN;
    // 3 pixels stays within the drag threshold, so it is a click and pan stays 0.
    r.drag(C_PAN, -3.0f);  // within the threshold: a click, not a drag
    EXPECT_EQ(r.value(pan), 0.0f);
    // Pan spans -1 to 1, a travel of 2, over 200 pixels. So 4 pixels gives 4/200*2 = 0.04.
    r.drag(C_PAN, -4.0f);  // 4 pixels up: 4 / 200 of the travel
    EXPECT_NEAR(r.value(pan), 0.04f, 1e-5f);
    EXPECT_EQ(r.undo_groups(), 1u);
    // A drag released outside every control still ends the gesture.
    const Point p = Rig::centre(C_PAN);
    r.down(p);
    r.move({p.x, p.y - 50});
    // The release lands on no control. The extra 50 pixels still count: 0.04 + 50/200*2 = 0.54.
    r.up({1059, 585});
    EXPECT_NEAR(r.value(pan), 0.54f, 1e-5f);
    EXPECT_FALSE(r.s().model().any_gesture_open());
    EXPECT_EQ(r.undo_groups(), 2u);

    struct Case { const char* name; bool ctrl; int clicks; };
    // Both reset paths must set pan back to 0 as one undo group. Undo then returns it to the 0.2
    // from the 20-pixel drag.
    for (const Case c : {Case{"double-click", false, 2}, Case{"ctrl-click", true, 1}}) {
        SCOPED_TRACE(c.name);
        r.now += 1000.0;
        r.s().edit(pan, 0.0f);
        r.drag(C_PAN, -20.0f);
        const std::size_t before = r.undo_groups();
        Modifiers m;
        // Both flags are set so the reset works whichever modifier the platform uses.
        m.ctrl = m.command = c.ctrl;
        for (int i = 0; i < c.clicks; ++i) r.click(C_PAN, m);
        EXPECT_EQ(r.value(pan), 0.0f);
        EXPECT_EQ(r.undo_groups(), before + 1);
        ASSERT_TRUE(r.s().undo());
        EXPECT_NEAR(r.value(pan), 0.2f, 1e-5f);
    }
}

TEST(Editor, RightClickNeverClicks) {
    Rig r;
    const Point p = Rig::centre(C_OSC1_FREE);
    // Button 1 presses and releases without toggling.
    r.down(p, 1);
    r.up(p, 1);
    EXPECT_EQ(r.value(OSC1_FREE), 0.0f);
    r.click(C_OSC1_FREE);
    EXPECT_EQ(r.value(OSC1_FREE), 1.0f);
}

TEST(Editor, FaderTrackClickJumpsAndCapPressDoesNothing) {
    Rig r;
    const Control& c = CONTROLS[C_CUTOFF];
    const FaderGeometry g = FaderGeometry::of(c);
    const Point cap{c.x + c.width / 2.0f, g.cap_top(r.s().model().get_normalized(CUTOFF)) + g.cap / 2.0f};
    r.sent.clear();
    // A press on the cap itself sets no value and sends nothing.
    r.click(cap);
    EXPECT_EQ(r.value(CUTOFF), PARAMS[CUTOFF].default_value);
    EXPECT_TRUE(r.sent.empty());
    r.now += 1000.0;
    // A click on the track jumps to the normalised position under the pointer. The whole test
    // leaves one undo group, as the cap press made none.
    r.click(Point{cap.x, c.y + c.height - 1.0f});  // near the bottom of the track
    EXPECT_NEAR(r.s().model().get_normalized(CUTOFF), g.position_at(c.y + c.height - 1.0f), 1e-5f);
    EXPECT_LT(r.value(CUTOFF), 100.0f);
    EXPECT_EQ(r.undo_groups(), 1u);
}

TEST(Editor, WheelOnAStepperMovesOnePosition) {
    Rig r;
    const Point p = Rig::centre(C_OSC1_WAVE);
    // Only the sign of dy counts. 5.0 and -0.1 each move one position, to 3 then to 2, and each is
    // its own undo group.
    r.wheel(p, 5.0f);
    EXPECT_EQ(r.value(OSC1_WAVE), 3.0f);
    r.wheel(p, -0.1f);
    EXPECT_EQ(r.value(OSC1_WAVE), 2.0f);
    EXPECT_EQ(r.undo_groups(), 2u);
}

TEST(Editor, DimmingFollowsTheSettingsItDependsOn) {
    Rig r;
    EXPECT_FALSE(r.dimmed(C_OSC1_FREE));
    EXPECT_TRUE(r.dimmed(C_CROSS_MOD_AMT));
    r.damage.controls.clear();
    // 76 plus the position picks a button of the Cross Mod selector.
    r.click(static_cast<ControlId>(76 + 1));  // Cross Mod: Sync
    EXPECT_EQ(r.value(CROSS_MOD), 1.0f);
    EXPECT_TRUE(r.dimmed(C_OSC1_FREE));
    // Parameters a dim rule depends on repaint the control they dim.
    EXPECT_TRUE(r.damage.controls.count(C_OSC1_FREE));  // watched params repaint the dimmed control
    r.click(static_cast<ControlId>(76 + 2));  // FM
    EXPECT_FALSE(r.dimmed(C_OSC1_FREE));
    EXPECT_FALSE(r.dimmed(C_CROSS_MOD_AMT));
    r.click(static_cast<ControlId>(76 + 3));
    EXPECT_TRUE(r.dimmed(C_CROSS_MOD_AMT));
    // Dimmed controls still take input.
    r.wheel(Rig::centre(C_CROSS_MOD_AMT), 1.0f);
    EXPECT_GT(r.value(16), 0.0f);
    r.s().edit(OSC1_FREE, 1.0f);
    EXPECT_FALSE(r.dimmed(C_STACK_PHASE));
    r.s().edit(OSC2_FREE, 1.0f);
    EXPECT_TRUE(r.dimmed(C_STACK_PHASE));
}

TEST(Editor, LayerTwoOffDimsOnlyTheFxPageStripAndSplit) {
    Rig r;
    const std::set<ControlId> fx_dimmed = {190, C_SPLIT_POINT, C_SPLIT, 201, 202, 203, 204};
    // Cross mod is off and voices are poly by default, which dims FM AMT and LEGATO on both layer pages.
    const std::set<ControlId> by_default = {C_CROSS_MOD_AMT, ctl::on_layer2(C_CROSS_MOD_AMT), 68, ctl::on_layer2(68)};
    // Every control is checked. Only the FX-page strip and the split controls are dimmed, apart
    // from the two dimmed by default on each layer page.
    for (ControlId c = 0; c < CONTROL_COUNT; ++c) {
        SCOPED_TRACE(CONTROLS[c].name);
        if (by_default.count(c)) continue;
        EXPECT_EQ(r.dimmed(c), fx_dimmed.count(c) == 1);
    }
    r.show(Page::Fx);
    r.click(ctl::LAYER2_ON);
    EXPECT_EQ(r.value(LAYER2_ON), 1.0f);
    EXPECT_FALSE(r.dimmed(C_SPLIT));
    // Turning on Layer 2 undims SPLIT. The split point stays dimmed until the split itself is on.
    EXPECT_TRUE(r.dimmed(C_SPLIT_POINT));  // still needs the split on
    r.click(C_SPLIT);
    EXPECT_EQ(r.value(SPLIT), 1.0f);
    EXPECT_FALSE(r.dimmed(C_SPLIT_POINT));
}

TEST(Editor, LayerTwoPageMirrorsLayerOneOnItsOwnParameters) {
    Rig r;
    const Controller& c = r.s().controller();
    // Layer 2's parameter for a layer-1 one: layer-block indices move by LAYER_BLOCK, arp fields
    // by ARP_FIELDS, and routing by ROUTING_PER_LAYER.
    const auto shifted = [](std::uint32_t p) {
        if (p < LAYER_BLOCK) return p + LAYER_BLOCK;
        if (p >= ARP_FIRST && p < ARP_FIRST + ARP_FIELDS) return p + ARP_FIELDS;
        if (p >= ROUTING_FIRST && p < ROUTING_FIRST + ROUTING_PER_LAYER) return p + ROUTING_PER_LAYER;
        return p;  // globals such as Layer 2 on
    };
    // Controls 10 through 98 make up the layer-1 page whose copies are compared.
    for (ControlId id = 10; id <= 98; ++id) {
        SCOPED_TRACE(CONTROLS[id].name);
        std::vector<std::uint32_t> expected = c.binding(id).params();
        for (auto& p : expected) p = shifted(p);
        EXPECT_EQ(c.binding(ctl::on_layer2(id)).params(), expected);
    }
    // The FX page strips drive the same parameters as the layer pages' LAYER panels.
    for (int k = 0; k < 3; ++k) {
        // FX strips 197–199 drive layer 1's panel parameters, and 201–203 drive layer 2's.
        EXPECT_EQ(c.binding(static_cast<ControlId>(197 + k)).params()[0], c.binding(static_cast<ControlId>(82 + k)).params()[0]);
        EXPECT_EQ(c.binding(static_cast<ControlId>(201 + k)).params()[0],
                  c.binding(ctl::on_layer2(static_cast<ControlId>(82 + k))).params()[0]);
    }
}

TEST(Editor, RockersFlipStepAndReset) {
    Rig r;
    constexpr ControlId NOISE_COLOUR = 30;
    constexpr std::uint32_t P = 18;
    r.click(NOISE_COLOUR);
    EXPECT_EQ(r.value(P), 1.0f);
    // At the last position a further downward wheel is clamped and makes no edit.
    r.wheel(Rig::centre(NOISE_COLOUR), -1.0f);  // already at the last position
    EXPECT_EQ(r.value(P), 1.0f);
    r.wheel(Rig::centre(NOISE_COLOUR), 2.0f);   // wheel up goes towards position 0
    EXPECT_EQ(r.value(P), 0.0f);
    r.s().edit(23, 0.0f);                      // Filter Slope away from its default 24
    Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    // Ctrl-click resets the rocker's parameter 23 to its default, 1.
    r.click(35, ctrl);
    EXPECT_EQ(r.value(23), 1.0f);
    // Four groups: the click, the upward wheel, the direct edit and the reset. The clamped wheel
    // added none.
    EXPECT_EQ(r.undo_groups(), 4u);
}

TEST(Editor, HostAutomationDuringADragKeepsTheGestureAndStaysOutOfUndo) {
    Rig r;
    const Point p = Rig::centre(C_PAN);
    r.down(p);
    r.move({p.x, p.y - 40});
    r.damage.controls.clear();
    r.link->host = {{CUTOFF, 200.0f}};
    // The tick pumps host automation. The new cutoff lands and repaints while the pan gesture
    // stays open.
    r.view->tick(r.now += 16.0);
    EXPECT_EQ(r.value(CUTOFF), 200.0f);
    EXPECT_TRUE(r.damage.controls.count(C_CUTOFF));
    EXPECT_TRUE(r.s().model().gesture_open(LAYER_PAN));
    // A panel opening mid-drag ends the drag through the binding.
    r.view->open_panel(matrix::panel(r.s(), 0));
    EXPECT_FALSE(r.view->dragged());
    EXPECT_FALSE(r.s().model().any_gesture_open());
    EXPECT_EQ(r.undo_groups(), 1u);
    EXPECT_EQ(r.s().model().undo_stack().undo_groups()[0][0].index, LAYER_PAN);
}

TEST(Editor, HoverPressAndFocusRepaintTheControlsTheyLeaveAndReach) {
    Rig r;
    r.move(Rig::centre(C_PAN));
    EXPECT_TRUE(r.view->display_of(C_PAN).hovered);
    r.damage.controls.clear();
    r.move(Rig::centre(C_OSC1_WAVE));
    // Moving from one control to another repaints exactly the two.
    EXPECT_EQ(r.damage.controls, (std::set<ControlId>{C_PAN, C_OSC1_WAVE}));
    r.down(Rig::centre(C_OSC1_WAVE));
    EXPECT_TRUE(r.view->display_of(C_OSC1_WAVE).pressed);
    r.up(Rig::centre(C_OSC1_WAVE));
    EXPECT_FALSE(r.view->display_of(C_OSC1_WAVE).pressed);
    EXPECT_TRUE(r.view->display_of(C_OSC1_WAVE).focused);
    // Showing another page hides the control. After sync it keeps neither focus nor hover.
    r.s().show_page(0, 2);  // a hidden control keeps neither hover nor focus
    r.view->sync();
    EXPECT_FALSE(r.view->display_of(C_OSC1_WAVE).focused);
    EXPECT_FALSE(r.view->display_of(C_OSC1_WAVE).hovered);
}

TEST(Editor, BothCopiesOfALayerControlRepaint) {
    Rig r;
    r.damage.controls.clear();
    // One edit repaints both the layer-page knob and its FX-page copy.
    r.wheel(Rig::centre(C_PAN), 1.0f);
    EXPECT_TRUE(r.damage.controls.count(C_PAN));
    EXPECT_TRUE(r.damage.controls.count(C_FX_PAN_L1));
}

TEST(Editor, TunedCutoffMovesInSemitonesWithNoteNames) {
    Rig r;
    r.click(C_TUNED);
    ASSERT_EQ(r.value(TUNED), 1.0f);
    struct Case { float dy; const char* name; };
    // Large drags clamp in tuned mode: 300 pixels down reaches C0 (note 12), and 400 up reaches C4
    // (note 60). The small drags only have to land on whole semitones.
    const Case cases[] = {{300.0f, "C0"}, {-10.0f, ""}, {-400.0f, "C4"}, {30.0f, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        r.now += 1000.0;
        r.drag(C_CUTOFF, c.dy);
        const float note = note_of(r.value(CUTOFF));
        EXPECT_NEAR(note, std::round(note), 1e-3f);
        EXPECT_GE(note, 11.999f);
        EXPECT_LE(note, 60.001f);
        const auto tip = r.hold(C_CUTOFF);
        ASSERT_TRUE(tip);
        const std::string expected =
            std::string("L1 Cutoff  ") + std::string(NOTE_NAMES[static_cast<std::size_t>(std::lround(note))]);
        EXPECT_EQ(*tip, expected);
        if (*c.name) {
            EXPECT_EQ(*tip, std::string("L1 Cutoff  ") + c.name);
        }
    }
    const float before = note_of(r.value(CUTOFF));
    // In tuned mode one wheel step moves exactly one semitone.
    r.wheel(Rig::centre(C_CUTOFF), 1.0f);
    EXPECT_NEAR(note_of(r.value(CUTOFF)), before + 1.0f, 1e-3f);
}

TEST(Editor, TooltipsShowParameterTextExceptAboveTheGlobals) {
    Rig r;
    EXPECT_EQ(r.hold(C_PAN), "L1 Layer Pan  C");
    EXPECT_EQ(r.hold(C_OSC1_WAVE), "L1 Osc 1 Wave  Saw");
    // Some controls have no tooltip, for example the arp rate here and the split point on the FX
    // page.
    EXPECT_EQ(r.hold(C_ARP_RATE), std::nullopt);
    EXPECT_EQ(r.hold(12), "Mod Matrix, Layer 1  3 slots active");  // three slots are routed by default
    r.show(Page::Fx);
    EXPECT_EQ(r.hold(C_SPLIT_POINT), std::nullopt);
    EXPECT_EQ(r.hold(ctl::SAVE), "Save preset");
    // A press hides the tooltip.
    r.down(Rig::centre(ctl::SAVE));
    // Pressing a control hides its tooltip.
    EXPECT_FALSE(r.view->tooltip());
}

TEST(Editor, DisplayText) {
    std::vector<float> v(PARAMS.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = PARAMS[i].default_value;
    struct Case { std::uint32_t index; float value; std::uint32_t other; float other_value; const char* text; };
    const Case cases[] = {
        {LAYER_PAN, -0.25f, 0, 2, "L25"},     {LAYER_PAN, 1.0f, 0, 2, "R100"},
        {LAYER_PAN, 0.004f, 0, 2, "C"},       {LAYER_BLOCK + LAYER_PAN, -0.5f, 0, 2, "L50"},
        {CUTOFF, 440.0f, TUNED, 1, "C4"},     {CUTOFF, 16.35f, TUNED, 1, "C0"},
        {CUTOFF, 130.81f, TUNED, 1, "C3"},    {55, 0.5f, 51, 1, "75 ms (stack)"},
        {55, 0.1f, 51, 5, "15 ms (stack)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto w = v;
        w[c.index] = c.value;
        w[c.other] = c.other_value;
        EXPECT_EQ(display_text(w, c.index), c.text);
    }
    // With default values, display_text gives the same text as the sync-aware formatter for
    // parameter 55.
    EXPECT_EQ(display_text(v, 55), sync_aware_display(v, 55, v[55]));  // one voice: the plain glide time
}

TEST(Editor, LayerConfirmationsAreOneUndoGroupEach) {
    Rig r;
    r.s().edit(OSC1_WAVE, 0.0f);
    r.s().edit(CUTOFF, 300.0f);
    r.s().edit(LAYER_PAN, 0.5f);
    const std::size_t before = r.undo_groups();
    // COPY_LAYER opens a confirmation panel that Enter accepts.
    r.click(ctl::COPY_LAYER);
    ASSERT_EQ(r.view->panels().size(), 1u);
    r.key(Key::Named::Enter);
    EXPECT_TRUE(r.view->panels().empty());
    EXPECT_EQ(r.value(LAYER_BLOCK + OSC1_WAVE), 0.0f);
    EXPECT_EQ(r.value(LAYER_BLOCK + CUTOFF), 300.0f);
    // The copy leaves Layer 2's pan alone, sets its parameter 41 to 6 and turns Layer 2 on, all in
    // one undo group.
    EXPECT_EQ(r.value(LAYER_BLOCK + LAYER_PAN), 0.0f);  // pan stays
    EXPECT_EQ(r.value(LAYER_BLOCK + 41), 6.0f);
    EXPECT_EQ(r.value(LAYER2_ON), 1.0f);
    EXPECT_EQ(r.undo_groups(), before + 1);

    r.show(Page::Layer2);
    // Reset applies to the layer last worked on, Layer 2 here, even from the FX page.
    r.show(Page::Fx);  // the FX page resets the layer last worked on
    r.click(ctl::RESET_LAYER);
    auto* confirm = dynamic_cast<Confirm*>(r.view->panels().back().get());
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->question(), "Reset Layer 2?");
    // Worked example, assuming a faceplate 1060 wide and 586 tall: x = (1060 - 260) / 2 = 400 and
    // y = (586 - 74) / 2 = 256.
    EXPECT_EQ(confirm->rect(), (Rect{400, 256, 260, 74}));  // centred on the faceplate
    const Rect b = confirm->confirm_rect();
    r.click(Point{b.x + 1, b.y + 1});
    EXPECT_EQ(r.value(LAYER_BLOCK + CUTOFF), PARAMS[CUTOFF].default_value);
    EXPECT_EQ(r.value(LAYER_BLOCK + 41), 0.0f);
    // Only Layer 2 is reset; layer 1's cutoff stays 300. One undo restores Layer 2's cutoff.
    EXPECT_EQ(r.value(CUTOFF), 300.0f);
    EXPECT_EQ(r.undo_groups(), before + 2);
    ASSERT_TRUE(r.s().undo());
    EXPECT_EQ(r.value(LAYER_BLOCK + CUTOFF), 300.0f);
}

TEST(Editor, EscapeClosesThePanelAndNeverReachesTheFaceplate) {
    Rig r;
    r.click(ctl::MATRIX_L1);
    ASSERT_EQ(r.view->panels().size(), 1u);
    EXPECT_EQ(r.view->panels()[0]->rect(), (Rect{158, 161, 744, 342}));
    r.sent.clear();
    // While the panel is open, a click on the faceplate beneath it changes nothing and sends
    // nothing.
    r.click(C_FILTER_MODE_1);  // under the panel: the faceplate gets nothing
    // The pointer resting on the button that opened the panel shows no tooltip over it.
    for (int i = 0; i < 40; ++i) {
        r.now += 16.0;
        r.view->tick(r.now);
    }
    EXPECT_FALSE(r.view->tooltip());
    r.key(Key::Named::Escape);
    EXPECT_TRUE(r.view->panels().empty());
    EXPECT_EQ(r.value(FILTER_MODE), 0.0f);
    EXPECT_TRUE(r.sent.empty());
}

TEST(Editor, PresetRequestsGoThroughTheSeams) {
    Rig r;
    std::string log;
    struct NullPanel : Panel {
        Rect rect() const override { return {0, 0, 10, 10}; }
        Reply input(EditorState&, const RawKind&) override { return Reply::none(); }
    };
    // The save hook returns whatever this variable holds, so the test can switch the outcome
    // between clicks.
    SaveOutcome save{SaveOutcome::Kind::NeedsSaveAs, ""};
    EditorActions& a = r.s().hooks().actions;
    a.step_preset = [&](EditorState&, bool next) {
        log += next ? "next " : "prev ";
        return std::optional<std::string>("No presets");
    };
    a.save_preset = [&](EditorState&) { return save; };
    a.save_as = [&](EditorState&) {
        log += "saveas ";
        return std::make_unique<NullPanel>();
    };
    a.init_preset = [&](EditorState&) { log += "init "; };
    a.random_preset = [&](EditorState&) { log += "random "; };
    const Control& program = CONTROLS[ctl::PROGRAM];
    // A click near the right edge of PROGRAM steps forward. The returned message becomes the
    // status and triggers a full repaint.
    r.click(Point{program.x + program.width - 2, program.y + 5});
    EXPECT_EQ(r.s().hooks().status, "No presets");
    EXPECT_GT(r.damage.all, 0);
    // NeedsSaveAs makes the save click open the panel given by save_as.
    r.click(ctl::SAVE);
    ASSERT_EQ(r.view->panels().size(), 1u);
    r.key(Key::Named::Escape);
    save = {SaveOutcome::Kind::Saved, "Pad"};
    r.now += 1000.0;
    // The extra second keeps this click from pairing with the earlier one. A Saved outcome shows
    // its text as the status.
    r.click(ctl::SAVE);
    EXPECT_EQ(r.s().hooks().status, "Saved \u201CPad\u201D");
    // RANDOM on Layer 1 calls the hook and records layer 0 as the layer worked on.
    r.click(13);  // RANDOM on Layer 1
    EXPECT_EQ(log, "next saveas random ");
    EXPECT_EQ(r.app.edit_layer->layer, 0);
}

TEST(MatrixPage, PickingClearingAndTheButtonTooltip) {
    Rig r;
    Model& m = r.s().model();
    const int slot = 5;
    const std::uint32_t on = routing_index(0, slot, matrix::On), src = routing_index(0, slot, matrix::Source),
                        dst = routing_index(0, slot, matrix::Dest);
    {
        // The edit lives for this block, so the picks below go through one edit.
        Edit e = m.edit(EditOrigin::User);
        // Source 0 means none, so On stays off.
        matrix::pick_source(e, 0, slot, 0);  // no source: On unchanged
        EXPECT_EQ(m.get(on), 0.0f);
        matrix::pick_source(e, 0, slot, 3);
        EXPECT_EQ(m.get(src), 3.0f);
        EXPECT_EQ(m.get(on), 1.0f);
        e.set(on, 0.0f);
        // The slot already had a source, so only Source changes and On stays as set.
        matrix::pick_source(e, 0, slot, 4);  // the slot had a source: only Source changes
        EXPECT_EQ(m.get(on), 0.0f);
    }
    EXPECT_TRUE(matrix::row(m.values(), 0, slot).dimmed);
    r.s().edit(on, 1.0f);
    // A slot with a source but no destination stays dimmed.
    EXPECT_TRUE(matrix::row(m.values(), 0, slot).dimmed);  // no destination yet
    EXPECT_EQ(matrix::describe(m.values(), 0), "Mod Matrix, Layer 1  3 slots active");  // the three default routes
    r.s().edit(dst, 2.0f);
    EXPECT_FALSE(matrix::row(m.values(), 0, slot).dimmed);
    EXPECT_EQ(matrix::describe(m.values(), 0), "Mod Matrix, Layer 1  4 slots active");
    for (int s = 0; s < 2; ++s) r.s().edit(routing_index(1, s, matrix::On), 0.0f);
    // With two of Layer 2's default routes turned off, one remains and the count uses the
    // singular.
    EXPECT_EQ(matrix::describe(m.values(), 1), "Mod Matrix, Layer 2  1 slot active");

    // Clearing through the panel's clear button, then one undo restores all seven values.
    const std::uint32_t depth = matrix::depth_index(0, slot);
    r.s().edit(depth, 0.5f);
    r.s().edit(routing_index(0, slot, matrix::Curve), 2.0f);
    std::vector<float> before;
    const matrix::Row row = matrix::row(m.values(), 0, slot);
    for (std::uint32_t i : row.fields) before.push_back(m.get(i));
    before.push_back(m.get(depth));
    r.click(ctl::MATRIX_L1);
    const Rect p = r.view->panels().back()->rect();
    // Aims at the clear button near the panel's right edge, in the middle of the slot's row,
    // taking rows as 20 pixels tall below one header row.
    r.click(Point{p.x + p.width - 5, p.y + 1 + 20 * (slot + 1) + 10});
    for (std::uint32_t i : row.fields) EXPECT_EQ(m.get(i), 0.0f);
    EXPECT_EQ(m.get(depth), 0.0f);
    r.key(Key::Named::Escape);
    // One undo restores all seven values: the row's fields and the depth.
    ASSERT_TRUE(r.s().undo());
    std::vector<float> after;
    for (std::uint32_t i : row.fields) after.push_back(m.get(i));
    after.push_back(m.get(depth));
    EXPECT_EQ(after, before);
    r.s().edit(routing_index(1, 2, matrix::On), 0.0f);
    EXPECT_EQ(matrix::describe(m.values(), 1), "Mod Matrix, Layer 2  0 slots active");
}

TEST(Editor, MatrixPanelRectFollowsThePageArea) {
    // Worked example: 744 wide and 342 tall, centred in the page area. x = 10 + (1040 - 744) / 2 =
    // 158, and y = 88 + (488 - 342) / 2 = 161.
    EXPECT_EQ(matrix::panel_rect(10, 88, 1040, 488), (Rect{158, 161, 744, 342}));
    // The height shrinks to the 62 pixels available.
    EXPECT_EQ(matrix::panel_rect(0, 0, 800, 62), (Rect{28, 0, 744, 62}));  // two body rows fit
    // The height never drops below 42 pixels, however small the page.
    EXPECT_EQ(matrix::panel_rect(0, 0, 800, 10).height, 42.0f);           // at least one row
}

// EXPECT_DEATH matches its message as a regular expression, so regex metacharacters are
// backslash-escaped to match the text literally.
std::string regex_escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST(EditorDeathTest, MismatchedBindingStopsConstruction) {
    auto bindings = controls_for(std::make_shared<EditLayerCell>());
    // A continuous-value knob is bound to a discrete toggle parameter. Building the editor must
    // stop with a message naming the control, the widget and the parameter.
    bindings[C_OSC1_WAVE] = std::make_unique<ParamKnob>(OSC1_FREE);
    std::vector<EngineEvent> sent;
    EXPECT_DEATH(EditorState(faceplate_layout(), PARAMS, std::move(bindings), std::make_unique<FakeLink>(&sent)),
                 regex_escaped("control \"knob.osc1_wave_l1\" uses ParamKnob on param \"L1 Osc 1 Free\", which is "
                               "discrete (a toggle). ParamKnob needs a continuous param; use a selector, toggle or "
                               "radio control for discrete ones"));
}

}  // namespace
}  // namespace kelvo
