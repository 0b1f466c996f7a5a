/*
 * Checks how RouteList::from_slots turns routing slots into compiled routes, and the curve helpers
 * used on them: curve_value, scale_factor, route_amount and the glyph point strings. The slot
 * helper fills one switched-on slot. Routes drop dead slots, keep the order of the slots, scale
 * depth by destination and take their scale mode from the scale curve and the polarity of the
 * Scale By source.
 */
#include "patch/modulation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvo {
namespace {

// A curve number packs family and variant as family × 3 + variant, so curve 7 is family 2, variant
// 1; the scale curve is packed the same way.
RoutingSlot slot(int source, int dest, float depth, int scale_by = 0, int scale_curve = 0, int curve = 0) {
    RoutingSlot s;
    s.on = 1;
    s.source = static_cast<std::uint8_t>(source);
    s.dest = static_cast<std::uint8_t>(dest);
    s.depth = depth;
    s.scale_by = static_cast<std::uint8_t>(scale_by);
    s.curve_family = static_cast<std::uint8_t>(curve / 3);
    s.curve_variant = static_cast<std::uint8_t>(curve % 3);
    s.scale_curve_family = static_cast<std::uint8_t>(scale_curve / 3);
    s.scale_curve_variant = static_cast<std::uint8_t>(scale_curve % 3);
    return s;
}

TEST(RouteList, CompilesOnlyLiveSlotsWithScaledDepths) {
    RoutingSlot slots[16] = {};
    slots[0] = slot(2, 6, 0.0f);   // Env 2 -> Amp at depth 0: no route
    slots[1] = slot(3, 1, 0.5f);   // LFO 1 -> Pitch: depth cubed x 12
    slots[2] = slot(1, 4, 0.5f);   // Env 1 -> Cutoff: x 48
    slots[3] = slot(0, 4, 1.0f);   // no source
    slots[4] = slot(1, 0, 1.0f);   // no destination
    slots[5] = slot(1, 5, 1.0f);
    slots[5].on = 0;               // off
    slots[6] = slot(5, 3, std::nanf(""));  // NaN depth still routes
    slots[7] = slot(3, 1, 0.160918f);
    // Only slots 1, 2, 6 and 7 survive: depth 0, source 0, dest 0 and an off switch each drop a
    // slot.
    const RouteList list = RouteList::from_slots(slots, 16);
    ASSERT_EQ(list.count, 4);
    // Pitch cubes the depth and times it by 12: 0.5³ × 12 = 1.5.
    EXPECT_FLOAT_EQ(list.routes[0].depth, 1.5f);
    // Routes number sources and destinations one below the slots: slot source 3 and dest 1 become
    // 2 and 0.
    EXPECT_EQ(list.routes[0].source, 2);
    EXPECT_EQ(list.routes[0].dest, 0);
    // Cutoff is linear here: 0.5 × 48 = 24.
    EXPECT_FLOAT_EQ(list.routes[1].depth, 24.0f);
    EXPECT_TRUE(std::isnan(list.routes[2].depth));
    EXPECT_NEAR(list.routes[3].depth, 0.05f, 1e-5f);  // default vibrato slot: 0.160918^3 x 12 = 0.0500029 st
}

TEST(RouteList, ScaleModeFollowsScaleCurveAndSourcePolarity) {
    struct Case {
        int scale_by, scale_curve, mode;
    };
    const Case cases[] = {
        {0, 0, 0},   // no Scale By
        {5, 0, 0},   // Velocity is unipolar
        {6, 0, 0},   // Key counts as unipolar
        {3, 0, 1},   // LFO 1 bipolar
        {12, 0, 1},  // Stack Pos bipolar
        {5, 3, 3},   // Bipolar family
        {5, 6, 2},   // Abs family
        {5, 9, 1},   // Unipolar family
    };
    for (const Case& c : cases) {
        // The trace key packs both inputs, so 503 means Scale By 5 with scale curve 3.
        SCOPED_TRACE(c.scale_by * 100 + c.scale_curve);
        RoutingSlot s = slot(1, 4, 1.0f, c.scale_by, c.scale_curve);
        const RouteList list = RouteList::from_slots(&s, 1);
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(list.routes[0].scale_mode, c.mode);
        // has_scale is 1 exactly when a Scale By source is set, whatever the mode.
        EXPECT_EQ(list.routes[0].has_scale, c.scale_by != 0 ? 1 : 0);
    }
}

TEST(Curves, FamiliesAndVariants) {
    EXPECT_FLOAT_EQ(curve_value(1, 0, 0.0f), -1.0f);  // Bipolar maps 0..1 to -1..1
    EXPECT_FLOAT_EQ(curve_value(1, 0, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(curve_value(3, 0, -1.0f), 0.0f);  // Unipolar maps -1..1 to 0..1
    EXPECT_FLOAT_EQ(curve_value(3, 0, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(curve_value(2, 1, -0.5f), 0.25f);  // Abs Exp
    EXPECT_FLOAT_EQ(curve_value(0, 1, -0.5f), -0.25f); // Exp keeps the sign
    EXPECT_FLOAT_EQ(curve_value(0, 2, -0.25f), -0.5f); // Log keeps the sign
}

TEST(Curves, ScaleByLfoNeverInvertsWithLinButClampsWithBipolar) {
    RoutingSlot lin_slot = slot(1, 4, 1.0f, 3, 0);
    // Scale curve 3 is family 1, variant 0.
    RoutingSlot bip_slot = slot(1, 4, 1.0f, 3, 3);
    const Route lin = RouteList::from_slots(&lin_slot, 1).routes[0];
    const Route bip = RouteList::from_slots(&bip_slot, 1).routes[0];
    // Steps of 0.125 are exact in float, so the loop hits all 17 values from −1 to 1.
    for (float lfo = -1.0f; lfo <= 1.0f; lfo += 0.125f) {
        // The linear curve maps the bipolar LFO to 0..1: −1 gives 0, 0 gives 24, 1 gives 48.
        EXPECT_FLOAT_EQ(route_amount(lin, 1.0f, lfo), 48.0f * (lfo + 1.0f) / 2.0f);
        // The bipolar curve maps 2·lfo − 1 into 0..1 and clamps it, so any LFO at or below 0.5
        // gives 0, and 0.75 gives 24.
        EXPECT_FLOAT_EQ(route_amount(bip, 1.0f, lfo), 48.0f * std::clamp(2.0f * lfo - 1.0f, 0.0f, 1.0f));
    }
    // Family 0 squares in variant 1 (0.5 → 0.25) and takes the square root in variant 2 (0.25 →
    // 0.5); family 2 takes the absolute value (−0.75 → 0.75).
    EXPECT_FLOAT_EQ(scale_factor(0, 1, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(scale_factor(0, 2, 0.25f), 0.5f);
    EXPECT_FLOAT_EQ(scale_factor(2, 0, -0.75f), 0.75f);
}

TEST(CurveGlyphs, PointsAndDomain) {
    const auto glyphs = curve_glyphs();
    const std::string& lin = glyphs[0].points;
    // Points are space-separated "x,y" pairs in a 0..100 box, with y growing downward: the linear
    // glyph runs from (0,100) to (100,0).
    EXPECT_EQ(lin.substr(0, 10), "0.0,100.0 ");
    EXPECT_EQ(lin.substr(lin.size() - 9), "100.0,0.0");
    EXPECT_EQ(glyphs[0].left, 0.0f);
    EXPECT_EQ(glyphs[0].width, 100.0f);
    EXPECT_EQ(glyphs[3].points.substr(0, 11), "50.0,100.0 ");
    EXPECT_EQ(glyphs[3].left, 50.0f);
    EXPECT_EQ(glyphs[3].width, 50.0f);
    // Index 12 is one past curves 0..11 and yields the glyph for curve 0.
    EXPECT_EQ(curve_glyph(12).curve, 0);
    int points = 1;
    for (char c : lin) points += c == ' ';
    // One more point than spaces: 97 points in all.
    EXPECT_EQ(points, 97);
}

}  // namespace
}  // namespace kelvo
