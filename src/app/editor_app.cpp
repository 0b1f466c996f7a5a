// The shipped editor's composition. Main thread.
#include "app/editor_app.h"

#include "app/browser/preset_actions.h"
#include "app/live_view.h"
#include "app/preset_display.h"
#include "app/random/randomise_preset.h"
#include "app/random/randomiser.h"
#include "presets/factory_presets.h"

namespace kelvo {

// Builds the shipped editor from an engine link: faceplate state first, then a preset session over
// it with its actions installed, then the Random buttons, seeded by `random_start`, whose
// randomiser reads the shared edit-layer cell at each call. The live view is installed before the
// preset display, whose clock reads the live state's `now_ms` through a weak pointer and gives 0
// once that state is gone. The editor, session, edit layer and live state are returned together.
EditorApp make_editor_app(std::unique_ptr<EngineLink> link, std::optional<SharedStore> store,
                          std::unique_ptr<PresetIo> io, std::uint64_t random_start,
                          std::shared_ptr<const PatchMeter> meter) {
    AppState app = state(std::move(link));
    auto session = std::make_shared<PresetSession>(*app.editor, std::move(store), FACTORY_PRESETS, std::move(io),
                                                   this_build());
    install_preset_actions(*app.editor, session);
    auto presets = std::make_shared<RandomPresets>(random_start);
    presets->set_randomiser(
        std::make_shared<SoundRandomiser>([cell = app.edit_layer] { return cell->layer; }, std::move(meter)));
    install_random_presets(*app.editor, *session, presets);
    auto live_state = live::install(*app.editor);
    install_preset_display(*app.editor, [live = std::weak_ptr<const live::LiveState>(live_state)] {
        const auto l = live.lock();
        return l ? l->now_ms : 0.0;
    });
    return {app.editor, session, app.edit_layer, std::move(live_state)};
}

}  // namespace kelvo
