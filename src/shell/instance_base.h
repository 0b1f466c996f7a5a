// One plug-in instance as the host sees it, minus the engine: CLAP function table, the per-thread parts,
// ports, latency, parameters and state. Host threads as marked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "clap/abi.h"
#include "patch/param_spec.h"
#include "shell/link.h"
#include "shell/param_ids.h"
#include "ui/core/editor_state.h"
#include "ui/host/embedded_window.h"

namespace kelvo {

// Read from every thread.
struct Shared {
    ParamIds param_ids;
    std::atomic<bool> processing{false};  // written by the audio thread, read on the main thread
    std::atomic<std::uint32_t> tail_samples{0};  // written by the audio thread while active
};

// GUI fields: the open editor window, the host timer and descriptor, the scale and zoom.
struct GuiFields {
    std::optional<EmbeddedWindow> window;
    std::optional<clap_id> timer;
    int fd = -1;                   // the window's descriptor while the host watches it
    float zoom = 1.0f;             // the zoom level in use; saved in the state
    double host_scale = 1.0;       // physical pixels per logical pixel at zoom 1
    bool host_scale_given = false;  // from the host's set_scale, else from the display
};

// Belongs to the host's main thread.
struct MainThread {
    std::vector<float> defaults;
    std::shared_ptr<EditorState> editor;
    std::optional<Link> link;  // held here while the instance is inactive
    GuiFields gui;
};

// Calls into the host happen only when the instance is consistent, so a host may call back in from
// inside any of them (latency, tail, voice-info, params rescan and flush requests, preset-load results,
// GUI resize, timer and descriptor registration, restart requests):
// - served: activate, deactivate, get_value and the other parameter queries, the inactive flush, state
//   save and load, GUI create, set_parent, set_size and destroy; each host call is the last use of the state
//   it reports, and windows are looked up again after it returns;
// - refused: activate while active ("activated twice"); deactivate, reset, flush and process from a
//   callback made inside process, flush or reset (the engine is mid-call; process answers
//   CLAP_PROCESS_ERROR, deactivate fails with "deactivated while processing", the others do nothing).
class InstanceBase {
public:
    // main thread; allocates. `desc` outlives the instance.
    // Builds the editor state around the editor end of the bridge; null gives an editor with no faceplate.
    using EditorFactory = std::shared_ptr<EditorState> (*)(std::unique_ptr<EngineLink> link,
                                                           std::span<const ParamSpec> specs);

    InstanceBase(const clap_host* host, const clap_plugin_descriptor* desc, std::span<const ParamSpec> specs,
                 EditorFactory editor_factory = nullptr);
    virtual ~InstanceBase() = default;
    InstanceBase(const InstanceBase&) = delete;
    InstanceBase& operator=(const InstanceBase&) = delete;

    const clap_plugin* clap() const noexcept { return &plugin_; }
    static InstanceBase& of(const clap_plugin* plugin) noexcept {
        return *static_cast<InstanceBase*>(plugin->plugin_data);
    }

    // main thread
    bool init();
    virtual bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) = 0;
    virtual void deactivate() = 0;
    const void* extension(const char* id) const noexcept;

    std::uint32_t param_count() const noexcept;
    bool param_info(std::uint32_t index, clap_param_info* info) const noexcept;
    bool param_get_value(clap_id id, double* out) noexcept;
    bool param_value_to_text(clap_id id, double value, char* out, std::uint32_t capacity) const noexcept;
    bool param_text_to_value(clap_id id, const char* text, double* out) const noexcept;
    void params_flush(const clap_input_events* in, const clap_output_events* out) noexcept;

    bool state_save(const clap_ostream* stream) noexcept;
    bool state_load(const clap_istream* stream) noexcept;
    // The host's answer to request_callback: the rescan a state load deferred, and text rescans asked for by
    // the audio thread.
    void on_main_thread() noexcept;

    // The GUI, timer and descriptor extensions (shell/gui_ext.cpp).
    bool gui_api_supported(const char* api, bool floating) const noexcept;
    bool gui_create(const char* api, bool floating) noexcept;
    void gui_destroy() noexcept;
    bool gui_set_scale(double scale) noexcept;
    bool gui_get_size(std::uint32_t* width, std::uint32_t* height) noexcept;
    bool gui_resize_hints(clap_gui_resize_hints* hints) const noexcept;
    bool gui_adjust_size(std::uint32_t* width, std::uint32_t* height) noexcept;
    bool gui_set_size(std::uint32_t width, std::uint32_t height) noexcept;
    bool gui_set_parent(const clap_window* window) noexcept;
    bool gui_show() noexcept;
    bool gui_hide() noexcept;
    void on_timer(clap_id id) noexcept;
    void on_fd(int fd) noexcept;
    // Loads a preset the host found through preset discovery; failures go to the host's on_error.
    bool preset_load(std::uint32_t kind, const char* location, const char* load_key) noexcept;
    bool voice_info(clap_voice_info* info) noexcept;
    // Main or audio thread: the tail as of the last processed block, or of the editor's values while inactive.
    std::uint32_t tail_samples() noexcept;

    // audio thread
    bool start_processing() noexcept;
    void stop_processing() noexcept;
    virtual void reset() noexcept = 0;
    virtual clap_process_status process(const clap_process* p) noexcept = 0;

    // Aborts when the host's thread check says this is the wrong thread; without that extension, passes.
    void check_thread(bool main) const noexcept;

    // Output delay in samples as of the last activation: what "clap.latency" reports.
    std::uint32_t latency() const noexcept { return latency_; }

