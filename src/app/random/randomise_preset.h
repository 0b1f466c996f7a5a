// The Random buttons: a random preset for the edited layer, loaded through the preset session. Main thread.
#pragma once

#include <memory>

#include "app/random/random_presets.h"
#include "app/random/rng.h"

namespace kelvo {

class EditorState;
class PresetSession;

// Builds the preset for `seed` from the editor's current values and loads it as one undoable step. The
// session then names no source (a random patch is saved through "Save As…") and keeps the patch's category.
void randomise_preset_seeded(EditorState& editor, PresetSession& session, const RandomPresets& presets, Seed seed);

// Chooses the next seed and loads its preset; returns the seed.
Seed randomise_preset(EditorState& editor, PresetSession& session, RandomPresets& presets);

// Makes the editor's Random requests call `randomise_preset`. The session must outlive the editor's hooks.
void install_random_presets(EditorState& editor, PresetSession& session, std::shared_ptr<RandomPresets> presets);

}  // namespace kelvo
