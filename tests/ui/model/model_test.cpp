// Model edits, undo groups, the event log and controller construction.
#include "ui/model/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "patch/params.h"
#include "ui/model/controller.h"

namespace kelvo {
namespace {

constexpr std::uint32_t CUTOFF = 19;  // L1 Cutoff, continuous 16.35..16000
constexpr std::uint32_t WAVE = 0;     // L1 Osc 1 Wave, stepped 0..3

// read returns two slices because the log may wrap, and they are joined here. Each event becomes
// its kind letter (S, B, E in Kind's order), its origin letter (u user, h host, r for undo
// replays) and its index; each call picks up where the previous one stopped.
std::string log_text(Model& m, std::uint64_t& cursor) {
    std::string out;
    const auto [a, b] = m.log().read(cursor);
    for (auto slice : {a, b}) {
        for (const ParamEvent& e : slice) {
            out += "SBE"[static_cast<int>(e.kind)];
            out += "uhr"[static_cast<int>(e.origin)];
            out += std::to_string(e.index) + " ";
        }
    }
    return out;
}

// One complete gesture, which becomes one undo group when the value changes.
void user_set(Model& m, std::uint32_t index, float v) {
    Edit e = m.edit(EditOrigin::User);
    e.begin(index);
    e.set(index, v);
    e.end(index);
}

// Only changes are logged: 99 clamps to 3 (logged), 3.2 rounds to 3 (no event), 1.4 rounds to 1
// (logged), giving two host events.
TEST(Model, SetClampsRoundsAndIgnoresUnchangedValues) {
    Model m(PARAMS);
    std::uint64_t cursor = m.log().end();
    Edit e = m.edit(EditOrigin::Host);
    e.set(WAVE, 99.0f);  // clamps to 3
    e.set(WAVE, 3.2f);   // rounds to 3: unchanged, no event
    e.set(WAVE, 1.4f);
    EXPECT_EQ(m.get(WAVE), 1.0f);
    EXPECT_EQ(log_text(m, cursor), "Sh0 Sh0 ");
}

// Both sets are logged, but the gesture ends at its start value, so no undo group is recorded.
TEST(Model, DragBackToStartLogsGestureButNoUndo) {
    Model m(PARAMS);
    std::uint64_t cursor = m.log().end();
    Edit e = m.edit(EditOrigin::User);
    const float start = m.get(CUTOFF);
    e.begin(CUTOFF);
    e.set(CUTOFF, 2000.0f);
    e.set(CUTOFF, start);
    e.end(CUTOFF);
    EXPECT_EQ(log_text(m, cursor), "Bu19 Su19 Su19 Eu19 ");
    EXPECT_TRUE(m.undo_stack().undo_groups().empty());
}

TEST(Model, UndoKeepsAtMostHundredGroupsAndRedoSurvivesRedo) {
    Model m(PARAMS);
    // Sets 101 through 201 make 101 groups; the oldest, from the default to 101, is dropped, so
    // the front group starts at 101.
    for (int i = 1; i <= 101; ++i) user_set(m, CUTOFF, 100.0f + static_cast<float>(i));
    ASSERT_EQ(m.undo_stack().undo_groups().size(), 100u);
    EXPECT_EQ(m.undo_stack().undo_groups().front().front().before, 101.0f);  // the first group was pushed out

    // Two undos take the cutoff from 201 to 199, leaving groups for 200 and 201 to redo.
    ASSERT_TRUE(m.undo());
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.get(CUTOFF), 199.0f);
    ASSERT_TRUE(m.redo());
    EXPECT_EQ(m.get(CUTOFF), 200.0f);
    EXPECT_EQ(m.undo_stack().redo_groups().size(), 1u);  // redo keeps the rest of the redo list
    user_set(m, CUTOFF, 5000.0f);
    EXPECT_TRUE(m.undo_stack().redo_groups().empty());  // a new user edit clears it
    EXPECT_FALSE(m.redo());
}

TEST(Model, UndoAndRedoRefusedDuringAGesture) {
    Model m(PARAMS);
    user_set(m, CUTOFF, 500.0f);
    Edit e = m.edit(EditOrigin::User);
    // An open gesture on another param still blocks undo, and after it ends, redo as well.
    e.begin(WAVE);
    EXPECT_FALSE(m.undo());
    EXPECT_EQ(m.get(CUTOFF), 500.0f);
    e.end(WAVE);
    EXPECT_TRUE(m.undo());
    e.begin(WAVE);
    EXPECT_FALSE(m.redo());
}

// Inside group, the reset records nothing, and the two cutoff gestures plus the wave change from 2
// to 0 form one undo step; undo replays them newest first: the wave back to 2, the cutoff from 400
// to 300, then back to its default of 1000.
TEST(Model, GroupIsOneUndoStepReplayedNewestFirst) {
    Model m(PARAMS);
    m.edit(EditOrigin::User).group([](Edit& e) {
        e.reset(CUTOFF);  // already default: no change recorded
        e.begin(CUTOFF);
        e.set(CUTOFF, 300.0f);
        e.end(CUTOFF);
        e.begin(CUTOFF);
        e.set(CUTOFF, 400.0f);
        e.end(CUTOFF);
        e.begin(WAVE);
        e.set(WAVE, 0.0f);
        e.end(WAVE);
    });
    ASSERT_EQ(m.undo_stack().undo_groups().size(), 1u);
    std::uint64_t cursor = m.log().end();
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.get(CUTOFF), 1000.0f);
    EXPECT_EQ(m.get(WAVE), 2.0f);
    EXPECT_EQ(log_text(m, cursor), "Br0 Sr0 Er0 Br19 Sr19 Er19 Br19 Sr19 Er19 ");
    EXPECT_TRUE(m.undo_stack().undo_groups().empty());  // replays never record
}

