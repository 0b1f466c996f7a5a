// Compositor: damage bookkeeping, overlays, backgrounds, image variants, sprite widgets and the dimmed looks.
#include "ui/core/compositor.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>

#include "../../support/png_fixture.h"
#include "ui/core/image.h"
#include "ui/core/widgets.h"
#include "ui/model/skin.h"

namespace kelvo {
namespace {

using testing::opaque;
using testing::solid_png;

// Fills its control with one colour; records how often it drew.
struct Solid final : Widget {
    // Packed colour; draw reads bits 16 to 23 as red, 8 to 15 as green and 0 to 7 as blue, and
    // ignores the top byte.
    std::uint32_t colour;
    // Counted on each draw call, so a test can tell whether the compositor drew this control at
    // all, for example 0 while its page is hidden.
    int draws = 0;
    explicit Solid(std::uint32_t c) : colour(c) {}
    // Fills the control's own logical rectangle and ignores the scale and the display state, so
    // the pixels depend only on colour and control geometry.
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay&) override {
        ++draws;
        cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
        cairo_fill(cr);
    }
};

// Overlay with a fixed logical rectangle and an opacity flag, drawn as solid blue. The tests push
// an opaque one to hide the controls beneath it and set a see-through one that hides nothing.
struct Box final : Overlay {
    Rect r;
    bool is_opaque;
    Box(Rect rr, bool o) : r(rr), is_opaque(o) {}
    Rect rect() const override { return r; }
    // The compositor reads this flag to decide whether controls under the rectangle can be left
    // out of repaints.
    bool opaque() const override { return is_opaque; }
    void draw(cairo_t* cr, float) override {
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_fill(cr);
    }
};

// Two controls on a 100 x 60 face; control 1 sits on page 1 of group "g" (area 50..100 x 0..60).
struct Face {
    // Control b at 60..80 x 10..30 lies inside the group area 50..100 x 0..60. Showing its page
    // therefore damages exactly that area, which the page test expects as "50,0 50x60;".
    std::array<Control, 2> controls{{
        {10, 10, 20, 20, "a", nullptr, ControlKind::Canvas, 0, "", 0, false, 0, 0},
        {60, 10, 20, 20, "b", nullptr, ControlKind::Canvas, 0, "", 1, true, 0, 1},
    }};
    // Two null faceplates give group g two pages, 0 and 1, so show_page(0, 2) is out of range and
    // dies.
    std::array<const Faceplate*, 2> pages{nullptr, nullptr};
    std::array<PageGroup, 1> groups{{{"g", pages, 50, 0, 50, 60}}};
    // A 100 x 60 logical face: at scale 1 the frame is 100 x 60, and at scale 2 it is 200 x 120,
    // as the overlay test asserts.
    Layout layout{controls, groups, 100, 60, nullptr};
};

// Writes each rectangle as "x,y WxH;" in list order with nothing between the entries, so an empty
// list gives "" and the expected strings also check order.
std::string rects(const std::vector<IRect>& list) {
    std::string s;
    for (const IRect& r : list) s += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + ";";
    return s;
}

// Renders with the given widgets (blank ones when empty) and returns what was repainted.
std::vector<IRect> render(Compositor& c, Frame& frame, std::vector<std::unique_ptr<Widget>>& widgets,
                          std::vector<ControlDisplay> displays = {}) {
    // One default display per widget, so the display and widget vectors handed to render have the
    // same length.
    if (displays.empty()) displays.assign(widgets.size(), ControlDisplay{});
    return c.render(frame, displays, widgets);
}

// Widget i is coloured (200, i * 50, 0): widget 0 is (200, 0, 0) and widget 1 is (200, 50, 0), the
// colours the pixel checks expect.
std::vector<std::unique_ptr<Widget>> solids(std::size_t n) {
    std::vector<std::unique_ptr<Widget>> w;
    for (std::size_t i = 0; i < n; ++i) w.push_back(std::make_unique<Solid>(opaque(200, static_cast<std::uint8_t>(i * 50), 0)));
    return w;
}

TEST(Compositor, DamageKeepsOnlyRectanglesNotContainedInOthers) {
    Face f;
    Compositor c(f.layout);
    Frame frame(c.frame_size());
    auto widgets = solids(2);
    EXPECT_EQ(rects(render(c, frame, widgets)), "0,0 100x60;");  // a new compositor repaints everything once
    // After the first full repaint nothing is left damaged, so a second render repaints nothing.
    EXPECT_TRUE(render(c, frame, widgets).empty());
    struct Step {
        IRect damage;
        const char* list;
    } steps[] = {
        {{10, 10, 5, 5}, "10,10 5x5;"},
        {{11, 11, 2, 2}, "10,10 5x5;"},                       // already covered
        {{40, 40, 5, 5}, "10,10 5x5;40,40 5x5;"},
        {{0, 0, 50, 50}, "0,0 50x50;"},                       // contains both
        {{90, 50, 30, 30}, "0,0 50x50;90,50 10x10;"},         // clipped to the frame
        {{200, 200, 5, 5}, "0,0 50x50;90,50 10x10;"},         // outside: ignored
        {{5, 5, 0, 9}, "0,0 50x50;90,50 10x10;"},             // empty: ignored
    };
    // Damage accumulates across the steps, and each expected list is the whole list so far. For
    // 90,50 30x30 the frame edge at 100 x 60 cuts it to 90..100 x 50..60, which is 10x10. At the
    // later render, 0,0 50x50 grows to -1,-1 52x52 and is clipped to 0,0 51x51, while 90,50 10x10
    // grows to 89,49 12x12 and is clipped to 89,49 11x11.
    for (const Step& s : steps) {
        c.damage(s.damage);
        EXPECT_EQ(rects(c.damage_list()), s.list);
    }
    // The repainted rectangles are the damaged ones grown by a pixel for antialiased edges.
    EXPECT_EQ(rects(render(c, frame, widgets)), "0,0 51x51;89,49 11x11;");
}

TEST(Compositor, OpaqueOverlayHidesControlsFromRepaint) {
    Face f;
    Compositor c(f.layout, 2.0f);
    // Scale 2 doubles the 100 x 60 logical face.
    EXPECT_EQ(c.frame_size(), (Size{200, 120}));
    Frame frame(c.frame_size());
    auto widgets = solids(2);
    render(c, frame, widgets);
    c.push_overlay(std::make_shared<Box>(Rect{5, 5, 30, 30}, true));
    // Pushing the panel damages its own area: logical 5,5 30x30 times 2 gives physical 10,10
    // 60x60.
    EXPECT_EQ(rects(c.damage_list()), "10,10 60x60;");
    render(c, frame, widgets);
    // Control 0 spans 10..30 on both axes, inside the panel's 5..35, so its damage is dropped.
    c.damage_control(0);  // entirely under the opaque panel
    EXPECT_TRUE(c.damage_list().empty());
    c.set_top(std::make_shared<Box>(Rect{60, 10, 10, 10}, false));  // a see-through tooltip hides nothing
    render(c, frame, widgets);
    c.damage_control(1);
    // Control 1 at logical 60,10 20x20 becomes 120,20 40x40. The see-through tooltip over it does
    // not suppress that damage.
    EXPECT_EQ(rects(c.damage_list()), "120,20 40x40;");
    render(c, frame, widgets);
    // Popping the panel damages its area again, so the controls it covered are repainted.
    c.pop_overlay();
    EXPECT_EQ(rects(c.damage_list()), "10,10 60x60;");
    render(c, frame, widgets);
    // Physical 25,25 is logical 12.5,12.5, inside control 0, which is widget 0's (200, 0, 0).
    EXPECT_EQ(frame.pixel(25, 25), opaque(200, 0, 0)) << "control 0 is back after the panel closed";
}

TEST(Compositor, PagesDecideWhichControlsDrawAndDamageTheirArea) {
    Face f;
    Compositor c(f.layout);
    Frame frame(c.frame_size());
    auto widgets = solids(2);
    // solids() creates only Solid objects, so the downcast reaches their draw counter.
    auto* b = static_cast<Solid*>(widgets[1].get());
    render(c, frame, widgets);
    EXPECT_EQ(b->draws, 0) << "control b is on page 1, page 0 is shown";
    // Group 0, page 1: at scale 1 this damages the group area 50,0 50x60.
    c.show_page(0, 1);
    EXPECT_EQ(rects(c.damage_list()), "50,0 50x60;");
    // Control 1 lies inside the damaged 50..100 band and control 0 lies wholly to its left, which
    // matches these two answers.
    EXPECT_TRUE(c.will_draw(1));
    EXPECT_FALSE(c.will_draw(0));
    render(c, frame, widgets);
    EXPECT_EQ(b->draws, 1);
    // Logical 70,20 is inside control b, drawn with widget 1's colour.
    EXPECT_EQ(frame.pixel(70, 20), opaque(200, 50, 0));
    c.show_page(0, 1);
    EXPECT_TRUE(c.damage_list().empty()) << "showing the shown page changes nothing";
    EXPECT_DEATH(c.show_page(0, 2), "page group g has no page 2");
    // A 10 x 10 frame differs from the 100 x 60 frame_size(), so render stops.
    Frame wrong(10, 10);
    std::vector<ControlDisplay> displays(2);
    EXPECT_DEATH(c.render(wrong, displays, widgets), "render target must match Compositor::frame_size\\(\\)");
}

TEST(Compositor, PartDamageStaysInsideAShownUncoveredControl) {
    const struct {
        const char* what;
        ControlId control;
        Rect part;
        bool page_1;         // show page 1 of the group first
        bool opaque_overlay; // an opaque panel over control 0
        const char* damaged;
    } cases[] = {
        {"a part, rounded outward to physical pixels", 0, {12, 14, 4, 3.7f}, false, false, "24,28 8x8;"},
        {"clipped to the control", 0, {5, 25, 40, 10}, false, false, "20,50 40x10;"},
        {"control on a page not shown", 1, {62, 12, 4, 4}, false, false, ""},
        {"its page shown", 1, {62, 12, 4, 4}, true, false, "124,24 8x8;"},
        {"under an opaque panel", 0, {12, 14, 4, 4}, false, true, ""},
    };
    // Each case builds a fresh face and compositor at scale 2, so no damage or page state carries
    // over between cases.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Face f;
        Compositor c(f.layout, 2.0f);
        Frame frame(c.frame_size());
        auto widgets = solids(2);
        if (k.page_1) c.show_page(0, 1);
        if (k.opaque_overlay) c.push_overlay(std::make_shared<Box>(Rect{5, 5, 30, 30}, true));
        render(c, frame, widgets);
        // Worked cases: part 12,14 4x3.7 at scale 2 is 24,28 8x7.4, rounded outward to 8x8. Part
        // 5..45 x 25..35 clipped to control 0's 10..30 leaves 10..30 x 25..30, which is 40,10
        // physical pixels at 20,50. Parts of a hidden or fully covered control give no damage.
        c.damage_part(k.control, k.part);
        EXPECT_EQ(rects(c.damage_list()), k.damaged);
    }
}

