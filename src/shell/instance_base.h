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
#include "engine/param_spec.h"
#include "shell/link.h"
#include "shell/param_ids.h"
#include "ui/core/editor_state.h"

namespace kelvo {

// Read from every thread.
struct Shared {
    ParamIds param_ids;
    std::atomic<bool> processing{false};  // written by the audio thread, read on the main thread
};

// GUI fields; the window itself arrives with the GUI extension.
struct GuiFields {
    bool has_window = false;
    float zoom = 1.0f;
    double host_scale = 1.0;
};

// Belongs to the host's main thread.
struct MainThread {
    std::vector<float> defaults;
    std::shared_ptr<EditorState> editor;
    std::optional<Link> link;  // held here while the instance is inactive
    GuiFields gui;
};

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

    // audio thread
    bool start_processing() noexcept;
    void stop_processing() noexcept;
    virtual void reset() noexcept = 0;
    virtual clap_process_status process(const clap_process* p) noexcept = 0;

    // Aborts when the host's thread check says this is the wrong thread; without that extension, passes.
    void check_thread(bool main) const noexcept;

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

    const clap_host* host_;
    std::span<const ParamSpec> specs_;
    EditorFactory editor_factory_;
    std::unique_ptr<Shared> shared_;
    std::unique_ptr<MainThread> main_;

private:
    bool save(const clap_ostream* stream);
    bool load(const clap_istream* stream);

    clap_plugin plugin_;
    const clap_host_log* host_log_ = nullptr;
    const clap_host_params* host_params_ = nullptr;
    const clap_host_thread_check* host_thread_check_ = nullptr;
    std::atomic<const char*> last_error_{nullptr};
};

// Writes "labs.ondrel.kelvo2: <detail>" to standard error, the only log.
void report_detail(const char* detail) noexcept;

}  // namespace kelvo
