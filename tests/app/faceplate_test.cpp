// The faceplate table: ids, pages, hit testing, identifiers and skins.
#include "app/faceplate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "app/skins.h"
#include "ui/core/gesture_recognizer.h"

namespace kelvo {
namespace {

std::optional<ControlId> hit_on(std::uint16_t page, Point at) {
    const std::uint16_t pages[] = {page};
    return hit_test(faceplate_layout(), pages, at);
}

// Control ids must equal their index in the table. The first ten controls carry no page, and every
// later one does. A control's identifier joined with its page number must be unique, so two
// controls may share an identifier only when they sit on different pages.
TEST(Faceplate, IdsAreIndicesAndEveryControlFitsTheWindow) {
    const Layout& l = faceplate_layout();
    ASSERT_EQ(l.controls.size(), 240u);
    ASSERT_EQ(l.groups.size(), 1u);
    EXPECT_EQ(l.groups[0].name, "main");
    EXPECT_EQ(l.groups[0].pages.size(), 3u);
    std::set<std::string> identifiers;
    for (std::size_t i = 0; i < l.controls.size(); ++i) {
        const Control& c = l.controls[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, i);
        EXPECT_GE(c.x, 0.0f);
        EXPECT_LE(c.x + c.width, l.width);
        EXPECT_LE(c.y + c.height, l.height);
        EXPECT_EQ(c.has_page, i >= 10);
        EXPECT_TRUE(identifiers.insert(control_identifier(c) + std::to_string(c.page)).second);
        // Page controls lie inside the page area.
        if (c.has_page) {
            // A page control may not start above the top of the group's page area.
            EXPECT_GE(c.y, l.groups[0].y);
        }
    }
}

// The same point resolves differently per page. At 710,150, page 0 hits control 32, page 1 hits
// its Layer 2 copy, and page 2 hits nothing. Header controls answer whichever page is shown.
TEST(Faceplate, HitTestsFollowTheShownPage) {
    struct Case { std::uint16_t page; Point at; std::optional<ControlId> hit; };
    const Case cases[] = {
        {0, {710, 150}, 32},                // filter_mode_l1_1
        {2, {710, 150}, std::nullopt},      // inside DYNAMICS, on no control
        {1, {355, 370}, ctl::LFO2_LINK},
        {0, {355, 370}, std::nullopt},      // lfo2_link exists only on the Layer 2 page
        {1, {710, 150}, ctl::on_layer2(32)},
        {2, {700, 50 + 10}, ctl::TAB_L1},   // the header is on every page
    };
    for (const Case& c : cases) {
        // The trace names the page and point, so a failing case can be told apart from the others.
        SCOPED_TRACE(testing::Message() << c.page << " " << c.at.x << "," << c.at.y);
        EXPECT_EQ(hit_on(c.page, c.at), c.hit);
    }
}

TEST(Faceplate, IdentifiersAndLayerTwoCopies) {
    // The identifier's form depends on the kind. Knobs give kind and name. Radio buttons add their
    // position after a dot. The tab's identifier is checked as a whole string, with the position
    // it carries checked separately.
    EXPECT_EQ(control_identifier(CONTROLS[14]), "knob.osc1_wave_l1");
    EXPECT_EQ(control_identifier(CONTROLS[33]), "radio.filter_mode_l1.2");
    EXPECT_EQ(control_identifier(CONTROLS[ctl::on_layer2(33)]), "radio.filter_mode_l2.2");
    EXPECT_EQ(control_identifier(CONTROLS[8]), "tab.main_2");
    EXPECT_EQ(CONTROLS[8].position, 2);
    EXPECT_EQ(CONTROLS[ctl::MATRIX_L2].name, "matrix_l2");
    EXPECT_EQ(CONTROLS[188].name, "arp_swing_l2");
    // Every Layer 1 page control from 10 to 98 must have a Layer 2 copy through ctl::on_layer2.
    // The copy keeps kind, skin and x, and always sits on page 1.
    for (ControlId id = 10; id <= 98; ++id) {
        const Control& a = CONTROLS[id];
        const Control& b = CONTROLS[ctl::on_layer2(id)];
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.skin, a.skin);
        EXPECT_EQ(b.x, a.x);
        EXPECT_EQ(b.page, 1);
    }
}

// These are seven of the sixteen skins. Each case fixes the name, layer count and first layer's
// logical size. Every skin in the table has a 270-degree sweep, and only the nine-layer sheets
// step 15 degrees.
TEST(Skins, SixteenSheetsWithTheirLayers) {
    struct Case { const Skin* skin; const char* name; std::size_t layers; float w; float h; float step; };
    const Case cases[] = {
        {&FADER_18X82, "fader_18x82", 4, 18, 82, 0},       {&FADER_24X146, "fader_24x146", 4, 24, 146, 0},
        {&SWITCH_16X16, "switch_16x16", 2, 16, 16, 0},     {&ROCKER_36X23_3, "rocker_36x23_3", 2, 36, 23.3f, 0},
        {&TAB_FX, "tab_fx", 2, 92, 18, 0},                 {&KNOB_48, "knob_48", 9, 48, 48, 15},
        {&WAVE_LFO, "wave_lfo", 9, 40, 40, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.skin->name, c.name);
        ASSERT_EQ(c.skin->layers.size(), c.layers);
        EXPECT_EQ(c.skin->layers[0].width, c.w);
        EXPECT_EQ(c.skin->layers[0].height, c.h);
        EXPECT_EQ(c.skin->sweep_deg, 270.0f);
        EXPECT_EQ(c.skin->step_deg, c.step);
    }
    // FADER_24X130 is not in the table. Its cap is a fractional height, so it is compared with a
    // float tolerance.
    EXPECT_FLOAT_EQ(FADER_24X130.layers[2].height, 14.4f);  // the cap
    std::set<std::string_view> names;
    for (const Skin* s : SKINS) names.insert(s->name);
    // A set of sixteen names shows that SKINS holds at least sixteen distinct names.
    EXPECT_EQ(names.size(), 16u);
}

}  // namespace
}  // namespace kelvo