TEST(Compositor, BadgeSitsBottomLeftAndDamagesOldAndNewBoxes) {
    Face f;
    Compositor c(f.layout);
    Frame frame(c.frame_size());
    auto widgets = solids(2);
    render(c, frame, widgets);
    // A two-character badge, which makes the box width 6 + (2 * 4 - 1) * 1.5 in the comment below.
    c.set_badge("ab");
    // x 4, width 6 + (2 * 4 - 1) * 1.5 = 16.5; y 60 - 4 - 13.5 = 42.5, height 13.5
    EXPECT_EQ(rects(c.damage_list()), "4,42 17x14;");
    render(c, frame, widgets);
    EXPECT_EQ(frame.pixel(5, 43) & 0xFFFFFF, 0x070707u) << "black at 78 % over the plain faceplate (30 * 0.22)";
    // Clearing the badge damages the box it last covered, the same rectangle that showing it
    // damaged.
    c.set_badge(std::nullopt);
    EXPECT_EQ(rects(c.damage_list()), "4,42 17x14;");
}

TEST(Images, VariantIsTheSmallestScaleAtOrAboveTheNeed) {
    const std::array<ImageVariant, 3> v{{{1.0f, {}}, {1.5f, {}}, {2.0f, {}}}};
    const struct {
        float need, chosen;
    } cases[] = {{0.75f, 1.0f}, {1.0f, 1.0f}, {1.25f, 1.5f}, {1.5f, 1.5f}, {1.75f, 2.0f}, {3.0f, 2.0f}};
    // A need above the largest scale, here 3.0, falls back to the largest variant, 2.0.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.need);
        EXPECT_EQ(choose_variant(v, k.need)->scale, k.chosen);
    }
    // With no variants there is nothing to choose, so the result is null.
    EXPECT_EQ(choose_variant({}, 1.0f), nullptr);
}

