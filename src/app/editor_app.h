// The shipped editor: faceplate state, preset session, browser, dialogs, randomiser and live view, with every
// editor request answered. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/app_state.h"
#include "app/browser/preset_session.h"
#include "app/live_view.h"
#include "app/random/loudness.h"
#include "presets/preset_io.h"
#include "presets/preset_store.h"

namespace kelvo {

struct EditorApp {
    std::shared_ptr<EditorState> editor;
    std::shared_ptr<PresetSession> session;  // also kept alive by the editor's hooks
    EditLayer edit_layer;
    std::shared_ptr<live::LiveState> live;
};

// `store` may be absent (no user presets) and so may `io` (no file dialogs). `random_start` seeds the Random
// buttons' seed sequence; `meter`, when given, keeps random patches within the loudness guard.
EditorApp make_editor_app(std::unique_ptr<EngineLink> link, std::optional<SharedStore> store,
                          std::unique_ptr<PresetIo> io, std::uint64_t random_start,
                          std::shared_ptr<const PatchMeter> meter = nullptr);

}  // namespace kelvo
