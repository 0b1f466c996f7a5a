// Host callbacks and their thread rules.
#include "clap_host.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelvo::render {

// The constructing thread becomes the main thread for every later check, so the host must be built
// on the thread that makes the plug-in's main-thread calls. host_data points back at this object,
// which is how the static callbacks reach it through self().
ClapHost::ClapHost() : main_id_(std::this_thread::get_id()) {
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = "kelvo2-render";
    host_.vendor = "Ondrel Labs";
    host_.url = "";
    host_.version = "0.1.4";
    host_.get_extension = get_extension;
    host_.request_restart = [](const clap_host*) {};
    host_.request_process = [](const clap_host*) {};
    // This only sets a flag, which the session polls and clears through take_callback_request.
    host_.request_callback = [](const clap_host* h) { self(h).callback_requested_.store(true); };

    log_.log = [](const clap_host* h, clap_log_severity severity, const char* msg) {
        static const char* const NAMES[] = {"debug", "info", "warning", "error", "fatal", "host misbehaving",
                                            "plug-in misbehaving"};
        // Severities 0 to 6 index NAMES; any other value prints as "unknown" instead of reading
        // past the table.
        const char* name = severity >= 0 && severity <= 6 ? NAMES[severity] : "unknown";
        ClapHost& s = self(h);
        std::lock_guard guard(s.lock_);
        s.messages_.push_back(std::string("plug-in log (") + name + "): " + (msg ? msg : "(null)"));
        // Error and every higher severity, including both misbehaving ones, fail the render.
        if (severity >= CLAP_LOG_ERROR) s.failed_ = true;
    };
    params_.rescan = [](const clap_host* h, std::uint32_t) { self(h).require_main("params.rescan"); };
    params_.clear = [](const clap_host* h, clap_id, std::uint32_t) { self(h).require_main("params.clear"); };
    params_.request_flush = [](const clap_host* h) {
        ClapHost& s = self(h);
        // A flush request from the audio thread is recorded as a rule break but is still counted.
        if (s.on_audio_thread()) s.misbehaved("params.request_flush was called from the audio thread");
        ++s.flush_requests_;
    };
    thread_check_.is_main_thread = [](const clap_host* h) { return self(h).on_main_thread(); };
    thread_check_.is_audio_thread = [](const clap_host* h) { return self(h).on_audio_thread(); };
    timer_.register_timer = [](const clap_host* h, std::uint32_t, clap_id* id) {
        ClapHost& s = self(h);
        s.require_main("timer_support.register_timer");
        if (!id) {
            s.misbehaved("timer_support.register_timer was given a null id");
            return false;
        }
        *id = s.next_timer_++;
        ++s.timers_registered_;
        return true;
    };
    timer_.unregister_timer = [](const clap_host* h, clap_id) {
        ClapHost& s = self(h);
        s.require_main("timer_support.unregister_timer");
        --s.timers_registered_;
        return true;
    };
    state_.mark_dirty = [](const clap_host* h) { self(h).require_main("state.mark_dirty"); };
}

// The returned pointers are members of this object and stay valid while it lives. An unknown id
// gives nullptr, which the plug-in sees as an unsupported extension.
const void* ClapHost::get_extension(const clap_host* h, const char* id) {
    ClapHost& s = self(h);
    if (!id) {
        s.misbehaved("host get_extension was called with a null id");
        return nullptr;
    }
    if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &s.log_;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &s.params_;
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &s.thread_check_;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &s.timer_;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &s.state_;
    return nullptr;
}

void ClapHost::require_main(const char* call) {
    if (!on_main_thread()) misbehaved(std::string(call) + " was called off the main thread");
}

void ClapHost::misbehaved(const std::string& what) {
    std::lock_guard guard(lock_);
    failed_ = true;
    // A rule broken on every block is reported once.
    std::string line = "plug-in misbehaved: " + what;
    // failed_ is set before the duplicate check, so a repeated break still fails the render, but
    // only its first occurrence becomes a message.
    if (std::find(reported_.begin(), reported_.end(), line) != reported_.end()) return;
    reported_.push_back(line);
    messages_.push_back(std::move(line));
}

std::vector<std::string> ClapHost::take_messages() {
    std::lock_guard guard(lock_);
    // Hands over the pending messages and leaves the list empty, so each message is returned once.
    return std::exchange(messages_, {});
}

bool ClapHost::failed() const {
    std::lock_guard guard(lock_);
    return failed_;
}

}  // namespace kelvo::render