TEST(Images, ScaleOnePointTwoFiveResamplesTheOnePointFiveImageOnce) {
    // Clears the asset cache first, so the first raster call decodes instead of finding a surface
    // cached by an earlier test.
    forget_assets();
    // 1.0 is red and 1.5 green: the colour shows which variant was taken.
    static const auto RED = solid_png(20, 10, 1, 0, 0);
    static const auto GREEN = solid_png(30, 15, 0, 1, 0);
    static const std::array<ImageVariant, 2> v{{{1.0f, RED}, {1.5f, GREEN}}};
    const AssetCounts before = asset_counts();
    // Logical 20 x 10 at scale 1.25 needs 25 x 12.5 pixels. The smallest variant at or above 1.25
    // is the green 1.5 image of 30 x 15, resampled down to 25 x 13.
    cairo_surface_t* s = raster(v, 20.0f, 10.0f, 1.25f, "test");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(s), 25);
    EXPECT_EQ(cairo_image_surface_get_height(s), 13);  // round(12.5)
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
    // A green pixel in the first row shows that the 1.5 variant was taken, not the red 1.0 one.
    EXPECT_EQ(px[5], opaque(0, 255, 0));
    // A second call with the same variants, size and scale returns the same surface pointer.
    EXPECT_EQ(raster(v, 20.0f, 10.0f, 1.25f, "test"), s) << "cached for the scale";
    EXPECT_EQ(asset_counts().decoded - before.decoded, 1u);
    EXPECT_EQ(asset_counts().resampled - before.resampled, 1u);
    // At scale 1.5 the 30 x 15 decode already has the needed size, so no further resampling
    // happens.
    cairo_surface_t* exact = raster(v, 20.0f, 10.0f, 1.5f, "test");
    EXPECT_EQ(cairo_image_surface_get_width(exact), 30);
    EXPECT_EQ(asset_counts().resampled - before.resampled, 1u) << "an exact size is used as decoded";
    forget_assets();
}

