// Random presets through the preset session: one undo step, no source, the kind as category, the fallback.
#include "app/random/randomise_preset.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/browser/preset_session.h"
#include "patch/params.h"
#include "ui/core/editor_state.h"

namespace kelvo {
namespace {

// The engine side is not under test: the link only has to accept what the editor sends.
struct QuietLink : EngineLink {
    // The link owns its reader, so telemetry() can return a reference that stays valid after the
    // call.
    TelemetryReader reader{make_telemetry_words(0)};
    // Events, host polling and loads are all dropped. The tests read their results from the
    // editor's model, not from an engine.
    void send(const EngineEvent&) override {}
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

// Members are initialised in declaration order. state comes before session, which holds *state,
// and shared_presets comes before presets, which refers to the object it owns.
struct Editor {
    std::shared_ptr<EditorState> state = EditorState::create({}, PARAMS, {}, std::make_unique<QuietLink>());
    PresetSession session{*state, std::nullopt, {}, nullptr, this_build()};
    int edit_layer = 1;
    std::shared_ptr<RandomPresets> shared_presets = std::make_shared<RandomPresets>(42);
    RandomPresets& presets = *shared_presets;

    Editor() {
        // The callback captures this, so it reads edit_layer on each draw. A test can therefore
        // change the layer after construction.
        presets.set_randomiser(std::make_shared<SoundRandomiser>([this] { return edit_layer; }));
    }
    // Copies the model's values, so a snapshot keeps its contents through later edits and undo.
    std::vector<float> values() const { return {state->model().values().begin(), state->model().values().end()}; }
};

// Starts from a factory-sourced preset with one edit, then randomises. The load must drop the
// source, set a category and a comment, count as unedited, and undo and redo as a single step.
TEST(RandomisePreset, LoadsAsOneUndoStepWithoutASource) {
    Editor e;
    e.state->edit(clap_id_of(0, ParamId::cutoff), 500.0f);
    e.state->preset().name = "Ladder Bass";
    e.state->preset().place = "factory:Ladder Bass";
    const std::vector<float> before = e.values();

    const Seed seed = randomise_preset(*e.state, e.session, e.presets);
    const std::vector<float> after = e.values();
    EXPECT_NE(after, before);
    // edit_layer is 1 by default, so the patch rebuilds Layer 2 and has to switch it on.
    EXPECT_EQ(after[LAYER2_ON], 1.0f) << "the edited Layer 2 is switched on";
    ASSERT_TRUE(e.session.name().has_value());
    EXPECT_EQ(e.session.source(), PresetSource::none());
    ASSERT_TRUE(e.session.category().has_value());
    EXPECT_EQ(e.session.comment(), "Random " + *e.session.category() + ", seed " + seed.display());
    EXPECT_FALSE(e.session.edited());

    // One undo must give back exactly the earlier values, which shows the whole random load was
    // recorded as one step.
    ASSERT_TRUE(e.state->undo());
    EXPECT_EQ(e.values(), before);
    ASSERT_TRUE(e.state->redo());
    EXPECT_EQ(e.values(), after);
}

// Randomising twice with one seed must give the same result, even though the second run starts
// from the first run's output.
TEST(RandomisePreset, SameSeedAndValuesGiveTheSamePatch) {
    Editor e;
    const Seed seed{0x0ABCDE};
    randomise_preset_seeded(*e.state, e.session, e.presets, seed);
    const std::vector<float> first = e.values();
    const auto name = e.session.name();
    const auto comment = e.session.comment();
    // Only Layer 2 and the Layer 2 switch changed, and both are rebuilt the same way from the same seed.
    randomise_preset_seeded(*e.state, e.session, e.presets, seed);
    EXPECT_EQ(e.values(), first);
    EXPECT_EQ(e.session.name(), name);
    EXPECT_EQ(e.session.comment(), comment);
    ASSERT_TRUE(comment.has_value());
    EXPECT_TRUE(comment->ends_with(", seed " + seed.display()));
}

// A twin RandomPresets started from 42, with a randomiser fixed to layer 0, predicts the first
// seed that the installed action will draw.
TEST(RandomisePreset, RandomRequestUsesTheInstalledPresets) {
    Editor e;
    e.edit_layer = 0;
    install_random_presets(*e.state, e.session, e.shared_presets);
    RandomPresets twin(42);
    twin.set_randomiser(std::make_shared<SoundRandomiser>([] { return 0; }));
    const Seed expected = twin.next_seed();
    // install_random_presets must have set the random_preset action hook.
    ASSERT_TRUE(e.state->hooks().actions.random_preset);
    e.state->hooks().actions.random_preset(*e.state);
    ASSERT_TRUE(e.session.comment().has_value());
    EXPECT_TRUE(e.session.comment()->ends_with(expected.display()));
    // The patch is for Layer 1, and the Layer 2 switch keeps its default of off.
    EXPECT_EQ(e.values()[LAYER2_ON], 0.0f) << "a Layer 1 patch leaves the Layer 2 switch alone";
}

TEST(RandomisePreset, FallbackWithoutRandomiserIsNamedRandom) {
    Editor e;
    // Removing the randomiser makes make() take the fallback path with no category.
    e.presets.set_randomiser(nullptr);
    const Seed seed = randomise_preset(*e.state, e.session, e.presets);
    EXPECT_EQ(e.session.name(), "Random");
    EXPECT_FALSE(e.session.category().has_value());
    EXPECT_EQ(e.session.comment(), "Random, seed " + seed.display());
}

}  // namespace
}  // namespace kelvo
