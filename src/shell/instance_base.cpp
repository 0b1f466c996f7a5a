// Instance lifecycle, ports, latency, the parameters and state extensions. Main thread unless marked.
#include "shell/instance_base.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>

#include "base/check.h"
#include "bridge/bridge.h"
#include "patch/tempo_sync.h"
#include "shell/descriptor.h"
#include "shell/extensions.h"
#include "shell/gui_ext.h"
#include "shell/host_events.h"
#include "shell/host_text.h"
#include "shell/preset_discovery.h"
#include "shell/remote_controls.h"
#include "shell/sound_info.h"
#include "shell/state_blob.h"
#include "shell/utf8.h"

namespace kelvo {
namespace {

// 64 << 20 is 67,108,864 bytes; load() fails as soon as the bytes already read plus the next chunk
// would go past it, before the chunk is appended.
constexpr std::size_t MAX_STATE_BYTES = 64u << 20;  // far above any real blob; bounds a runaway stream
// Both stream loops reset their counter after every successful read or write, so this bounds
// consecutive EINTR failures, not the total over a whole stream.
constexpr int MAX_INTERRUPTED = 1000;                // retries of one call interrupted by signals

// Asks utf8_prefix for at most capacity - 1 bytes so the terminating zero always fits; capacity
// must be at least 1, and param_value_to_text rejects 0 before calling.
void copy_text(char* dst, std::size_t capacity, std::string_view src) {
    const std::string_view cut = utf8_prefix(src, capacity - 1);
    std::memcpy(dst, cut.data(), cut.size());
    dst[cut.size()] = '\0';
}

// Declared early because the params callbacks use it before THREAD_CHECKS and its definition
// appear below.
void on_main(const clap_plugin* p);

// ---- audio ports: one stereo output ----
std::uint32_t audio_ports_count(const clap_plugin*, bool is_input) { return is_input ? 0 : 1; }

// The only port is output index 0; inputs, any other index and a null info all return false.
// in_place_pair is CLAP_INVALID_ID because there is no input to share a buffer with.
bool audio_ports_get(const clap_plugin*, std::uint32_t index, bool is_input, clap_audio_port_info* info) {
    if (is_input || index != 0 || !info) return false;
    info->id = 0;
    copy_text(info->name, sizeof info->name, "main");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

// A namespace-scope constexpr table, so the pointer extension() hands out stays valid for the life
// of the program; field order follows clap_plugin_audio_ports (count, then get).
constexpr clap_plugin_audio_ports AUDIO_PORTS = {audio_ports_count, audio_ports_get};

// ---- note ports: one input, CLAP preferred, MIDI accepted ----
std::uint32_t note_ports_count(const clap_plugin*, bool is_input) { return is_input ? 1 : 0; }

// Mirror of audio_ports_get: only input index 0 exists. It accepts both the CLAP and MIDI dialects
// but asks the host for CLAP events first.
bool note_ports_get(const clap_plugin*, std::uint32_t index, bool is_input, clap_note_port_info* info) {
    if (!is_input || index != 0 || !info) return false;
    info->id = 0;
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    copy_text(info->name, sizeof info->name, "notes");
    return true;
}

constexpr clap_plugin_note_ports NOTE_PORTS = {note_ports_count, note_ports_get};

// Only reads the stored figure; report_latency and latency_moved below decide when the host hears
// of a change.
std::uint32_t latency_get(const clap_plugin* p) { return InstanceBase::of(p).latency(); }
constexpr clap_plugin_latency LATENCY = {latency_get};

// ---- params ----
std::uint32_t params_count(const clap_plugin* p) { return InstanceBase::of(p).param_count(); }
bool params_get_info(const clap_plugin* p, std::uint32_t index, clap_param_info* info) {
    return InstanceBase::of(p).param_info(index, info);
}
// Of the params callbacks, only this one asserts the main thread; the others forward without a
// thread check.
bool params_get_value(const clap_plugin* p, clap_id id, double* out) {
    on_main(p);
    return InstanceBase::of(p).param_get_value(id, out);
}
bool params_value_to_text(const clap_plugin* p, clap_id id, double value, char* out, std::uint32_t capacity) {
    return InstanceBase::of(p).param_value_to_text(id, value, out, capacity);
}
bool params_text_to_value(const clap_plugin* p, clap_id id, const char* text, double* out) {
    return InstanceBase::of(p).param_text_to_value(id, text, out);
}
void params_flush(const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
    InstanceBase::of(p).params_flush(in, out);
}
// Initializer order must match the field order of clap_plugin_params: count, get_info, get_value,
// value_to_text, text_to_value, flush.
constexpr clap_plugin_params PARAMS_EXT = {params_count,         params_get_info,      params_get_value,
                                           params_value_to_text, params_text_to_value, params_flush};

// ---- state ----
bool state_save(const clap_plugin* p, const clap_ostream* s);
// Both are declared here so STATE_EXT can be built; their definitions follow with the rest of the
// function table.
bool state_load(const clap_plugin* p, const clap_istream* s);
constexpr clap_plugin_state STATE_EXT = {state_save, state_load};

// ---- the plug-in function table ----
// Checked builds abort when the host calls on the wrong thread (only hosts with "clap.thread-check" can tell).
#ifdef KELVO_THREAD_CHECKS
constexpr bool THREAD_CHECKS = true;
#else
// With the flag false, `if constexpr` discards the body of on_main and on_audio, so unchecked
// builds pay nothing for the checks.
constexpr bool THREAD_CHECKS = false;
#endif
void on_main(const clap_plugin* p) {
    if constexpr (THREAD_CHECKS) InstanceBase::of(p).check_thread(true);
}
void on_audio(const clap_plugin* p) {
    if constexpr (THREAD_CHECKS) InstanceBase::of(p).check_thread(false);
}

// Construction allocates; running out of memory is reported as a failed call, never as an exception.
bool clap_init(const clap_plugin* p) {
    // on_main runs after init because init fetches host_thread_check_; before that the pointer is
    // null and check_thread would return at once.
    bool ok = false;
    try {
        ok = InstanceBase::of(p).init();
    } catch (...) {
    }
    on_main(p);
    return ok;
}
// The deleted object is the one that built plugin_, so nothing may use p after this line.
void clap_destroy(const clap_plugin* p) {
    on_main(p);
    delete &InstanceBase::of(p);
}
// Any exception from activation, such as an allocation failure, becomes a false return rather than
// crossing into the host.
bool clap_activate(const clap_plugin* p, double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
    on_main(p);
    try {
        return InstanceBase::of(p).activate(rate, min_frames, max_frames);
    } catch (...) {
        return false;
    }
}
void clap_deactivate(const clap_plugin* p) {
    on_main(p);
    InstanceBase::of(p).deactivate();
}
// The three calls below are checked as audio-thread calls; start_processing only raises a flag and
// always reports success.
bool clap_start_processing(const clap_plugin* p) {
    on_audio(p);
    return InstanceBase::of(p).start_processing();
}
void clap_stop_processing(const clap_plugin* p) {
    on_audio(p);
    InstanceBase::of(p).stop_processing();
}
void clap_reset(const clap_plugin* p) {
    on_audio(p);
    InstanceBase::of(p).reset();
}
// The process status comes straight from the instance; the only extra work here is the optional
// thread check.
clap_process_status clap_process_block(const clap_plugin* p, const clap_process* process) {
    on_audio(p);
    return InstanceBase::of(p).process(process);
}
// No thread check is made here; the lookup only compares strings.
const void* clap_get_extension(const clap_plugin* p, const char* id) { return InstanceBase::of(p).extension(id); }
bool state_save(const clap_plugin* p, const clap_ostream* s) {
    on_main(p);
    return InstanceBase::of(p).state_save(s);
}
bool state_load(const clap_plugin* p, const clap_istream* s) {
    on_main(p);
    return InstanceBase::of(p).state_load(s);
}
void clap_on_main_thread(const clap_plugin* p) {
    on_main(p);
    InstanceBase::of(p).on_main_thread();
}

}  // namespace

// Prints "<PLUGIN_ID>: <detail>" to stderr; it carries the long messages, while fail() sends the
// host only a short fixed text.
void report_detail(const char* detail) noexcept { std::fprintf(stderr, "%s: %s\n", PLUGIN_ID, detail); }

// The constructor only stores its arguments and wires plugin_ with `this` as plugin data; host
// extensions and all shared state are set up later in init(), so callbacks before init see null
// shared_ and main_.
InstanceBase::InstanceBase(const clap_host* host, const clap_plugin_descriptor* desc, std::span<const ParamSpec> specs,
                           EditorFactory editor_factory)
    : host_(host),
      specs_(specs),
      editor_factory_(editor_factory),
      plugin_{desc,          this,           clap_init,       clap_destroy,
              clap_activate, clap_deactivate, clap_start_processing, clap_stop_processing,
              clap_reset,    clap_process_block, clap_get_extension, clap_on_main_thread} {}

// Returns early once shared_ is set, so a second init does nothing. shared_ and main_ are moved in
// only at the end, so a failure or exception partway leaves both null and every guarded callback
// still returns early.
bool InstanceBase::init() {
    if (shared_) return true;
    if (host_ && host_->get_extension) {
        host_log_ = static_cast<const clap_host_log*>(host_->get_extension(host_, CLAP_EXT_LOG));
        host_params_ = static_cast<const clap_host_params*>(host_->get_extension(host_, CLAP_EXT_PARAMS));
        host_thread_check_ =
            static_cast<const clap_host_thread_check*>(host_->get_extension(host_, CLAP_EXT_THREAD_CHECK));
        host_gui_ = static_cast<const clap_host_gui*>(host_->get_extension(host_, CLAP_EXT_GUI));
        host_timer_ = static_cast<const clap_host_timer_support*>(host_->get_extension(host_, CLAP_EXT_TIMER_SUPPORT));
        host_fd_ = static_cast<const clap_host_posix_fd_support*>(host_->get_extension(host_, CLAP_EXT_POSIX_FD_SUPPORT));
        host_preset_load_ = static_cast<const clap_host_preset_load*>(host_->get_extension(host_, CLAP_EXT_PRESET_LOAD));
        // When the host does not answer the primary extension id, the compat id is tried as well;
        // remote controls below do the same.
        if (!host_preset_load_) {
            host_preset_load_ =
                static_cast<const clap_host_preset_load*>(host_->get_extension(host_, CLAP_EXT_PRESET_LOAD_COMPAT));
        }
        host_voice_info_ = static_cast<const clap_host_voice_info*>(host_->get_extension(host_, CLAP_EXT_VOICE_INFO));
        host_tail_ = static_cast<const clap_host_tail*>(host_->get_extension(host_, CLAP_EXT_TAIL));
        host_latency_ = static_cast<const clap_host_latency*>(host_->get_extension(host_, CLAP_EXT_LATENCY));
        host_state_ = static_cast<const clap_host_state*>(host_->get_extension(host_, CLAP_EXT_STATE));
        host_remote_ =
            static_cast<const clap_host_remote_controls*>(host_->get_extension(host_, CLAP_EXT_REMOTE_CONTROLS));
        if (!host_remote_) {
            host_remote_ = static_cast<const clap_host_remote_controls*>(
                host_->get_extension(host_, CLAP_EXT_REMOTE_CONTROLS_COMPAT));
        }
    }
    // build yields either a ParamIds table or a text that explains why the spec list is rejected.
    auto built = ParamIds::build(specs_);
    if (auto* detail = std::get_if<std::string>(&built)) {
        report_detail(detail->c_str());
        return fail("invalid parameter table (details on stderr)");
    }
    auto shared = std::make_unique<Shared>();
    shared->param_ids = std::move(std::get<ParamIds>(built));

    auto main = std::make_unique<MainThread>();
    main->defaults.resize(specs_.size());
    for (std::size_t i = 0; i < specs_.size(); ++i) main->defaults[i] = specs_[i].default_value;
    // The bridge splits into two ends: the ui end goes to the editor and the engine end into
    // main->link, both starting from the defaults.
    BridgeEnds ends = bridge_with_frame(main->defaults, QUEUE_CAPACITY, 0);
    // Without a factory, a stock EditorState with an empty Layout is made over the same specs.
    main->editor = editor_factory_ ? editor_factory_(std::move(ends.ui), specs_)
                                   : EditorState::create(Layout{}, specs_, {}, std::move(ends.ui));
    main->link.emplace(std::move(ends.engine));
    // Flags the parameters whose value changes another one's text. If parameter 5's sync partner
    // is 4, entry 4 becomes 1; a partner outside the table is ignored.
    text_controller_.assign(specs_.size(), 0);
    for (std::uint32_t i = 0; i < specs_.size(); ++i) {
        const auto partner = sync_partner_clap_id(static_cast<int>(i));
        if (partner && static_cast<std::size_t>(*partner) < specs_.size()) text_controller_[static_cast<std::size_t>(*partner)] = 1;
    }
    // Starting from the defaults means the first rescan_texts_if_moved reports only a controller
    // that has moved away from its default.
    controller_seen_ = main->defaults;
    shared_ = std::move(shared);
    main_ = std::move(main);
    // Records the starting UI state and zoom as saved, so announce_editor_changes does not mark
    // the host's project dirty straight away.
    note_saved_extras();
    return true;
}

// A null id gives nullptr; any id not matched here falls through to integration_extension.
const void* InstanceBase::extension(const char* id) const noexcept {
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &AUDIO_PORTS;
    if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &NOTE_PORTS;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &LATENCY;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS_EXT;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &STATE_EXT;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &GUI_EXT;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &TIMER_EXT;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &POSIX_FD_EXT;
    return integration_extension(id);
}

// A host may read the latency only while the instance is active and learns of a change through
// latency.changed during activate; a setting that moves it later asks for a restart instead.
void InstanceBase::report_latency(std::uint32_t samples) noexcept {
    // Clearing the flag lets latency_moved ask for a restart again after this report. The host is
    // told only when the figure differs, e.g. reporting 64 twice calls changed once.
    restart_requested_ = false;
    if (samples == latency_) return;
    latency_ = samples;
    if (host_latency_ && host_latency_->changed) host_latency_->changed(host_);
}

void InstanceBase::latency_moved() noexcept {
    // Only the first move after a report asks the host to restart; later moves wait until
    // report_latency clears the flag.
    if (restart_requested_) return;
    restart_requested_ = true;
    if (host_ && host_->request_restart) host_->request_restart(host_);
}

// Passes when the host lacks thread-check or the matching function pointer, so only hosts that can
// tell the threads apart trigger the check.
void InstanceBase::check_thread(bool main) const noexcept {
    const clap_host_thread_check* tc = host_thread_check_;
    if (!tc) return;
    if (main) {
        KELVO_CHECK(!tc->is_main_thread || tc->is_main_thread(host_), "a main-thread call arrived on another thread");
    } else {
        KELVO_CHECK(!tc->is_audio_thread || tc->is_audio_thread(host_), "an audio-thread call arrived on another thread");
    }
}

// Returns false so callers can write `return fail(...)`. Only the pointer is stored, so the text
// must outlive the instance; every caller here passes a string literal.
bool InstanceBase::fail(const char* text) noexcept {
    last_error_.store(text, std::memory_order_relaxed);  // relaxed: diagnostics only
    if (host_log_ && host_log_->log) host_log_->log(host_, CLAP_LOG_ERROR, text);
    return false;
}


// Pumps only when try_use grants access; if the editor is busy the pump is skipped and values stay
// as they were.
void InstanceBase::pump_editor() {
    if (!main_) return;
    if (auto use = main_->editor->try_use()) main_->editor->pump();
}

bool InstanceBase::start_processing() noexcept {
    if (shared_) shared_->processing.store(true, std::memory_order_relaxed);  // relaxed: a status flag only
    return true;
}

void InstanceBase::stop_processing() noexcept {
    if (shared_) shared_->processing.store(false, std::memory_order_relaxed);  // relaxed: a status flag only
}

// ---- parameters ----

std::uint32_t InstanceBase::param_count() const noexcept { return static_cast<std::uint32_t>(specs_.size()); }

// Non-automatable parameters are hidden from the host. A discrete automatable one gets
// AUTOMATABLE, STEPPED and ENUM but never MODULATABLE; only continuous automatable ones take
// modulation.
bool InstanceBase::param_info(std::uint32_t index, clap_param_info* info) const noexcept {
    if (index >= specs_.size() || !info) return false;
    const ParamSpec& s = specs_[index];
    info->id = s.clap_id;
    info->flags = s.automatable ? CLAP_PARAM_IS_AUTOMATABLE : CLAP_PARAM_IS_HIDDEN;
    if (s.discrete()) info->flags |= CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;
    // Host modulation rides on top of the value; the audio side applies it (see the processor).
    if (s.automatable && !s.discrete()) info->flags |= CLAP_PARAM_IS_MODULATABLE;
    info->cookie = nullptr;
    copy_text(info->name, sizeof info->name, s.name_text());
    copy_text(info->module, sizeof info->module, param_module(specs_, index));
    info->min_value = static_cast<double>(s.min);
    info->max_value = static_cast<double>(s.max);
    info->default_value = static_cast<double>(s.default_value);
    return true;
}

// init sets shared_ and main_ together, so the shared_ test also guards main_. The pump first lets
// changes still waiting on the bridge reach the model before the value is read.
bool InstanceBase::param_get_value(clap_id id, double* out) noexcept {
    if (!shared_ || !out) return false;
    const auto index = shared_->param_ids.index_of(id);
    if (!index) return fail("Invalid param_id");
    pump_editor();
    *out = static_cast<double>(main_->editor->model().get(*index));
    return true;
}

// The text is formatted against all current values, since one parameter's text can depend on
// another, such as a rate whose sync switch is on.
bool InstanceBase::param_value_to_text(clap_id id, double value, char* out, std::uint32_t capacity) const noexcept {
    if (!shared_ || !out || capacity == 0) return false;
    const auto index = shared_->param_ids.index_of(id);
    if (!index) return false;
    try {
        copy_text(out, capacity, host_value_text(specs_, current_values(), *index, static_cast<float>(value)));
    } catch (...) {  // formatting allocates; no exception may cross the callback
        return false;
    }
    return true;
}

// Text that is not valid UTF-8 is rejected before any parsing; a parse that finds no value also
// returns false.
bool InstanceBase::param_text_to_value(clap_id id, const char* text, double* out) const noexcept {
    if (!shared_ || !text || !out) return false;
    const auto index = shared_->param_ids.index_of(id);
    if (!index) return false;
    const std::string_view view(text);
    if (!valid_utf8(view)) return false;
    try {
        const auto parsed = host_text_value(specs_, current_values(), *index, view);
        if (!parsed) return false;
        *out = static_cast<double>(*parsed);
    } catch (...) {
        return false;
    }
    return true;
}

// While active, flush_active does the work. Inactive, edits from the UI are first sent out as host
// events, then incoming parameter events are published into the link, and finally the editor is
// pumped and dependent texts rescanned.
void InstanceBase::params_flush(const clap_input_events* in, const clap_output_events* out) noexcept {
    if (!shared_) return;
    if (is_active()) {
        flush_active(in, out);
        return;
    }
    try {
        // link is optional; without it neither direction is bridged, but the editor is still
        // pumped.
        if (main_->link) {
            main_->link->ui_to_host(specs_, out);
            const std::uint32_t count = in ? in->size(in) : 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                const clap_event_header* h = in->get(in, i);
                if (!h) continue;
                if (const auto pv = param_value(*h, shared_->param_ids, specs_)) {
                    main_->link->end().publish_host(pv->index, pv->value);
                }
            }
        }
        pump_editor();
        rescan_texts_if_moved();
    } catch (...) {
    }
}

// ---- state ----

bool InstanceBase::state_save(const clap_ostream* stream) noexcept {
    // save and load may throw, for example on allocation; these wrappers turn that into a logged
    // failure, as the callbacks are noexcept.
    try {
        return save(stream);
    } catch (...) {
        return fail("could not write state");
    }
}

bool InstanceBase::state_load(const clap_istream* stream) noexcept {
    try {
        return load(stream);
    } catch (...) {
        return fail("could not read state");
    }
}

// The editor is held only while encoding; the guard is released before any bytes go to the stream,
// so a slow host stream does not keep the editor busy.
bool InstanceBase::save(const clap_ostream* stream) {
    if (!main_ || !stream || !stream->write) return fail("could not write state");
    EditorState& editor = *main_->editor;
    std::vector<std::uint8_t> bytes;
    {
        auto use = editor.try_use();
        if (!use) return fail("editor state is busy");
        editor.pump();
        bytes = encode_state(specs_, editor.model().values(), editor.ui_state(), main_->gui.zoom);
    }
    std::size_t done = 0;
    int interrupted = 0;
    // Handles partial writes: for 1000 bytes, a write of 600 and then one of 400 ends the loop.
    // errno is cleared before each call so a stale EINTR is not mistaken for an interruption.
    while (done < bytes.size()) {
        errno = 0;
        const std::int64_t n = stream->write(stream, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR && ++interrupted < MAX_INTERRUPTED) continue;
        // A zero-byte write, a non-EINTR error, too many retries, or a count above what was
        // offered all end the save as a failure.
        if (n <= 0 || static_cast<std::uint64_t>(n) > bytes.size() - done) return fail("could not write state");
        done += static_cast<std::size_t>(n);
        interrupted = 0;
    }
    return true;
}

// Reads in 4096-byte chunks until the stream returns 0; the whole blob is gathered before any
// decoding starts.
bool InstanceBase::load(const clap_istream* stream) {
    if (!main_ || !stream || !stream->read) return fail("could not read state");
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    int interrupted = 0;
    for (;;) {
        errno = 0;
        const std::int64_t n = stream->read(stream, chunk, sizeof chunk);
        // An empty stream leaves bytes empty, and decode_state decides what zero bytes mean.
        if (n == 0) break;
        if (n < 0 && errno == EINTR && ++interrupted < MAX_INTERRUPTED) continue;
        if (n < 0 || static_cast<std::uint64_t>(n) > sizeof chunk) return fail("could not read state");
        if (bytes.size() + static_cast<std::size_t>(n) > MAX_STATE_BYTES) return fail("could not read state");
        bytes.insert(bytes.end(), chunk, chunk + n);
        interrupted = 0;
    }
    // shared_ is known to be set here because main_ was checked above and both are assigned
    // together in init.
    auto decoded = decode_state(bytes, shared_->param_ids);
    if (auto* err = std::get_if<DecodeError>(&decoded)) {
        report_detail(err->text().c_str());
        return fail("invalid state (details on stderr)");
    }
    DecodedState& state = std::get<DecodedState>(decoded);
    EditorState& editor = *main_->editor;
    bool state_changed = false;
    {
        auto use = editor.try_use();
        if (!use) return fail("editor state is busy");
        editor.pump();
        // The decoded values are moved into the editor as a host state; the UI state is restored
        // only when the blob carried one.
        editor.handle_host(HostState{std::move(state.values)});
        if (state.ui) editor.restore_ui_state(*state.ui);
        // Captured while the guard is still held, so it reflects exactly this load.
        state_changed = editor.take_state_changed();
    }
    // Zoom is restored after the editor guard is released, since restore_zoom may call into the
    // host.
    if (state.zoom) restore_zoom(*state.zoom);
    // false defers the host rescan to the main-thread callback where the host offers one, as the
    // comment on announce_load explains.
    announce_load(state_changed, false);
    return true;
}

// With no open window the new zoom is simply stored and takes effect when a window opens.
void InstanceBase::restore_zoom(float zoom) {
    GuiFields& gui = main_->gui;
    if (zoom == gui.zoom) return;
    if (!gui.window) {
        gui.zoom = zoom;
        return;
    }
    // With an open window the host must agree to the new size first; otherwise the old zoom stays.
    const auto [w, h] = host_size(zoom);
    if (!host_gui_ || !host_gui_->request_resize || !host_gui_->request_resize(host_, w, h)) return;
    gui.zoom = zoom;
    if (gui.window) gui.window->set_zoom(zoom);  // the host may have closed the editor inside the request
}

// A host that asked for a state compares the values it keeps when told to rescan; inside its own load it has
// not restored them yet and takes the loaded state for an edit (Qtractor marks the project modified the moment
// it opens it). That rescan waits for the host's main-thread callback, where the host offers one. Texts are
// rescanned with the values: a sync switch in the loaded state changes its rate's text.
void InstanceBase::announce_load(bool state_changed, bool rescan_now) {
    // Treats the loaded UI and zoom as saved, and syncs controller_seen_ for the text controllers
    // so the next rescan_texts_if_moved does not rescan again for values the host already hears
    // about here.
    note_saved_extras();
    const std::span<const float> values = current_values();
    for (std::size_t i = 0; i < controller_seen_.size() && i < values.size(); ++i) {
        if (text_controller_[i]) controller_seen_[i] = values[i];
    }
    constexpr std::uint32_t flags = CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT;
    if (host_params_ && host_params_->rescan) {
        // Flags are ORed into rescan_pending_, so two loads before the callback still produce a
        // single rescan.
        if (!rescan_now && host_->request_callback) {
            rescan_pending_ |= flags;
            host_->request_callback(host_);
        } else {
            host_params_->rescan(host_, flags);
        }
    }
    // Only a load that changed values asks the host for a flush.
    if (state_changed && host_params_ && host_params_->request_flush) host_params_->request_flush(host_);
    voice_info_changed();
}

// The baseline announce_editor_changes compares against to decide whether to mark the host's
// project dirty.
void InstanceBase::note_saved_extras() {
    if (!main_) return;
    saved_ui_ = main_->editor->ui_state();
    saved_zoom_ = main_->gui.zoom;
}

// Compares each text-controlling parameter with the value last seen: a sync switch going from 0 to
// 1 records 1 and triggers one text-only rescan, however many controllers moved.
void InstanceBase::rescan_texts_if_moved() {
    if (!main_) return;
    const std::span<const float> values = current_values();
    bool moved = false;
    for (std::size_t i = 0; i < controller_seen_.size() && i < values.size(); ++i) {
        if (!text_controller_[i] || controller_seen_[i] == values[i]) continue;
        controller_seen_[i] = values[i];
        moved = true;
    }
    if (moved && host_params_ && host_params_->rescan) host_params_->rescan(host_, CLAP_PARAM_RESCAN_TEXT);
}

void InstanceBase::announce_editor_changes() {
    if (!main_) return;
    EditorState& editor = *main_->editor;
    const std::optional<PresetOrigin> loaded = editor.take_preset_loaded();
    // Computed before note_saved_extras resets the baseline; otherwise the comparison would always
    // come out clean.
    const bool dirty = main_->gui.zoom != saved_zoom_ || editor.ui_state() != saved_ui_;
    if (dirty) note_saved_extras();
    // A factory preset is reported by name with no location; a file preset is reported by its path
    // with no load key.
    if (loaded && host_preset_load_ && host_preset_load_->loaded) {
        if (loaded->factory) {
            host_preset_load_->loaded(host_, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, loaded->name.c_str());
        } else {
            host_preset_load_->loaded(host_, CLAP_PRESET_DISCOVERY_LOCATION_FILE, loaded->file.c_str(), nullptr);
        }
    }
    if (dirty && host_state_ && host_state_->mark_dirty) host_state_->mark_dirty(host_);
    // A controller follows the panel the user turned to; the first page stays for the host's own choice.
    if (!editor.shown_pages().empty() && editor.shown_page(0) != suggested_page_) {
        suggested_page_ = editor.shown_page(0);
        const auto page = remote_page_for_editor(specs_, suggested_page_);
        if (page && host_remote_ && host_remote_->suggest_page) host_remote_->suggest_page(host_, *page);
    }
    rescan_texts_if_moved();
}

void InstanceBase::on_main_thread() noexcept {
    // The pending flags are taken and cleared before rescan is called, so a load during the
    // callback queues a fresh request.
    if (const std::uint32_t flags = std::exchange(rescan_pending_, 0); flags != 0) {
        if (host_params_ && host_params_->rescan) host_params_->rescan(host_, flags);
    }
    // Returns unless texts_moved raised texts_stale_ since the last callback; the exchange also
    // clears it.
    if (!main_ || !texts_stale_.exchange(false, std::memory_order_relaxed)) return;  // relaxed: the values travel through the link
    try {
        pump_editor();
        rescan_texts_if_moved();
    } catch (...) {
    }
}

void InstanceBase::texts_moved() noexcept {
    // Only the call that turns texts_stale_ from false to true asks for a callback; later calls
    // return until on_main_thread serves it.
    if (texts_stale_.exchange(true, std::memory_order_relaxed)) return;  // relaxed: asks once until served
    if (host_ && host_->request_callback) host_->request_callback(host_);
}

}  // namespace kelvo

