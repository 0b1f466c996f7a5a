// Framework bindings: construction checks with their exact messages, wrappers' parameter lists, preset zones.
#include "ui/model/bindings.h"

#include <gtest/gtest.h>

#include <array>

#include "patch/params.h"
#include "ui/model/controller.h"
#include "ui/model/skin.h"

namespace kelvo {
namespace {

// All three layers are zero-initialised; the count of 3 is what the ParamToggle case reports as "3
// frames".
constexpr std::array<SkinLayer, 3> THREE = {};
constexpr Skin THREE_WAY{"three_way", THREE, 270.0f, 0.0f};

// 0 knob, 1 fader, 2 button with a three-frame skin, 3-5 radio group "mode" (3 buttons), 6 tab of "main",
// 7 preset display, 8 meter.
constexpr std::array<Control, 9> CONTROLS = {{
    {0, 0, 40, 40, "wave", nullptr, ControlKind::Knob, 0, "", 0, false, 0, 0},
    {50, 0, 18, 82, "level", nullptr, ControlKind::Fader, 0, "", 1, false, 0, 0},
    {0, 100, 17, 17, "tri", &THREE_WAY, ControlKind::Button, 0, "", 2, false, 0, 0},
    {0, 120, 17, 17, "mode_0", nullptr, ControlKind::Radio, 0, "mode", 3, false, 0, 0},
    {0, 140, 17, 17, "mode_1", nullptr, ControlKind::Radio, 1, "mode", 4, false, 0, 0},
    {0, 160, 17, 17, "mode_2", nullptr, ControlKind::Radio, 2, "mode", 5, false, 0, 0},
    {100, 0, 92, 18, "main_0", nullptr, ControlKind::Tab, 0, "main", 6, false, 0, 0},
    {200, 0, 200, 18, "program", nullptr, ControlKind::Preset, 0, "", 7, false, 0, 0},
    {0, 200, 18, 100, "out", nullptr, ControlKind::Meter, 0, "", 8, false, 0, 0},
}};
// The nine controls above, an empty second list and a 500 by 400 size.
const Layout LAYOUT{CONTROLS, {}, 500, 400};

// Indices into PARAMS; the messages below name 6 "L1 Osc 1 Free" and 4 "L1 Osc 1 Level", and give
// 22, "L1 Filter Mode", 4 positions.
constexpr std::uint32_t OSC1_WAVE = 0, OSC1_FREE = 6, CROSS_MOD = 15, LEVEL = 4, FILTER_MODE = 22;

// Each case builds a fresh binding and attaches it to one control; value_or("") turns a successful
// attach into an empty string, so the last two cases expect success.
TEST(Bindings, AttachRejectsMismatchesWithTheirMessages) {
    struct Case { ControlId control; std::function<std::unique_ptr<Binding>()> make; std::string error; };
    const Case cases[] = {
        {0, [] { return std::make_unique<ParamKnob>(OSC1_FREE); },
         "uses ParamKnob on param \"L1 Osc 1 Free\", which is discrete (a toggle). ParamKnob needs a continuous "
         "param; use a selector, toggle or radio control for discrete ones"},
        {1, [] { return std::make_unique<ParamKnob>(LEVEL); },
         "is a fader but is bound with ParamKnob, which drives knobs. Use the fader's own binding"},
        {0, [] { return std::make_unique<ParamFader>(LEVEL); },
         "is a knob but is bound with ParamFader, which drives faders. Use the knob's own binding"},
        {2, [] { return std::make_unique<ParamToggle>(OSC1_FREE); },
         "has skin \"three_way\" of 3 frames, a 3-way switch, but is bound with ParamToggle, which flips between "
         "two. Bind it with ParamSelector to a stepped param"},
        {0, [] { return std::make_unique<ParamToggle>(OSC1_FREE); },
         "is a knob but is bound with ParamToggle, which drives toggles and buttons. Use the knob's own binding"},
        {3, [] { return std::make_unique<ParamRadio>(LEVEL); },
         "uses ParamRadio on param \"L1 Osc 1 Level\", which is not stepped. Make it ParamSpec::stepped(..) with one "
         "label per button of group \"mode\""},
        {3, [] { return std::make_unique<ParamRadio>(FILTER_MODE); },
         "is in radio group \"mode\", which has 3 buttons, but param \"L1 Filter Mode\" has 4 positions. Give the "
         "param one label per button"},
        {0, [] { return std::make_unique<ParamRadio>(FILTER_MODE); },
         "is a knob but is bound with ParamRadio, which drives radio buttons (radio.<group>.<position>). Use the "
         "knob's own binding"},
        {6, [] { return std::make_unique<TabButton>(std::nullopt, "other"); },
         "is a tab but is bound with TabButton, which drives tabs. Use the tab's own binding"},
        {7, [] { return std::make_unique<PanelButton>(std::vector<std::uint32_t>{}, nullptr); },
         "is a preset but is bound with PanelButton, which opens a panel from a button or action. Make it "
         "button.<name> or action.<name>"},
        {0, [] { return std::make_unique<Unbound>(); },
         "is a knob but is bound with Unbound, which binds only display controls (scope, meter, canvas). Use the "
         "knob's own binding"},
        {0, [] { return std::make_unique<PresetCommand>(PresetCommandKind::Save); },
         "is a knob but is bound with PresetCommand, which drives actions. Use the knob's own binding"},
        {0, [] { return std::make_unique<ParamKnob>(OSC1_WAVE); }, ""},
        {8, [] { return std::make_unique<Unbound>(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto b = c.make();
        // Messages start with the verb because attach leaves out the control's name, which
        // Controller::build prefixes (next test).
        EXPECT_EQ(b->attach(CONTROLS[c.control], PARAMS, LAYOUT).value_or(""), c.error);
    }
}

TEST(Bindings, ControllerNamesTheControlByItsIdentifier) {
    std::vector<std::unique_ptr<Binding>> bindings;
    // Nine ParamKnobs on a toggle param all fail; build reports only control 0's error, prefixed
    // with its identifier "knob.wave".
    for (std::size_t i = 0; i < CONTROLS.size(); ++i) bindings.push_back(std::make_unique<ParamKnob>(OSC1_FREE));
    auto built = Controller::build(LAYOUT, PARAMS, std::move(bindings));
    ASSERT_TRUE(std::holds_alternative<std::string>(built));
    EXPECT_EQ(std::get<std::string>(built),
              "control \"knob.wave\" uses ParamKnob on param \"L1 Osc 1 Free\", which is discrete (a toggle). "
              "ParamKnob needs a continuous param; use a selector, toggle or radio control for discrete ones");
    // Radio identifiers join kind, group and position: control 4 is position 1 of group "mode".
    EXPECT_EQ(control_identifier(CONTROLS[4]), "radio.mode.1");
}

TEST(Bindings, DimmedAppendsWatchedParamsOnceAndOnlyChangesDrawing) {
    // The watched list repeats CROSS_MOD and includes the wrapped param itself; params() keeps the
    // wrapped param first and adds each other index once, giving {0, 15, 7}.
    auto dimmed = BindingExt::dimmed_when(std::make_unique<ParamKnob>(OSC1_WAVE), {CROSS_MOD, OSC1_WAVE, CROSS_MOD, 7},
                                          [](const Model& m) { return m.get(CROSS_MOD) == 1.0f; });
    EXPECT_EQ(dimmed->params(), (std::vector<std::uint32_t>{OSC1_WAVE, CROSS_MOD, 7}));
    ASSERT_FALSE(dimmed->attach(CONTROLS[0], PARAMS, LAYOUT));
    Model model(PARAMS);
    Edit edit = model.edit(EditOrigin::User);
    EXPECT_FALSE(dimmed->display(model).dimmed);
    edit.set(CROSS_MOD, 1.0f);
    // Setting CROSS_MOD to 1 makes the predicate true, so dimmed follows the model with no further
    // call.
    EXPECT_TRUE(dimmed->display(model).dimmed);
    dimmed->on_event(ev::Wheel{{}, {}, 0, -1}, edit);  // still takes events while dimmed
    // A wheel step of -1 moves the stepped wave one position down, from its default 2 to 1.
    EXPECT_EQ(model.get(OSC1_WAVE), 1.0f);
    // steps reports the wave's four positions, 0..3, unchanged by dimming.
    EXPECT_EQ(dimmed->display(model).steps, 4);
}

TEST(Bindings, PresetDisplayZonesAndCommands) {
    PresetButton program;
    ASSERT_FALSE(program.attach(CONTROLS[7], PARAMS, LAYOUT));
    Model model(PARAMS);
    Edit edit = model.edit(EditOrigin::User);
    // The display is 200 wide at x 200, so each zone is 16 wide: 215.9 falls in the left zone,
    // 216.0 and 383.9 in the middle, and 384.0 (400 minus 16) in the right.
    for (float x : {215.9f, 216.0f, 383.9f, 384.0f}) {  // zone = min(0.25 * 200, 16) at both ends
        program.on_event(ev::Press{{}, {x, 5}, 0}, edit);
        // The click acts on the zone chosen by the preceding press's position.
        program.on_event(ev::Click{{}, 1}, edit);
    }
    const auto requests = model.take_requests();
    using K = Request::Kind;
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], (Request{K::StepPreset, 0, 7, 0, 0.0f}));
    EXPECT_EQ(requests[1].kind, K::OpenBrowser);
    EXPECT_EQ(requests[2].kind, K::OpenBrowser);
    EXPECT_EQ(requests[3], (Request{K::StepPreset, 1, 7, 0, 0.0f}));
    EXPECT_EQ(PresetCommand(PresetCommandKind::SaveAs).describe(model), "Save preset as\u2026");
}

}  // namespace
}  // namespace kelvo
