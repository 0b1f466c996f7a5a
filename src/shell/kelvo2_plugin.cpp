// The one place that names what the plug-in ships with: the engine, the faceplate, presets and randomiser.
#include "shell/kelvo2_plugin.h"

#include <chrono>

#include "app/editor_app.h"
#include "app/random/engine_patch_meter.h"
#include "engine/kelvo2_engine.h"
#include "patch/params.h"
#include "presets/dir_store.h"
#include "presets/native_preset_io.h"
#include "shell/instance.h"

namespace kelvo {
namespace {

using PluginEngine = Kelvo2Engine;

// The faceplate's editor with the preset session, browser, randomiser and live view behind its controls.
std::shared_ptr<EditorState> make_editor(std::unique_ptr<EngineLink> link, std::span<const ParamSpec>) {
    // Any start value serves; different instances may well draw different seeds.
    const auto start = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return make_editor_app(std::move(link), make_user_store(), std::make_unique<NativePresetIo>(), start,
                           std::make_shared<EnginePatchMeter>())
        .editor;
}

}  // namespace

const clap_plugin* create_kelvo2(const clap_host* host, const clap_plugin_descriptor* desc) {
    return (new Instance<PluginEngine>(host, desc, PARAMS, make_editor))->clap();
}

}  // namespace kelvo
