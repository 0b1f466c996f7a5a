// Random presets loaded through the preset session.
#include "app/random/randomise_preset.h"

#include <utility>

#include "app/browser/preset_session.h"
#include "presets/preset.h"
#include "ui/core/editor_state.h"

namespace kelvo {

void randomise_preset_seeded(EditorState& editor, PresetSession& session, const RandomPresets& presets, Seed seed) {
    const Model& model = editor.model();
    // The preset is built from the model's live values, so the same seed can give different
    // presets after other edits.
    RandomPreset made = presets.make(seed, model.values(), model.specs());
    Preset preset;
    preset.name = std::move(made.name);
    preset.comment = std::move(made.comment);
    // Copied, not moved, because made.category is moved into the session at the end.
    preset.category = made.category;
    preset.values.reserve(made.values.size());
    // Value i is paired with the clap id of spec i, so the values must follow the table order.
    for (std::size_t i = 0; i < made.values.size(); ++i)
        preset.values.push_back({model.specs()[i].clap_id, made.values[i]});
    session.load_preset(preset);
    // An empty place means no source: the patch exists nowhere until it is saved.
    editor.preset().place.clear();
    session.set_category(std::move(made.category));
}

Seed randomise_preset(EditorState& editor, PresetSession& session, RandomPresets& presets) {
    const Seed seed = presets.next_seed();
    randomise_preset_seeded(editor, session, presets, seed);
    return seed;
}

void install_random_presets(EditorState& editor, PresetSession& session, std::shared_ptr<RandomPresets> presets) {
    // The session is held by reference, while the hook shares ownership of the presets and keeps
    // them alive.
    editor.hooks().actions.random_preset = [&session, presets = std::move(presets)](EditorState& state) {
        randomise_preset(state, session, *presets);
    };
}

}  // namespace kelvo
