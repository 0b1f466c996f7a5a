// The real faceplate drawn headless: repainting only what was damaged gives the same pixels as a full repaint,
// after random input, host changes, pages, panels and tooltips.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "app/app_state.h"
#include "app/faceplate.h"
#include "bridge/telemetry.h"
#include "frame_diff.h"
#include "patch/params.h"
#include "ui/core/editor_view.h"

namespace kelvo {
namespace {

// An engine link that drops every event and load and reports no host changes. Its telemetry reader
// sits over words made by make_telemetry_words(0), so the faceplate draws without an engine.
struct QuietLink final : EngineLink {
    TelemetryReader reader{make_telemetry_words(0)};
    void send(const EngineEvent&) override {}
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

struct Session {
    // app is declared before view, so it is built first. The view's constructor can then take
    // app.editor.
    AppState app = state(std::make_unique<QuietLink>());
    EditorView view;
    std::mt19937 rng;
    double now = 1000.0;
    Point pointer{};
    std::string log;  // the script so far, to reproduce a failure

    // A given seed always replays the same script, and log records it in words for the failure
    // message.
    Session(float scale, unsigned seed) : view(app.editor, scale), rng(seed) {}

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Inclusive 0..n-1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    Point somewhere() {
        // Mostly on controls, where things happen; sometimes on the empty faceplate.
        if (pick(4) == 0) return {uniform(0, FACEPLATE_WIDTH), uniform(0, FACEPLATE_HEIGHT)};
        // Otherwise a uniformly chosen control, with the point uniform inside its rectangle.
        const Control& c = CONTROLS[static_cast<std::size_t>(pick(static_cast<int>(CONTROLS.size())))];
        return {c.x + uniform(0, c.width), c.y + uniform(0, c.height)};
    }

    void send(const RawKind& e) {
        // Every event lands 30 time units after the previous one, so even the press and release of
        // a click are apart in time.
        now += 30.0;
        view.handle(e, now);
    }

