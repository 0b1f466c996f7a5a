// Instance lifecycle, the static port layouts and the extension table.
#include "shell/plugin.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "shell/descriptor.h"

namespace kelvo {
namespace {

// snprintf truncates to capacity minus one and terminates the text, and passing src through "%s"
// keeps it from being read as a format string.
void copy_name(char* dst, std::size_t capacity, const char* src) {
    std::snprintf(dst, capacity, "%s", src);
}

// ---- audio ports: one stereo output ----
std::uint32_t audio_ports_count(const clap_plugin*, bool is_input) { return is_input ? 0 : 1; }

// Only output port 0 exists; with no input port there is no buffer to share in place, hence
// CLAP_INVALID_ID.
bool audio_ports_get(const clap_plugin*, std::uint32_t index, bool is_input, clap_audio_port_info* info) {
    if (is_input || index != 0 || !info) return false;
    info->id = 0;
    copy_name(info->name, sizeof info->name, "main");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

// The extension tables have static storage, so the pointers extension() returns stay valid after
// the instance is gone.
constexpr clap_plugin_audio_ports AUDIO_PORTS = {audio_ports_count, audio_ports_get};

// ---- note ports: one input, CLAP preferred, MIDI accepted ----
std::uint32_t note_ports_count(const clap_plugin*, bool is_input) { return is_input ? 1 : 0; }

// The single input note port accepts both CLAP and MIDI events, and asks for CLAP ones.
bool note_ports_get(const clap_plugin*, std::uint32_t index, bool is_input, clap_note_port_info* info) {
    if (!is_input || index != 0 || !info) return false;
    info->id = 0;
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    copy_name(info->name, sizeof info->name, "notes");
    return true;
}

constexpr clap_plugin_note_ports NOTE_PORTS = {note_ports_count, note_ports_get};

// The reported latency is always zero samples.
std::uint32_t latency_get(const clap_plugin*) { return 0; }
constexpr clap_plugin_latency LATENCY = {latency_get};

// ---- the plug-in function table ----
bool clap_init(const clap_plugin* p) { return Plugin::of(p).init(); }
// The clap_plugin table lives inside the deleted object, so the host's pointer is dead after this
// call.
void clap_destroy(const clap_plugin* p) { delete &Plugin::of(p); }
bool clap_activate(const clap_plugin* p, double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    return Plugin::of(p).activate(rate, min_frames, max_frames);
}
void clap_deactivate(const clap_plugin* p) { Plugin::of(p).deactivate(); }
bool clap_start_processing(const clap_plugin* p) { return Plugin::of(p).start_processing(); }
void clap_stop_processing(const clap_plugin* p) { Plugin::of(p).stop_processing(); }
void clap_reset(const clap_plugin* p) { Plugin::of(p).reset(); }
clap_process_status clap_process_block(const clap_plugin* p, const clap_process* process) {
    return Plugin::of(p).process(process);
}
const void* clap_get_extension(const clap_plugin* p, const char* id) { return Plugin::of(p).extension(id); }
// The callback does nothing.
void clap_on_main_thread(const clap_plugin*) {}

}  // namespace

// Each detail goes out as one line, prefixed with PLUGIN_ID and a colon.
void report_detail(const char* detail) noexcept {
    std::fprintf(stderr, "%s: %s\n", PLUGIN_ID, detail);
}

// plugin_data holds this so that of() can recover the instance from the host's pointer; the
// function pointers must appear in clap_plugin's field order.
Plugin::Plugin(const clap_host* host, const clap_plugin_descriptor* desc)
    : plugin_{desc,          this,           clap_init,       clap_destroy,
              clap_activate, clap_deactivate, clap_start_processing, clap_stop_processing,
              clap_reset,    clap_process_block, clap_get_extension, clap_on_main_thread},
      host_(host) {}

bool Plugin::init() {
    // A second init succeeds without rebuilding anything.
    if (shared_) return true;
    auto built = ParamIds::build(PARAMS);
    if (auto* detail = std::get_if<std::string>(&built)) {
        report_detail(detail->c_str());
        return false;  // "invalid parameter table (details on stderr)"
    }
    // shared_ is created only once the table checks out, so after a failed init start_processing
    // and stop_processing touch nothing and activate refuses.
    shared_ = std::make_unique<Shared>();
    shared_->param_ids = std::move(std::get<ParamIds>(built));

    main_ = std::make_unique<MainThread>();
    // defaults has PARAM_COUNT slots, so PARAMS may hold no more entries than that.
    for (std::size_t i = 0; i < PARAMS.size(); ++i) main_->defaults[i] = PARAMS[i].default_value;
    return true;
}

bool Plugin::activate(double sample_rate, std::uint32_t, std::uint32_t) {
    // Refused before init, while already active, or for a rate that is zero, negative or NaN; the
    // negated comparison catches NaN because NaN > 0.0 is false.
    if (!main_ || active_ || !(sample_rate > 0.0)) return false;
    active_ = true;
    return true;
}

void Plugin::deactivate() { active_ = false; }

bool Plugin::start_processing() noexcept {
    if (shared_) shared_->processing.store(true, std::memory_order_relaxed);  // relaxed: a status flag only
    return true;
}

void Plugin::stop_processing() noexcept {
    if (shared_) shared_->processing.store(false, std::memory_order_relaxed);  // relaxed: a status flag only
}

void Plugin::reset() noexcept {}

// Zeroes every present 32-bit channel for frames_count frames, marks all channels constant, and
// answers CLAP_PROCESS_SLEEP.
clap_process_status Plugin::process(const clap_process* p) noexcept {
    if (!p) return CLAP_PROCESS_ERROR;
    for (std::uint32_t port = 0; port < p->audio_outputs_count; ++port) {
        clap_audio_buffer& out = p->audio_outputs[port];
        if (!out.data32) continue;
        for (std::uint32_t ch = 0; ch < out.channel_count; ++ch) {
            if (out.data32[ch]) std::memset(out.data32[ch], 0, sizeof(float) * p->frames_count);
        }
        // With 2 channels the mask is (1 << 2) - 1 = 0b11; the 64-channel branch avoids shifting a
        // 64-bit one by 64, which is undefined.
        out.constant_mask = (out.channel_count >= 64) ? ~std::uint64_t{0} : ((std::uint64_t{1} << out.channel_count) - 1);
    }
    return CLAP_PROCESS_SLEEP;
}

// Only the three static tables are offered; a null id or any other id gets nullptr.
const void* Plugin::extension(const char* id) const noexcept {
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &AUDIO_PORTS;
    if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &NOTE_PORTS;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &LATENCY;
    return nullptr;
}

}  // namespace kelvo
