// The one place that names what the plug-in ships with: the engine, the faceplate, presets and randomiser.
#include "shell/kelvo2_plugin.h"

#include <chrono>

#include "app/app_state.h"
#include "app/random/engine_patch_meter.h"
#include "app/random/randomise_preset.h"
#include "app/random/randomiser.h"
#include "engine/kelvo2_engine.h"
#include "engine/params.h"
#include "presets/dir_store.h"
#include "presets/factory_presets.h"
#include "presets/native_preset_io.h"
#include "presets/preset_actions.h"
#include "presets/preset_session.h"
#include "shell/instance.h"

namespace kelvo {
namespace {

using PluginEngine = Kelvo2Engine;

// The faceplate's editor state with the preset session and the patch randomiser behind its buttons.
std::shared_ptr<EditorState> make_editor(std::unique_ptr<EngineLink> link, std::span<const ParamSpec>) {
    AppState app = state(std::move(link));
    auto session = std::make_shared<PresetSession>(*app.editor, make_user_store(), FACTORY_PRESETS,
                                                   std::make_unique<NativePresetIo>(), this_build());
    install_preset_actions(*app.editor, session);
    // Any start value serves; different instances may well draw different seeds.
    const auto start = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    auto presets = std::make_shared<RandomPresets>(start);
    presets->set_randomiser(std::make_shared<SoundRandomiser>([cell = app.edit_layer] { return cell->layer; },
                                                              std::make_shared<EnginePatchMeter>()));
    install_random_presets(*app.editor, *session, presets);
    return app.editor;
}

}  // namespace

const clap_plugin* create_kelvo2(const clap_host* host, const clap_plugin_descriptor* desc) {
    return (new Instance<PluginEngine>(host, desc, PARAMS, make_editor))->clap();
}

}  // namespace kelvo