TEST(Images, CorruptEmbeddedPngStopsWithItsScaleAndName) {
    forget_assets();
    static auto broken = solid_png(8, 8, 1, 1, 1);
    // Cutting the PNG to half its bytes leaves a file that starts correctly but is truncated.
    broken.resize(broken.size() / 2);
    static const std::array<ImageVariant, 1> v{{{1.5f, broken}}};
    EXPECT_DEATH(raster(v, 8.0f, 8.0f, 1.5f, "knob_36"), "faceplate PNG for scale 1.5 \\(knob_36\\) is corrupt: .+");
    // Four bytes that are no PNG at all; the message prints the scale 2.0 as "2".
    static const std::array<std::uint8_t, 4> junk{1, 2, 3, 4};
    static const std::array<ImageVariant, 1> w{{{2.0f, junk}}};
    EXPECT_DEATH(raster(w, 8.0f, 8.0f, 2.0f, "faceplate"), "faceplate PNG for scale 2 \\(faceplate\\) is corrupt: .+");
}

// Sprite fixtures: a 40 x 40 knob whose pointer layer is a white bar from the centre straight up, and a 4-layer
// 20 x 80 fader whose layers are solid colours.
struct Sprites {
    // A white 4 x 18 bar at x 18..22 and y 2..20 runs from the knob centre (20, 20) straight up.
    std::vector<std::uint8_t> pointer = testing::png_of(40, 40, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 18, 2, 4, 18);
        cairo_fill(cr);
    });
    // Grey body layer that stays still under the turning pointer.
    std::vector<std::uint8_t> body = solid_png(40, 40, 0.25, 0.25, 0.25);
    std::array<ImageVariant, 1> pointer_v{{{1.0f, pointer}}};
    std::array<ImageVariant, 1> body_v{{{1.0f, body}}};
    // Without steps a two-layer knob keeps layer 0 still and turns layer 1.
    std::array<SkinLayer, 2> knob_layers{{{body_v, 40, 40}, {pointer_v, 40, 40}}};
    // A 270 degree travel, the range knob_angle is checked with below.
    Skin knob{"knob", knob_layers, 270.0f, 0.0f};

    // Fader layers: blue track, green lit fill, white cap, and a 0.2 grey cap (51 in 8 bits) used
    // when dimmed.
    std::vector<std::uint8_t> track = solid_png(20, 80, 0.0, 0.0, 1.0);
    std::vector<std::uint8_t> lit = solid_png(20, 80, 0.0, 1.0, 0.0);
    std::vector<std::uint8_t> cap = solid_png(20, 12, 1.0, 1.0, 1.0);
    std::vector<std::uint8_t> dark = solid_png(20, 12, 0.2, 0.2, 0.2);
    std::array<ImageVariant, 1> tv{{{1.0f, track}}}, lv{{{1.0f, lit}}}, cv{{{1.0f, cap}}}, dv{{{1.0f, dark}}};
    std::array<SkinLayer, 4> fader_layers{{{tv, 20, 80}, {lv, 20, 80}, {cv, 20, 12}, {dv, 20, 12}}};
    Skin fader{"fader", fader_layers, 270.0f, 0.0f};

    std::array<Control, 2> controls{{
        {0, 0, 40, 40, "k", &knob, ControlKind::Knob, 0, "", 0, false, 0, 0},
        {50, 0, 20, 80, "f", &fader, ControlKind::Fader, 0, "", 1, false, 0, 0},
    }};
    // An 80 x 80 face with no page groups: the knob at 0..40 and the fader at 50..70, leaving x
    // 40..50 as plain faceplate.
    Layout layout{controls, {}, 80, 80, nullptr};
    // Each fixture starts and ends with an empty asset cache.
    Sprites() { forget_assets(); }
    ~Sprites() { forget_assets(); }
};

