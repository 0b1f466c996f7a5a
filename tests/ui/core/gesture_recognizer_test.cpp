// Gesture recognizer: clicks versus drags, click counts, hover and hold, pages, key focus and Key names.
#include "ui/core/gesture_recognizer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kelvo {
namespace {

// A: no page at (0,0). B and C share a rectangle on pages 0 and 1 of group 0. M: a meter over A, never hit.
constexpr std::array<Control, 4> CONTROLS = {{
    {0, 0, 20, 20, "a", nullptr, ControlKind::Knob, 0, "", 0, false, 0, 0},
    {30, 0, 20, 20, "b", nullptr, ControlKind::Knob, 0, "", 1, true, 0, 0},
    {30, 0, 20, 20, "c", nullptr, ControlKind::Button, 0, "", 2, true, 0, 1},
    {0, 0, 20, 20, "m", nullptr, ControlKind::Meter, 0, "", 3, false, 0, 0},
}};
// Group g covers the whole 100 x 100 face and has no faceplates.
constexpr std::array<PageGroup, 1> GROUPS = {{{"g", {}, 0, 0, 100, 100}}};
const Layout LAYOUT{CONTROLS, GROUPS, 100, 100};

// Event names are indexed by the variant's index, so NAMES must follow the variant's order. A
// Click adds its count, a DragEnd adds its target or "none", and the control id follows "@".
std::string text(const ControlEvents& events) {
    static constexpr std::array<const char*, 14> NAMES = {"DropPaths", "DropItems", "Press", "Release", "Click",
                                                          "DragStart", "Drag", "DragEnd", "Wheel", "Enter",
                                                          "Move", "Leave", "Hold", "Key"};
    std::string s;
    for (const auto& [id, e] : events) {
        if (!s.empty()) s += ' ';
        s += NAMES[e.index()];
        if (const auto* c = std::get_if<ev::Click>(&e)) s += std::to_string(c->count);
        if (const auto* d = std::get_if<ev::DragEnd>(&e)) {
            s += "->";
            s += d->target ? std::to_string(*d->target) : std::string("none");
        }
        s += '@';
        s += std::to_string(id);
    }
    return s;
}

struct Rig {
    GestureRecognizer g;
    ControlEvents out;
    double now = 0.0;
    // Clears the output first, so each call returns only what this one event produced.
    std::string run(const RawKind& e) {
        out.clear();
        g.handle(LAYOUT, e, now, out);
        return text(out);
    }
    std::string down(float x, float y, std::uint8_t button = 0) { return run(raw::ButtonDown{{}, {x, y}, button, 0}); }
    std::string up(float x, float y, std::uint8_t button = 0) { return run(raw::ButtonUp{{}, {x, y}, button, 0}); }
    std::string move(float x, float y) { return run(raw::Move{{}, {x, y}}); }
    // Runs the timer path, which is where Hold comes from.
    std::string tick() {
        out.clear();
        g.tick(now, out);
        return text(out);
    }
};

TEST(GestureRecognizer, MovesUpToThreePixelsAreClicksBeyondAreDrags) {
    struct Case { float dx; float dy; const char* during; const char* after; };
    const Case cases[] = {
        {3, 0, "", "Release@0 Click1@0 Enter@0"},
        {0, -3, "", "Release@0 Click1@0 Enter@0"},
        {4, 0, "DragStart@0 Drag@0", "Release@0 DragEnd->0@0 Enter@0"},
        {2.2f, 2.2f, "DragStart@0 Drag@0", "Release@0 DragEnd->0@0 Enter@0"},  // hypot 3.11
    };
    // A fresh Rig per case, so click history and drag state do not leak between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        Rig r;
        EXPECT_EQ(r.down(10, 10), "Press@0");
        EXPECT_EQ(r.move(10 + c.dx, 10 + c.dy), c.during);
        EXPECT_EQ(r.up(10 + c.dx, 10 + c.dy), c.after);
    }
}

TEST(GestureRecognizer, ClickCountsGrowWithin400MsOnTheSameControl) {
    Rig r;
    // The output of a click is Release then Click, so out[1] is the Click.
    const auto click = [&](float x, double at) {
        r.now = at;
        r.down(x, 5);
        r.up(x, 5);
        return std::get<ev::Click>(r.out[1].second).count;
    };
    EXPECT_EQ(click(5, 0), 1);
    EXPECT_EQ(click(5, 300), 2);
    EXPECT_EQ(click(5, 700), 3);     // 400 ms after the second click still counts
    EXPECT_EQ(click(5, 1101), 1);    // 401 ms is too late
    EXPECT_EQ(click(35, 1200), 1);   // another control restarts
    EXPECT_EQ(click(5, 1300), 1);
}

