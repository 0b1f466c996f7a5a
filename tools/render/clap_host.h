// The host side of one offline session: the clap_host object, the extensions it serves and the rule checks
// that catch a misbehaving plug-in. Callbacks may arrive from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clap/abi.h"

namespace kelvo::render {

class ClapHost {
public:
    ClapHost();
    ClapHost(const ClapHost&) = delete;
    ClapHost& operator=(const ClapHost&) = delete;

    const clap_host* host() const noexcept { return &host_; }

    // The audio thread registers itself while it runs.
    void set_audio_thread(std::thread::id id) { audio_id_.store(id); }
    bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_id_; }
    bool on_audio_thread() const noexcept { return std::this_thread::get_id() == audio_id_.load(); }

    // Records a rule the plug-in broke; the render fails at the end with the first one.
    void misbehaved(const std::string& what);
    std::vector<std::string> take_messages();
    bool failed() const;
    bool take_callback_request() noexcept { return callback_requested_.exchange(false); }

    int flush_requests() const noexcept { return flush_requests_.load(); }
    int timers() const noexcept { return timers_registered_.load(); }

private:
    static ClapHost& self(const clap_host* h) { return *static_cast<ClapHost*>(h->host_data); }
    static const void* get_extension(const clap_host* h, const char* id);
    void require_main(const char* call);

    clap_host host_{};
    clap_host_log log_{};
    clap_host_params params_{};
    clap_host_thread_check thread_check_{};
    clap_host_timer_support timer_{};
    clap_host_state state_{};

    std::thread::id main_id_;
    std::atomic<std::thread::id> audio_id_{};
    std::atomic<bool> callback_requested_{false};
    std::atomic<int> flush_requests_{0};
    std::atomic<int> timers_registered_{0};
    std::atomic<clap_id> next_timer_{1};

    mutable std::mutex lock_;
    std::vector<std::string> messages_;  // one line each, in arrival order, not yet printed
    std::vector<std::string> reported_;  // every distinct rule break so far
    bool failed_ = false;
};

}  // namespace kelvo::render