TEST(SpriteWidgets, KnobPointerIsUpAtHalfAndTurns135DegreesEachWay) {
    Sprites s;
    auto widget = widget_for(s.controls[0]);
    const struct {
        float value;
        int x, y;  // a pixel 14 px from the centre (20, 20) along the expected pointer direction
    } cases[] = {{0.5f, 20, 6}, {0.0f, 10, 30}, {1.0f, 30, 30}};
    // The pixels are 14 px from the centre. At 0.5 the pointer is up: (20, 6). At 0.0 it turns
    // -135 degrees, to dx -14 * sin 135 = -9.9 and dy +9.9, giving (10, 30). At 1.0 it turns +135
    // degrees, giving (30, 30).
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        Frame frame(40, 40);
        cairo_t* cr = cairo_create(frame.surface());
        ControlDisplay d;
        d.value = k.value;
        widget->draw(cr, s.controls[0], 1.0f, d);
        cairo_destroy(cr);
        // Flushes cairo's drawing so the pixel reads see it.
        frame.flush();
        EXPECT_EQ(frame.pixel(k.x, k.y), opaque(255, 255, 255));
        EXPECT_EQ(frame.pixel(20, 6) == opaque(255, 255, 255), k.value == 0.5f) << "only the middle points up";
    }
    // Values 0..1 map linearly onto plus or minus half the 270 degree range: (v - 0.5) * 270.
    EXPECT_FLOAT_EQ(knob_angle(0.0f, 270.0f), -135.0f);
    EXPECT_FLOAT_EQ(knob_angle(1.0f, 270.0f), 135.0f);
    EXPECT_EQ(knob_frame(0.0f, 15.0f, 9), 1);
    EXPECT_EQ(knob_frame(7.5f, 15.0f, 9), 5);    // half a step shows the middle body frame
    EXPECT_EQ(knob_frame(-7.5f, 15.0f, 9), 5);   // negative angles wrap the same way
    EXPECT_EQ(knob_frame(14.9f, 15.0f, 9), 1);   // a whole step comes back to the first frame
}