    void step() {
        // Ten equally likely actions. Moves take cases 0 and 1 (20%), and the default case, 9,
        // leaves the window.
        switch (pick(10)) {
            case 0:
            case 1:
                pointer = somewhere();
                log += "move ";
                send(raw::Move{{}, pointer});
                break;
            case 2: {
                // Button 1 one time in five, otherwise button 0.
                const auto button = static_cast<std::uint8_t>(pick(5) == 0 ? 1 : 0);
                log += "click ";
                pointer = somewhere();
                send(raw::Move{{}, pointer});
                send(raw::ButtonDown{{}, pointer, button, 0});
                send(raw::ButtonUp{{}, pointer, button, 0});
                break;
            }
            case 3: {
                log += "drag ";
                pointer = somewhere();
                send(raw::Move{{}, pointer});
                send(raw::ButtonDown{{}, pointer, 0, 0});
                Modifiers mods;
                // Shift is held on one drag in three, and only during the moves. Press and release
                // carry no modifiers.
                mods.shift = pick(3) == 0;
                for (int i = 0; i < 4; ++i) {
                    // Drags move only vertically, up to 30 either way per move, from the pressed
                    // point.
                    pointer.y += uniform(-30, 30);
                    send(raw::Move{mods, pointer});
                }
                send(raw::ButtonUp{{}, pointer, 0, 0});
                break;
            }
            case 4:
                log += "wheel ";
                // The wheel turns at the last pointer position, one notch up or down.
                send(raw::Wheel{{}, pointer, 0.0f, pick(2) ? 1.0f : -1.0f});
                break;
            case 5: {
                static const char* KEYS[] = {"Escape", "Enter", "a", "5", "ArrowDown", "Backspace"};
                const char* k = KEYS[pick(6)];
                log += std::string("key:") + k + " ";
                // The result of from_name is dereferenced directly, so every name in KEYS must be
                // one it recognises.
                send(raw::KeyInput{*Key::from_name(k), {}, true});
                send(raw::KeyInput{*Key::from_name(k), {}, false});
                break;
            }
            case 6: {
                // A host change skips view input entirely. It picks any parameter and any value
                // inside that parameter's min..max.
                const auto index = static_cast<std::uint32_t>(pick(PARAM_COUNT));
                const ParamSpec& spec = PARAMS[index];
                log += "host:" + std::to_string(index) + " ";
                app.editor->handle_host(HostValue{index, uniform(spec.min, spec.max)});
                break;
            }
            case 7:
                log += "wait ";
                // 40 ticks of 16 units, 640 in all without input. The tooltip test uses the same
                // wait to make a tooltip appear.
                for (int i = 0; i < 40; ++i) view.tick(now += 16.0);
                break;
            case 8: {
                // One of the three tabs numbered from TAB_L1.
                const ControlId tab = static_cast<ControlId>(ctl::TAB_L1 + pick(3));
                const Control& c = CONTROLS[tab];
                log += "tab ";
                // Close whatever panel is open first, so the tab is reachable.
                send(raw::KeyInput{Key{Key::Named::Escape, 0}, {}, true});
                // Clicks the tab's centre.
                pointer = {c.x + c.width / 2.0f, c.y + c.height / 2.0f};
                send(raw::Move{{}, pointer});
                send(raw::ButtonDown{{}, pointer, 0, 0});
                send(raw::ButtonUp{{}, pointer, 0, 0});
                break;
            }
            default:
                log += "leave ";
                send(raw::Left{});
                break;
        }
    }
};

TEST(Rendering, DamagedRepaintEqualsFullRepaintAfterRandomScripts) {
    struct Case {
        float scale;
        unsigned seeds;
        int steps;
    } cases[] = {{1.0f, 10, 60}, {1.5f, 3, 40}};
    for (const Case& k : cases) {
        for (unsigned seed = 1; seed <= k.seeds; ++seed) {
            // Comparing right after render(partial), with no step in between, means both frames
            // show the same state.
            Session s(k.scale, seed * 7919u);
            Frame partial(s.view.frame_size()), full(s.view.frame_size());
            s.view.render(partial);
            for (int i = 0; i < k.steps; ++i) {
                s.step();
                s.view.render(partial);
                // Checks run on steps 2, 5, 8 and so on. 60 steps give 20 comparisons.
                if (i % 3 != 2) continue;
                // Damaging everything makes `full` a complete repaint. `partial` keeps only the
                // incremental paints.
                s.view.compositor().damage_all();
                s.view.render(full);
                // An empty string means the frames match. The log in the message lets a failing
                // script be replayed.
                const std::string diff = first_difference(partial, full);
                ASSERT_EQ(diff, "") << "scale " << k.scale << " seed " << seed << " after " << s.log;
            }
        }
    }
}

TEST(Rendering, CursorFallsBackToTheControlKind) {
    Session s(1.0f, 1);
    const struct {
        ControlId control;
        CursorShape cursor;
    } cases[] = {{14, CursorShape::ResizeVertical},  // osc 1 wave knob
                 {37, CursorShape::ResizeVertical},  // cutoff fader
                 {ctl::TAB_L2, CursorShape::Hand},
                 {ctl::SAVE, CursorShape::Hand},
                 {10, CursorShape::Default}};        // the scope is never hit
    for (const auto& k : cases) {
        SCOPED_TRACE(k.control);
        const Control& c = CONTROLS[k.control];
        // Hovering a control's centre should set the cursor from the kind of control it is.
        s.send(raw::Move{{}, {c.x + c.width / 2.0f, c.y + c.height / 2.0f}});
        EXPECT_EQ(s.view.cursor(), k.cursor);
    }
    // Near the top-left corner, away from the controls, the cursor goes back to Default.
    s.send(raw::Move{{}, {2.0f, 2.0f}});
    EXPECT_EQ(s.view.cursor(), CursorShape::Default);
}

TEST(Rendering, TooltipAppearsAfterHoldAndGoesOnPressWithDamage) {
    Session s(1.0f, 1);
    Frame frame(s.view.frame_size());
    s.view.render(frame);
    const Control& random = CONTROLS[13];  // RANDOM describes itself
    const Point at{random.x + random.width / 2.0f, random.y + random.height / 2.0f};
    s.send(raw::Move{{}, at});
    s.view.render(frame);
    // 640 units of hover with no input is enough for the tooltip to show.
    for (int i = 0; i < 40; ++i) s.view.tick(s.now += 16.0);
    ASSERT_TRUE(s.view.tooltip());
    // Damage is read before the next render.
    EXPECT_FALSE(s.view.compositor().damage_list().empty()) << "showing the tooltip damages its box";
    // This render empties the damage list, so the press below must add fresh damage of its own.
    s.view.render(frame);
    s.send(raw::ButtonDown{{}, at, 1, 0});
    EXPECT_FALSE(s.view.tooltip());
    EXPECT_FALSE(s.view.compositor().damage_list().empty()) << "hiding it damages the box again";
}

TEST(Rendering, ANewViewStartsOnTheShownPage) {
    Session first(1.0f, 1);
    // The page is changed through the editor, then the first view syncs to it.
    first.app.editor->show_page(0, 2);
    first.view.sync();
    // The second view is built on the same editor and must open on page 2, not page 0, drawing the
    // FX page's controls and not Layer 1's.
    EditorView second(first.app.editor, 1.0f);
    EXPECT_EQ(second.compositor().shown_page(0), 2);
    EXPECT_TRUE(second.compositor().will_draw(198)) << "an FX page control";
    EXPECT_FALSE(second.compositor().will_draw(14)) << "a Layer 1 page control";
}

}  // namespace
}  // namespace kelvo
