// Editor state core: what reaches the link, host pumping, the use counter, pages, ui state and zoom snapping.
#include "ui/core/editor_state.h"

#include <gtest/gtest.h>

#include <string>

#include "patch/params.h"
#include "ui/core/zoom.h"

namespace kelvo {
namespace {

// Records what the editor sends; host changes are injected by the test.
struct FakeLink : EngineLink {
    // Points at the fixture's string, so the test can read what was sent after the link itself has
    // moved into the state.
    std::string* sent;
    std::vector<std::pair<std::uint32_t, float>> host;
    std::vector<float> loaded;
    TelemetryReader reader{make_telemetry_words(0)};
    explicit FakeLink(std::string* out) : sent(out) {}
    // Writes one letter per event kind, indexed by kind, then the group slot for Shown events and
    // the parameter index for all others.
    void send(const EngineEvent& e) override {
        *sent += "vbesnm"[e.kind];
        *sent += std::to_string(e.kind == EngineEvent::Shown ? e.group_slot : e.index) + " ";
    }
    // Hands over each queued host change once and then empties the queue, so a later pump sees
    // nothing new.
    void poll_host(FnRef<void(std::uint32_t, float)> cb) override {
        for (auto [i, v] : host) cb(i, v);
        host.clear();
    }
    void load(std::span<const float> v) override { loaded.assign(v.begin(), v.end()); }
    TelemetryReader& telemetry() override { return reader; }
};

struct Fixture {
    std::string sent;
    FakeLink* link;
    std::shared_ptr<EditorState> state;
    explicit Fixture(const Layout& layout = {}) {
        auto l = std::make_unique<FakeLink>(&sent);
        // Keeps a raw pointer before the unique_ptr moves into the state, which owns the link from
        // then on.
        link = l.get();
        state = EditorState::create(layout, PARAMS, {}, std::move(l));
    }
};

TEST(EditorState, UserEditsReachTheLinkHostChangesDoNot) {
    Fixture f;
    f.state->edit(19, 500.0f);
    EXPECT_EQ(f.sent, "b19 v19 e19 ");
    EXPECT_TRUE(f.state->take_state_changed());
    EXPECT_TRUE(f.state->preset().modified);
    f.sent.clear();
    f.link->host = {{19, 700.0f}, {0, 1.0f}};
    // pump returns how many host changes it applied, here 2.
    EXPECT_EQ(f.state->pump(), 2u);
    EXPECT_EQ(f.state->model().get(19), 700.0f);
    EXPECT_EQ(f.sent, "");
    EXPECT_FALSE(f.state->take_state_changed());
    EXPECT_TRUE(f.state->undo());  // undo goes to the engine as a replayed gesture
    EXPECT_EQ(f.sent, "b19 v19 e19 ");
    // Undo restores 1000, the value the user's edit replaced, and not the host's later 700.
    EXPECT_EQ(f.state->model().get(19), 1000.0f);
}

TEST(EditorState, WholeStateLoadsTheLinkAndClearsUndo) {
    Fixture f;
    f.state->edit(19, 500.0f);
    f.sent.clear();
    // Loads one value as a whole host state; every other parameter goes to the link with it.
    f.state->handle_host(HostState{{{19, 250.0f}}});
    EXPECT_EQ(f.sent, "");  // no echo: the values go as one loaded set
    ASSERT_EQ(f.link->loaded.size(), PARAMS.size());
    EXPECT_EQ(f.link->loaded[19], 250.0f);
    EXPECT_TRUE(f.state->take_state_changed());
    EXPECT_FALSE(f.state->undo());
}

TEST(EditorState, LogDoesNotGrowWithoutAView) {
    Fixture f;
    // A thousand edits with no view attached leave the log empty.
    for (int i = 0; i < 1000; ++i) f.state->edit(19, 100.0f + static_cast<float>(i));
    EXPECT_EQ(f.state->model().log().size(), 0u);
    f.state->attach_view();
    f.state->edit(19, 3.0f);
    EXPECT_EQ(f.state->model().log().size(), 3u);  // kept until the view reads it
}

TEST(EditorState, UseCounterRefusesReentry) {
    Fixture f;
    {
        // The guard from try_use holds the counter until it leaves scope; while it is held, a
        // second try_use is refused.
        auto outer = f.state->try_use();
        ASSERT_TRUE(outer);
        EXPECT_TRUE(f.state->in_use());
        EXPECT_FALSE(f.state->try_use());
    }
    EXPECT_FALSE(f.state->in_use());
}

TEST(EditorState, PagesStartAtZeroAndChangesReachTheEngine) {
    const Faceplate* pages[3] = {};
    // Group "main" has three pages (0..2) and "side" has two, so showing page 2 of side dies.
    const PageGroup groups[2] = {{"main", pages, 0, 0, 1, 1}, {"side", {pages, 2}, 0, 0, 1, 1}};
    Fixture f(Layout{{}, groups, 1060, 586});
    // Creating the state sends one Shown message per group, with slots 0 and 1.
    EXPECT_EQ(f.sent, "s0 s1 ");
    f.sent.clear();
    f.state->show_page(0, 2);
    // Showing the page that is already shown sends nothing, so only one message appears.
    f.state->show_page(0, 2);
    EXPECT_EQ(f.sent, "s0 ");
    EXPECT_EQ(f.state->shown_page(0), 2);
    EXPECT_TRUE(f.state->take_pages_changed());
    EXPECT_DEATH(f.state->show_page(1, 2), "page group side has no page 2");
}

TEST(EditorState, UiStateRoundTrips) {
    Fixture f;
    f.state->preset() = {"Glass Pad", "soft", "factory:Glass Pad", true, false};
    Fixture g;
    // Restoring one state's ui data into a second, separate state must give back the same ui data.
    g.state->restore_ui_state(f.state->ui_state());
    EXPECT_EQ(g.state->ui_state(), f.state->ui_state());
}

TEST(Zoom, SnapsToLevelsWithEarlierLevelOnTies) {
    const struct {
        float w, h, expected;
    } cases[] = {
        {1400, 780, 1.25f},   // sqrt(1.32 * 1.33) = 1.33 lies nearer 1.25 than 1.5
        {1060, 586, 1.0f},
        {1855, 1025.5f, 1.5f},  // exactly 1.75: a tie keeps 1.5
        {0, 0, 0.75f},
        {1e30f, 1e30f, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        // 1060 x 586 is the reference size the requested window size is compared with.
        EXPECT_EQ(zoom_for_size(1060, 586, c.w, c.h), c.expected);
    }
    EXPECT_EQ(zoom_for_size(0, 0, 10, 10), 1.0f);  // non-finite ratio
    // 0.875 lies exactly between 0.75 and 1.0, and the tie goes to the earlier level, 0.75.
    EXPECT_EQ(nearest_zoom(0.875f), 0.75f);
}

}  // namespace
}  // namespace kelvo
