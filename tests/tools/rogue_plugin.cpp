// A deliberately misbehaving plug-in: it calls a main-thread host function from process and pushes output
// events out of order, so the render tool's rule checks can be seen to fire.
#include <cstring>
#include <initializer_list>

#include "clap/abi.h"

namespace {

// Exposes one plug-in through the exported clap_entry. factory() returns FACTORY only for the
// plug-in factory id, and create() stores the host in g_host and builds a clap_plugin whose
// callbacks are stubs, except process. Because process reads g_host, create must run before any
// process call. Each process call asks for a value rescan from the audio thread, pushes two
// gesture-begin events whose times fall, and writes silence to the first output port.
const clap_host* g_host = nullptr;

bool ok(const clap_plugin*) { return true; }
void nothing(const clap_plugin*) {}
// Deletes the clap_plugin that create() allocated with new.
void destroy(const clap_plugin* p) { delete p; }
bool activate(const clap_plugin*, double, std::uint32_t, std::uint32_t) { return true; }
const void* no_extension(const clap_plugin*, const char*) { return nullptr; }

clap_process_status process(const clap_plugin*, const clap_process* p) {
    const auto* params = static_cast<const clap_host_params*>(g_host->get_extension(g_host, CLAP_EXT_PARAMS));
    if (params) params->rescan(g_host, CLAP_PARAM_RESCAN_VALUES);  // main thread only
    // Times run from the block's last frame down to 0: for a 512-frame block, 511 comes first and
    // then 0, so the second event is earlier than the one before it.
    for (std::uint32_t t : {p->frames_count - 1, 0u}) {
        clap_event_param_gesture e{};
        e.header = {sizeof e, t, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0};
        p->out_events->try_push(p->out_events, &e.header);
    }
    // Only the first output port is written, through its 32-bit buffers, with frames_count zeroed
    // floats per channel.
    for (std::uint32_t c = 0; c < p->audio_outputs[0].channel_count; ++c) {
        std::memset(p->audio_outputs[0].data32[c], 0, sizeof(float) * p->frames_count);
    }
    return CLAP_PROCESS_CONTINUE;
}

const char* const FEATURES[] = {nullptr};
const clap_plugin_descriptor DESCRIPTOR = {CLAP_VERSION, "test.rogue", "rogue", "", "", "", "", "0", "", FEATURES};

std::uint32_t count(const clap_plugin_factory*) { return 1; }
const clap_plugin_descriptor* descriptor(const clap_plugin_factory*, std::uint32_t i) {
    // Index 0 is the only valid index, which agrees with count() returning 1.
    return i == 0 ? &DESCRIPTOR : nullptr;
}
const clap_plugin* create(const clap_plugin_factory*, const clap_host* host, const char*) {
    g_host = host;
    return new clap_plugin{&DESCRIPTOR, nullptr, ok,      destroy, activate,     nothing,
                           ok,          nothing, nothing, process, no_extension, nothing};
}
const clap_plugin_factory FACTORY = {count, descriptor, create};

bool init(const char*) { return true; }
void deinit() {}
const void* factory(const char* id) { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &FACTORY : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {CLAP_VERSION, init, deinit,
                                                                                      factory};