TEST(Controller, HostMessagesNeverCreateUndoAndWholeStateClearsIt) {
    Model m(PARAMS);
    user_set(m, CUTOFF, 500.0f);
    ASSERT_TRUE(m.undo());
    user_set(m, WAVE, 0.0f);
    // A host value changes the model but adds no undo group, leaving the one from the wave edit.
    Controller::handle_host(m, HostValue{CUTOFF, 900.0f});
    EXPECT_EQ(m.get(CUTOFF), 900.0f);
    EXPECT_EQ(m.undo_stack().undo_groups().size(), 1u);

    m.edit(EditOrigin::User).begin(1);  // an open drag survives the load with a fresh "before"
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Index 999 is outside the table and the NaN entry is skipped; the whole-state load empties
    // both undo and redo.
    Controller::handle_host(m, HostState{{{CUTOFF, 123.0f}, {WAVE, nan}, {999, 1.0f}, {1, 5.0f}}});
    EXPECT_EQ(m.get(CUTOFF), 123.0f);
    EXPECT_EQ(m.get(WAVE), 2.0f);  // non-finite entry skipped: default stays
    EXPECT_TRUE(m.undo_stack().undo_groups().empty());
    EXPECT_TRUE(m.undo_stack().redo_groups().empty());
    // The drag opened on param 1 now starts from the loaded value, not the one before the load.
    EXPECT_EQ(m.gesture(1).before, m.get(1));
}

TEST(EventLog, TwoCursorsCompactionAndWrap) {
    EventLog log;
    std::uint64_t fast = 0;
    std::uint64_t slow = 0;
    std::uint32_t next = 0;
    // Fifty rounds of 7 events each: fast reads every round, and slow reads every fifth round,
    // when 35 events have piled up.
    for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < 7; ++k) log.push({ParamEvent::Kind::Set, EditOrigin::User, next++, 0.0f});
        auto [a, b] = log.read(fast);
        EXPECT_EQ(a.size() + b.size(), 7u);
        if (!b.empty()) {
            // When the log wraps, the second slice starts at the index right after the first
            // slice's last.
            EXPECT_EQ(b.front().index, a.back().index + 1);  // slices continue each other
        }
        if (round % 5 == 4) {
            auto [c, d] = log.read(slow);
            EXPECT_EQ(c.size() + d.size(), 35u);
        }
        const std::uint64_t cursors[] = {fast, slow};
        // Compaction drops everything before the slowest cursor, so the base ends equal to slow.
        log.compact(cursors);
        EXPECT_EQ(log.base(), slow);
    }
    std::uint64_t behind = 3;  // a reader behind the compaction continues from the oldest kept event
    auto [a, b] = log.read(behind);
    EXPECT_EQ(a.size() + b.size(), log.size());
}

// The test sets both the param list and the attach result, so build's checks can be driven case by
// case.
struct FakeBinding : Binding {
    std::vector<std::uint32_t> list;
    std::optional<std::string> error;
    void on_event(const ControlEvent&, Edit&) override {}
    ControlDisplay display(const Model&) const override { return {}; }
    std::vector<std::uint32_t> params() const override { return list; }
    std::optional<std::string> attach(const Control&, std::span<const ParamSpec>, const Layout&) override {
        return error;
    }
};

TEST(Controller, BuildChecksBindingsAgainstLayout) {
    // Two default controls; only control 1 gets a name, so its identifier is "knob.cutoff".
    Control controls[2];
    controls[1].id = 1;
    controls[1].name = "cutoff";
    const Layout layout{controls, {}, 100.0f, 100.0f};
    struct Case {
        std::vector<std::uint32_t> params;
        std::optional<std::string> attach_error;
        std::size_t bindings;
        std::string expected;  // empty: builds
    };
    const Case cases[] = {
        {{19}, std::nullopt, 1, "one binding per control is required"},
        {{19, 395}, std::nullopt, 2, "control \"knob.cutoff\" is bound to param 395 but the param table has only 395 entries"},
        {{7}, "is a knob but is bound with X", 2, "control \"knob.cutoff\" is a knob but is bound with X"},
        {{7}, std::nullopt, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<std::unique_ptr<Binding>> bindings;
        // Control 0 always gets a FakeBinding with no params and no error, so each case only tests
        // the binding for control 1.
        bindings.push_back(std::make_unique<FakeBinding>());
        for (std::size_t i = 1; i < c.bindings; ++i) {
            auto b = std::make_unique<FakeBinding>();
            b->list = c.params;
            b->error = c.attach_error;
            bindings.push_back(std::move(b));
        }
        auto built = Controller::build(layout, PARAMS, std::move(bindings));
        if (c.expected.empty()) {
            ASSERT_TRUE(std::holds_alternative<Controller>(built));
            const auto& ctl = std::get<Controller>(built);
            // On success, controls_of maps param 7 to the single control bound to it, control 1.
            ASSERT_EQ(ctl.controls_of(7).size(), 1u);
            EXPECT_EQ(ctl.controls_of(7)[0], 1);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(built));
            EXPECT_EQ(std::get<std::string>(built), c.expected);
        }
    }
}

}  // namespace
}  // namespace kelvo
