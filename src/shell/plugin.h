// One plug-in instance as the host sees it: the CLAP function table and the per-thread parts. Host threads.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "clap/abi.h"
#include "engine/params.h"
#include "shell/param_ids.h"

namespace kelvo {

// Read from every thread.
struct Shared {
    ParamIds param_ids;
    std::atomic<bool> processing{false};  // written by the audio thread, read on the main thread
};

// GUI fields; the window itself joins with the editor.
struct GuiFields {
    bool has_window = false;
    bool has_timer = false;
    double zoom = 1.0;
    double host_scale = 1.0;
};

// Belongs to the host's main thread.
struct MainThread {
    std::array<float, PARAM_COUNT> defaults = {};
    GuiFields gui;
};

class Plugin {
public:
    // main thread; allocates. `desc` outlives the instance.
    Plugin(const clap_host* host, const clap_plugin_descriptor* desc);
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const clap_plugin* clap() const noexcept { return &plugin_; }
    static Plugin& of(const clap_plugin* plugin) noexcept { return *static_cast<Plugin*>(plugin->plugin_data); }

    // main thread
    bool init();
    bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
    void deactivate();
    const void* extension(const char* id) const noexcept;

    // audio thread
    bool start_processing() noexcept;
    void stop_processing() noexcept;
    void reset() noexcept;
    clap_process_status process(const clap_process* p) noexcept;

    const Shared* shared() const noexcept { return shared_.get(); }
    const MainThread* main_thread() const noexcept { return main_.get(); }

private:
    clap_plugin plugin_;
    const clap_host* host_;
    std::unique_ptr<Shared> shared_;
    std::unique_ptr<MainThread> main_;
    bool active_ = false;
};

// Writes "labs.ondrel.kelvo2: <detail>" to standard error, the only log.
void report_detail(const char* detail) noexcept;

}  // namespace kelvo