    // The last short failure text reported to the host, or null.
    const char* last_error() const noexcept { return last_error_.load(std::memory_order_relaxed); }  // relaxed: diagnostics
    const Shared* shared() const noexcept { return shared_.get(); }
    MainThread* main_thread() noexcept { return main_.get(); }
    std::span<const ParamSpec> specs() const noexcept { return specs_; }

protected:
    // Reports a fixed text through the host log and keeps it for `last_error`; returns false.
    bool fail(const char* text) noexcept;
    // The flush called by the host on the audio thread while active.
    virtual void flush_active(const clap_input_events* in, const clap_output_events* out) noexcept = 0;
    virtual bool is_active() const noexcept = 0;
    // Lets the editor state take host automation and send its edits, unless it is busy.
    void pump_editor();
    // The editor model's values, which host texts and the inactive tail read; main thread.
    std::span<const float> current_values() const noexcept;
    // Tells the host its tail query has a new answer; audio thread.
    void tail_changed() noexcept;
    // Whether a parameter's value changes another one's text (a sync switch and its rate).
    bool moves_texts(std::uint32_t index) const noexcept {
        return index < text_controller_.size() && text_controller_[index] != 0;
    }
    // Audio thread: such a parameter moved; the host is asked for a main-thread callback to rescan texts.
    void texts_moved() noexcept;

    double sample_rate_ = 48000.0;  // of the last activation; main thread

    // Marks a process, flush or reset call for its duration, so that the same call re-entered from a host
    // callback inside it is refused instead of running over an engine that is mid-call.
    class AudioCall {
    public:
        explicit AudioCall(std::atomic<bool>& flag) noexcept
            : flag_(flag), entered_(!flag.exchange(true, std::memory_order_relaxed)) {}  // relaxed: same-thread guard
        ~AudioCall() {
            if (entered_) flag_.store(false, std::memory_order_relaxed);  // relaxed: same-thread guard
        }
        AudioCall(const AudioCall&) = delete;
        AudioCall& operator=(const AudioCall&) = delete;
        bool entered() const noexcept { return entered_; }

    private:
        std::atomic<bool>& flag_;
        bool entered_;
    };
    std::atomic<bool> in_audio_call_{false};

    // Main thread, in activate: records the engine's latency and tells the host when it moved.
    void report_latency(std::uint32_t samples) noexcept;
    // Audio thread: the engine's latency has left the reported value; the host must restart the
    // instance to read it again, and is asked once per activation.
    void latency_moved() noexcept;

    const clap_host* host_;
    std::span<const ParamSpec> specs_;
    EditorFactory editor_factory_;
    std::unique_ptr<Shared> shared_;
    std::unique_ptr<MainThread> main_;

private:
    bool save(const clap_ostream* stream);
    bool load(const clap_istream* stream);
    bool open_window(const clap_window* window);
    void close_window();
    // Logical size of the editor at zoom 1.
    float base_width() const;
    float base_height() const;
    // The host size of the editor at a zoom.
    std::pair<std::uint32_t, std::uint32_t> host_size(float zoom) const;
    // Asks the host for a parameter flush when editor edits wait and nothing processes them.
    void flush_if_idle();
    bool load_preset(std::uint32_t kind, const char* location, const char* load_key);
    void voice_info_changed();
    // Tells the host what a load changed: values and texts (at once, or from on_main_thread for a state
    // load), waiting editor edits, the voice count.
    void announce_load(bool state_changed, bool rescan_now);
    // After editor work: a preset the editor loaded, state outside the values that the user changed
    // (preset name, comment, place, zoom) and texts that depend on a moved parameter reach the host.
    void announce_editor_changes();
    // The state outside the values as the host last saw it move; a host-driven change updates it silently.
    void note_saved_extras();
    void rescan_texts_if_moved();
    // Asks the host for the size of a zoom the state brought; the open editor follows when it agrees.
    void restore_zoom(float zoom);

    clap_plugin plugin_;
    const clap_host_log* host_log_ = nullptr;
    const clap_host_params* host_params_ = nullptr;
    const clap_host_thread_check* host_thread_check_ = nullptr;
    const clap_host_gui* host_gui_ = nullptr;
    const clap_host_timer_support* host_timer_ = nullptr;
    const clap_host_posix_fd_support* host_fd_ = nullptr;
    const clap_host_preset_load* host_preset_load_ = nullptr;
    const clap_host_voice_info* host_voice_info_ = nullptr;
    const clap_host_tail* host_tail_ = nullptr;
    std::uint32_t reported_voices_ = 0;
    const clap_host_latency* host_latency_ = nullptr;
    const clap_host_state* host_state_ = nullptr;
    const clap_host_remote_controls* host_remote_ = nullptr;
    std::uint16_t suggested_page_ = 0;  // the editor page the host last heard of
    UiEntries saved_ui_;
    float saved_zoom_ = 1.0f;
    std::vector<std::uint8_t> text_controller_;  // by index: 1 when another parameter's text follows it
    std::vector<float> controller_seen_;         // by index: the controllers' values the host's texts show
    std::atomic<bool> texts_stale_{false};
    std::uint32_t latency_ = 0;
    std::uint32_t rescan_pending_ = 0;  // main thread: rescan flags a state load left for on_main_thread
    bool restart_requested_ = false;  // audio thread after activation
    std::atomic<const char*> last_error_{nullptr};
};

// Writes "labs.ondrel.kelvo2: <detail>" to standard error, the only log.
void report_detail(const char* detail) noexcept;

}  // namespace kelvo
