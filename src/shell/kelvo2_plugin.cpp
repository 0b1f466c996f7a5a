// The one place that names the engine the plug-in ships with.
#include "shell/kelvo2_plugin.h"

#include "engine/kelvo2_engine.h"
#include "engine/params.h"
#include "shell/instance.h"

namespace kelvo {

using PluginEngine = Kelvo2Engine;

const clap_plugin* create_kelvo2(const clap_host* host, const clap_plugin_descriptor* desc) {
    return (new Instance<PluginEngine>(host, desc, PARAMS))->clap();
}

}  // namespace kelvo
