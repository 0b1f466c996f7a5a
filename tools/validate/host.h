// The emulated host: the clap_host object, its extensions and callback rules, thread roles and polling.
// Created and polled on the main thread; callbacks may arrive on any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clap/abi.h"

namespace kelvo::validate {

enum class Lifecycle { Uninitialized, Initializing, Deactivated, Activating, Activated, Processing };

// --strict also makes every host stricter than the validator's; set once before any test runs.
void set_strict_host(bool strict);
bool strict_host();

// Which host extensions are offered. The validator profile offers all of these; the fuzzer drops some.
struct HostCaps {
    bool params = true;
    bool state = true;
    bool latency = true;
    bool tail = true;
    std::uint32_t dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
    bool audio_ports_rescan = false;
    bool bare = false;              // no extensions at all
    bool reentrant_flush = false;   // answer request_flush with params.flush inside the call when inactive
    bool strict = strict_host();    // RESCAN_ALL while merely active is also an error
    bool full = false;              // also offers clap.gui and clap.timer-support (GUI tests)
};

inline constexpr std::uintptr_t HOST_SENTINEL = 0xDEADCAFE;

class Host {
public:
    explicit Host(HostCaps caps);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const clap_host* clap() const { return &host_.clap; }
    const HostCaps& caps() const { return caps_; }
    void set_plugin(const clap_plugin* plugin) { plugin_ = plugin; }

    // thread roles
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    bool on_audio_thread() const;
    void set_audio_thread(std::thread::id id);

    std::atomic<Lifecycle> lifecycle{Lifecycle::Uninitialized};
    std::atomic<bool> in_activate{false};
    std::atomic<bool> in_process{false};
    std::atomic<bool> callback_requested{false};
    std::atomic<bool> restart_requested{false};
    std::atomic<bool> process_requested{false};
    std::atomic<int> presets_loaded{0};  // preset_load.loaded calls
    std::atomic<int> tail_changes{0};
    std::atomic<int> voice_info_changes{0};
    std::atomic<int> latency_changes{0};  // latency.changed calls
    std::atomic<int> dirty_marks{0};      // state.mark_dirty calls

    // main thread: runs on_main_thread while requested (at most 10 rounds), then fails on a stored
    // callback error. Returns false when the plug-in kept requesting callbacks (a warning).
    bool poll();
    // main thread: the on_main_thread loop alone; stored errors stay for the next poll.
    bool run_callbacks();
    void store_error(const std::string& message);
    std::string take_error();
    std::uint32_t take_param_rescans() { return param_rescans_.exchange(0); }
    int warnings() const { return warnings_.load(); }
    std::string first_warning();

    // Task queue the main thread serves while an audio session runs.
    void post_main(std::function<void()> task, bool blocking);
    void serve_main_until(const std::atomic<bool>& done);

    // The re-entering host: `hook` runs at the end of every notification or request the plug-in makes
    // (not log, thread checks or queries), with the callback's name, on the thread it arrived on, and may
    // call back into the plug-in. It never runs nested in itself; an exception it throws is stored as the
    // host's error. Set it before the plug-in can call back, clear it with an empty function.
    void set_reentry(std::function<void(const char* callback)> hook);

    // main thread: fires every registered timer once (GUI tests pump these).
    void pump_timers();
    std::size_t timer_count();

    // Gesture balance over all output events seen by this host (a BEGIN twice or an END without BEGIN).
    void track_gestures(const clap_event_header& event);
    std::string gesture_error() const;

private:
    static Host& of(const clap_host* host, const char* call);
    const void* plugin_ext(const char* id) const;
    void warn(const std::string& message);
    void check_main(const char* call);
    void check_audio(const char* call);
    void check_not_audio(const char* call);
    void check_plugin_ext(const char* call, const char* id);
    void reenter(const char* callback);

    static const void* get_extension(const clap_host* host, const char* id);
    static void request_restart(const clap_host* host);
    static void request_process(const clap_host* host);
    static void request_callback(const clap_host* host);

    friend struct HostCallbacks;

    // clap_host first, so a callback's host pointer leads back to its owner.
    struct Record {
        clap_host clap;
        Host* owner;
    };

    HostCaps caps_;
    Record host_;
    const clap_plugin* plugin_ = nullptr;
    std::thread::id main_thread_;
    std::atomic<std::thread::id> audio_thread_{};
    std::atomic<std::uint32_t> param_rescans_{0};
    std::atomic<int> warnings_{0};

    std::mutex error_lock_;
    std::string error_;
    std::string first_warning_;

    std::mutex task_lock_;
    std::condition_variable task_cv_;
    std::deque<std::function<void()>> tasks_;

    std::mutex timer_lock_;
    std::vector<clap_id> timers_;
    clap_id next_timer_ = 1;

    std::function<void(const char*)> reentry_;

    mutable std::mutex gesture_lock_;
    std::vector<std::uint32_t> open_gestures_;
    std::string gesture_error_;
};

}  // namespace kelvo::validate