TEST(GestureRecognizer, DragResetsClickHistoryAndReleaseOutsideHasNoTarget) {
    Rig r;
    r.down(5, 5);
    r.up(5, 5);
    r.down(5, 5);
    // 60,60 is outside every control's rectangle, so the drag ends on no target and hover leaves.
    r.move(60, 60);
    EXPECT_EQ(r.up(60, 60), "Release@0 DragEnd->none@0 Leave@0");
    r.down(5, 5);
    r.up(5, 5);
    // The drag cleared the click history, so this counts 1 rather than 2.
    EXPECT_EQ(std::get<ev::Click>(r.out[1].second).count, 1);
    r.down(5, 5);
    r.move(40, 5);
    // 40,5 is inside the shared b/c rectangle; with page 0 shown, the target is control 1.
    EXPECT_EQ(r.up(40, 5), "Release@0 DragEnd->1@0 Leave@0 Enter@1");
}

TEST(GestureRecognizer, OtherButtonsPressAndReleaseButNeverClick) {
    Rig r;
    EXPECT_EQ(r.down(5, 5, 1), "Press@0");
    EXPECT_EQ(r.move(50, 50), "");       // no drag with a non-primary button
    EXPECT_EQ(r.up(5, 5, 0), "");         // a different button does not end the press
    EXPECT_EQ(r.up(5, 5, 1), "Release@0 Enter@0");
    // 90,90 hits no control, so neither the press nor its release produces events.
    EXPECT_EQ(r.down(90, 90), "");        // empty faceplate: the matching up does nothing
    EXPECT_EQ(r.up(90, 90), "Leave@0");
}

TEST(GestureRecognizer, HoldFiresOnceAfterRestingAndNotWhilePressed) {
    Rig r;
    EXPECT_EQ(r.move(5, 5), "Enter@0 Move@0");
    r.now = 499;
    EXPECT_EQ(r.tick(), "");
    r.now = 500;
    // Hold fires 500 ms after the last movement, not 1 ms earlier.
    EXPECT_EQ(r.tick(), "Hold@0");
    r.now = 2000;
    // It fires only once per rest.
    EXPECT_EQ(r.tick(), "");
    EXPECT_EQ(r.move(6, 5), "Move@0");  // movement re-arms it
    r.down(6, 5);
    r.now = 3000;
    EXPECT_EQ(r.tick(), "");
    r.up(6, 5);
    EXPECT_EQ(r.run(raw::Left{}), "Leave@0");
}

TEST(GestureRecognizer, PagesDecideWhatIsHitAndDropHiddenHover) {
    Rig r;
    const std::uint16_t page1[] = {1};
    EXPECT_EQ(r.move(35, 5), "Enter@1 Move@1");
    // Shows page 1 of the single group; hovered control 1 is now hidden, so the hover is dropped
    // without a Leave.
    r.g.set_shown_pages(LAYOUT, page1);
    EXPECT_FALSE(r.g.hovered().has_value());
    // Control 2 occupies the same rectangle on page 1 and is hit now.
    EXPECT_EQ(r.move(36, 5), "Enter@2 Move@2");
    EXPECT_EQ(r.run(raw::Wheel{{}, {5, 5}, 0, 1}), "Wheel@0");  // the meter on top is never hit
}

TEST(GestureRecognizer, KeysGoToTheLastPressedControlAndFocusLossEndsADrag) {
    Rig r;
    const raw::KeyInput key{Key::character('a'), {}, true};
    // No control has been pressed yet, so the key goes nowhere.
    EXPECT_EQ(r.run(key), "");
    // A secondary-button press still makes control 1 the key target, even though it never clicks.
    r.down(35, 5, 1);
    r.up(35, 5, 1);
    EXPECT_EQ(r.run(key), "Key@1");
    r.down(5, 5);
    r.move(5, 30);
    EXPECT_EQ(r.run(raw::Wheel{{}, {35, 5}, 0, -1}), "Wheel@1");  // wheel follows the pointer, not the press
    // Losing focus ends the drag with no target and also clears the key target.
    EXPECT_EQ(r.run(raw::FocusLost{}), "DragEnd->none@0");
    EXPECT_EQ(r.run(key), "");
    EXPECT_FALSE(r.g.pressed().has_value());
}

TEST(GestureRecognizer, CancelEndsADragWithoutTarget) {
    Rig r;
    r.down(5, 5);
    r.move(5, 15);
    r.out.clear();
    r.g.cancel(r.out);
    EXPECT_EQ(text(r.out), "DragEnd->none@0");
    // After cancel the press is over, so the release produces nothing.
    EXPECT_EQ(r.up(5, 15), "");
}

TEST(Key, FromPlatformNames) {
    using N = Key::Named;
    EXPECT_EQ(Key::from_name("a"), Key::character('a'));
    EXPECT_EQ(Key::from_name("\xC3\xA9"), Key::character(U'\u00E9'));
    EXPECT_EQ(Key::from_name("Escape"), (Key{N::Escape, 0}));
    EXPECT_EQ(Key::from_name("PageDown"), (Key{N::PageDown, 0}));
    // A name with no named entry becomes Other instead of being refused.
    EXPECT_EQ(Key::from_name("F5"), (Key{N::Other, 0}));
    // Modifier key names produce no key at all.
    for (const char* m : {"Alt", "AltGraph", "CapsLock", "Control", "Fn", "Meta", "Shift"}) {
        EXPECT_FALSE(Key::from_name(m).has_value()) << m;
    }
}

}  // namespace
}  // namespace kelvo