TEST(SpriteWidgets, DimmedKnobIsFortyPercentOverTheBackgroundAndDimmedFaderShowsItsDarkCap) {
    Sprites s;
    Compositor c(s.layout);
    std::vector<std::unique_ptr<Widget>> widgets;
    for (const Control& k : s.controls) widgets.push_back(widget_for(k));
    // The knob leaves dimming to the compositor, which blends it over the background; the fader
    // draws its own dimmed look with the dark cap.
    EXPECT_FALSE(widgets[0]->draws_dimmed());
    EXPECT_TRUE(widgets[1]->draws_dimmed());
    std::vector<ControlDisplay> displays(2);
    displays[0].value = 0.5f;
    displays[1].value = 0.5f;
    Frame lit(c.frame_size()), dim(c.frame_size());
    c.render(lit, displays, widgets);
    displays[0].dimmed = displays[1].dimmed = true;
    // The first render left nothing damaged, and damage is tracked by the compositor, not per
    // frame. Without this, nothing would be drawn into the dim frame.
    c.damage_all();
    c.render(dim, displays, widgets);
    // x 45 lies between the knob (0..40) and the fader (50..70), so this pixel is bare faceplate.
    const std::uint32_t bg = lit.pixel(45, 79);  // plain faceplate between the controls
    int checked = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const std::uint32_t d = lit.pixel(x, y), got = dim.pixel(x, y);
            for (int sh = 0; sh < 24; sh += 8) {
                // Per channel, 102/256 (about 40 %) of the lit pixel plus 154/256 of the
                // background, with +128 rounding to nearest. For example, lit 255 over background
                // 30 gives (26010 + 4620 + 128) >> 8 = 120.
                const std::uint32_t want = (((d >> sh) & 0xFF) * 102 + ((bg >> sh) & 0xFF) * 154 + 128) >> 8;
                ASSERT_EQ((got >> sh) & 0xFF, want) << x << "," << y;
            }
            ++checked;
        }
    }
    // 40 x 40 = 1600, so every knob pixel was checked.
    EXPECT_EQ(checked, 1600);
    // Fader at 0.5: cap 12 px tall at y = 34; the lit fill below it turns back into the blue track.
    EXPECT_EQ(lit.pixel(60, 20), opaque(0, 0, 255));
    EXPECT_EQ(lit.pixel(60, 70), opaque(0, 255, 0));
    EXPECT_EQ(lit.pixel(60, 40), opaque(255, 255, 255));
    // Dimmed, the fader shows no lit fill: below the cap the blue track shows.
    EXPECT_EQ(dim.pixel(60, 70), opaque(0, 0, 255));
    // The dimmed cap is the 0.2 grey layer, 0.2 * 255 = 51.
    EXPECT_EQ(dim.pixel(60, 40), opaque(51, 51, 51));
}

}  // namespace
}  // namespace kelvo