namespace kelvo {

// Before init there is no editor, so callers see an empty span and their loops over it do nothing.
std::span<const float> InstanceBase::current_values() const noexcept {
    if (!main_) return {};
    return main_->editor->model().values();
}

void InstanceBase::tail_changed() noexcept {
    if (host_tail_ && host_tail_->changed) host_tail_->changed(host_);
}

// Before init it answers 0. Inactive, the tail is worked out from the editor's values; at 48000 Hz
// a 2.5 s tail gives 120000 samples.
std::uint32_t InstanceBase::tail_samples() noexcept {
    if (!shared_) return 0;
    // While inactive the audio side holds no values; the editor's are the ones the next activation seeds.
    if (!is_active() && main_) {
        const double seconds = tail_seconds(specs_, current_values(), 120.0);
        // The cap keeps the product inside the uint32_t range, so the cast stays defined for very
        // long tails.
        return static_cast<std::uint32_t>(std::min(seconds * sample_rate_, 4294967294.0));
    }
    return shared_->tail_samples.load(std::memory_order_relaxed);  // relaxed: a standalone figure
}

// A capacity of 0 makes the call fail, so the host gets no voice info at all in that case.
bool InstanceBase::voice_info(clap_voice_info* info) noexcept {
    if (!main_ || !info) return false;
    const VoiceNumbers v = voice_numbers(specs_, current_values());
    if (v.capacity == 0) return false;
    info->voice_count = v.count;
    info->voice_capacity = v.capacity;
    info->flags = 0;  // a note id never addresses a voice, so the same key cannot sound twice as two notes
    return true;
}

// The host is told only when the voice count differs from the one last reported, not on every
// load.
void InstanceBase::voice_info_changed() {
    const VoiceNumbers v = voice_numbers(specs_, current_values());
    if (v.count == reported_voices_) return;
    reported_voices_ = v.count;
    if (host_voice_info_ && host_voice_info_->changed) host_voice_info_->changed(host_);
}

bool InstanceBase::preset_load(std::uint32_t kind, const char* location, const char* load_key) noexcept {
    try {
        return load_preset(kind, location, load_key);
    } catch (...) {
        return fail("could not load the preset");
    }
}

// report sends the failure both to the host's on_error, with the OS error when there is one, and
// to stderr, then yields false.
bool InstanceBase::load_preset(std::uint32_t kind, const char* location, const char* load_key) {
    if (!main_) return false;
    const auto report = [&](std::int32_t os_error, const std::string& message) {
        if (host_preset_load_ && host_preset_load_->on_error) {
            host_preset_load_->on_error(host_, kind, location, load_key, os_error, message.c_str());
        }
        report_detail(message.c_str());
        return false;
    };
    std::int32_t os_error = 0;
    auto found = locate_preset(kind, location, load_key, &os_error);
    if (!found) return report(os_error, found.error());
    EditorState& editor = *main_->editor;
    bool state_changed = false;
    {
        auto use = editor.try_use();
        if (!use) return report(0, "editor state is busy");
        editor.pump();
        const LocatedPreset& located = found.value();
        const std::vector<float> values = located.preset.values_for(specs_);
        HostState state;
        state.values.reserve(values.size());
        // Each preset value is paired with its parameter index, so the editor takes it like a host
        // state load.
        for (std::uint32_t i = 0; i < values.size(); ++i) state.values.emplace_back(i, values[i]);
        editor.handle_host(state);
        // The preset display shows what the host loaded, unedited.
        PresetInfo& info = editor.preset();
        info.name = located.name;
        info.comment = located.preset.comment.value_or("");
        info.place = located.place;
        info.modified = false;
        state_changed = editor.take_state_changed();
    }
    // true sends the rescan right away instead of waiting for the main-thread callback; the host's
    // loaded notice follows only after that.
    announce_load(state_changed, true);
    if (host_preset_load_ && host_preset_load_->loaded) host_preset_load_->loaded(host_, kind, location, load_key);
    return true;
}

}  // namespace kelvo
