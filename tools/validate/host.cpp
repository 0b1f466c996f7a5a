// The emulated host: callback rules are checked where the call arrives, the first error is kept and
// surfaces at the next main-thread poll, as a host that cannot throw into the plug-in must do.
#include "validate/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <utility>

#include "validate/events.h"
#include "validate/rt_audit.h"
#include "validate/result.h"

namespace kelvo::validate {

// Every callback is a static function placed in the constant tables below. Each one resolves its
// Host through Host::of, which checks the clap_host pointer and host_data before anything else
// runs.
struct HostCallbacks {
    // The re-entering hook runs when a callback returns, after its checks and with its locks released.
    struct Reentry {
        // Reentry is declared before HostCall and any lock guard, so it is destroyed last. The
        // hook therefore runs after the callback's checks and with its locks released.
        const clap_host* host;
        const char* name;
        ~Reentry() { Host::of(host, name).reenter(name); }
    };

    // Query-style callbacks such as log, the thread checks, dialects, rescan support and
    // request_exec have no Reentry, so they never fire the re-entering hook.
    static void log(const clap_host* host, clap_log_severity severity, const char* msg) {
        const HostCall scope;
        Host::of(host, "log.log");
        std::fprintf(stderr, "plug-in log [%d]: %s\n", severity, msg ? msg : "(null)");
    }
    static bool is_main_thread(const clap_host* host) {
        const HostCall scope;
        return Host::of(host, "thread_check.is_main_thread").on_main_thread();
    }
    static bool is_audio_thread(const clap_host* host) {
        const HostCall scope;
        return Host::of(host, "thread_check.is_audio_thread").on_audio_thread();
    }

    static void params_rescan(const clap_host* host, std::uint32_t flags) {
        const Reentry reentry{host, "params.rescan"};
        const HostCall scope;
        Host& h = Host::of(host, "params.rescan");
        h.check_main("params.rescan");
        h.check_plugin_ext("params.rescan", CLAP_EXT_PARAMS);
        const Lifecycle s = h.lifecycle.load();
        // RESCAN_ALL is an error while processing, and also while activated when the host is
        // strict. Other flags are accepted in any state.
        if (flags & CLAP_PARAM_RESCAN_ALL) {
            if (s == Lifecycle::Processing || (h.caps_.strict && s == Lifecycle::Activated))
                h.store_error("params.rescan(CLAP_PARAM_RESCAN_ALL) called while the plug-in is active");
        }
        // Flags are OR-ed together, so every kind requested across calls stays visible.
        h.param_rescans_.fetch_or(flags);
    }
    static void params_clear(const clap_host* host, clap_id, std::uint32_t) {
        const Reentry reentry{host, "params.clear"};
        const HostCall scope;
        Host& h = Host::of(host, "params.clear");
        h.check_main("params.clear");
        h.check_plugin_ext("params.clear", CLAP_EXT_PARAMS);
    }
    static void params_request_flush(const clap_host* host) {
        const Reentry reentry{host, "params.request_flush"};
        const HostCall scope;
        Host& h = Host::of(host, "params.request_flush");
        h.check_not_audio("params.request_flush");
        h.check_plugin_ext("params.request_flush", CLAP_EXT_PARAMS);
        // With reentrant flush enabled and the call on the main thread of a deactivated plug-in,
        // the host flushes at once, from inside this callback, with empty input. Gesture events in
        // the output go to track_gestures. In every other case the request is only checked and
        // nothing is recorded.
        if (h.caps_.reentrant_flush && h.on_main_thread() && h.lifecycle.load() == Lifecycle::Deactivated) {
            auto* params = static_cast<const clap_plugin_params*>(h.plugin_ext(CLAP_EXT_PARAMS));
            if (params && params->flush) {
                InputEvents in;
                OutputEvents out;
                params->flush(h.plugin_, in.clap(), out.clap());
                for (const auto& e : out.events()) h.track_gestures(e.header);
            }
        }
    }
    static void state_mark_dirty(const clap_host* host) {
        const Reentry reentry{host, "state.mark_dirty"};
        const HostCall scope;
        Host& h = Host::of(host, "state.mark_dirty");
        h.check_main("state.mark_dirty");
        h.check_plugin_ext("state.mark_dirty", CLAP_EXT_STATE);
        h.dirty_marks.fetch_add(1);
    }
    static void latency_changed(const clap_host* host) {
        const Reentry reentry{host, "latency.changed"};
        const HostCall scope;
        Host& h = Host::of(host, "latency.changed");
        h.check_main("latency.changed");
        h.check_plugin_ext("latency.changed", CLAP_EXT_LATENCY);
        // Allowed only while in_activate is set; the change is counted either way.
        if (!h.in_activate.load()) h.store_error("latency.changed called outside activate()");
        ++h.latency_changes;
    }
    static void tail_changed(const clap_host* host) {
        const Reentry reentry{host, "tail.changed"};
        const HostCall scope;
        Host& h = Host::of(host, "tail.changed");
        // tail.changed must arrive on the audio thread.
        h.check_audio("tail.changed");
        h.check_plugin_ext("tail.changed", CLAP_EXT_TAIL);
        h.tail_changes.fetch_add(1);
    }
    static void voice_info_changed(const clap_host* host) {
        const Reentry reentry{host, "voice_info.changed"};
        const HostCall scope;
        Host& h = Host::of(host, "voice_info.changed");
        h.check_main("voice_info.changed");
        h.check_plugin_ext("voice_info.changed", CLAP_EXT_VOICE_INFO);
        h.voice_info_changes.fetch_add(1);
    }
    static std::uint32_t note_ports_dialects(const clap_host* host) {
        const HostCall scope;
        Host& h = Host::of(host, "note_ports.supported_dialects");
        h.check_main("note_ports.supported_dialects");
        h.check_plugin_ext("note_ports.supported_dialects", CLAP_EXT_NOTE_PORTS);
        return h.caps_.dialects;
    }
    static void note_ports_rescan(const clap_host* host, std::uint32_t flags) {
        const Reentry reentry{host, "note_ports.rescan"};
        const HostCall scope;
        Host& h = Host::of(host, "note_ports.rescan");
        h.check_main("note_ports.rescan");
        h.check_plugin_ext("note_ports.rescan", CLAP_EXT_NOTE_PORTS);
        const Lifecycle s = h.lifecycle.load();
        if ((flags & CLAP_NOTE_PORTS_RESCAN_ALL) &&
            (s == Lifecycle::Processing || (h.caps_.strict && s == Lifecycle::Activated)))
            h.store_error("note_ports.rescan(CLAP_NOTE_PORTS_RESCAN_ALL) called while the plug-in is active");
    }
    static bool audio_ports_rescan_supported(const clap_host* host, std::uint32_t) {
        const HostCall scope;
        Host& h = Host::of(host, "audio_ports.is_rescan_flag_supported");
        h.check_main("audio_ports.is_rescan_flag_supported");
        h.check_plugin_ext("audio_ports.is_rescan_flag_supported", CLAP_EXT_AUDIO_PORTS);
        return h.caps_.audio_ports_rescan;
    }
    static void audio_ports_rescan(const clap_host* host, std::uint32_t flags) {
        const Reentry reentry{host, "audio_ports.rescan"};
        const HostCall scope;
        Host& h = Host::of(host, "audio_ports.rescan");
        h.check_main("audio_ports.rescan");
        h.check_plugin_ext("audio_ports.rescan", CLAP_EXT_AUDIO_PORTS);
        if (!h.caps_.audio_ports_rescan)
            h.store_error("audio_ports.rescan called although the host said it cannot rescan");
        const Lifecycle s = h.lifecycle.load();
        // Any flag besides NAMES counts as a layout change, which is allowed only while
        // deactivated. Example: NAMES | LIST while Activated stores an error.
        if ((flags & ~CLAP_AUDIO_PORTS_RESCAN_NAMES) && (s == Lifecycle::Activated || s == Lifecycle::Processing))
            h.store_error("audio_ports.rescan with layout flags called while the plug-in is active");
    }
    static void audio_ports_config_rescan(const clap_host* host) {
        const Reentry reentry{host, "audio_ports_config.rescan"};
        const HostCall scope;
        Host& h = Host::of(host, "audio_ports_config.rescan");
        h.check_main("audio_ports_config.rescan");
        h.check_plugin_ext("audio_ports_config.rescan", CLAP_EXT_AUDIO_PORTS_CONFIG);
    }
    // Runs each task on its own new thread and joins them all before returning, so exec calls
    // overlap and the caller waits inside process(). num_tasks 0 returns true without calling
    // exec. A call outside process() is an error and returns false.
    static bool thread_pool_request_exec(const clap_host* host, std::uint32_t num_tasks) {
        const HostCall scope;
        Host& h = Host::of(host, "thread_pool.request_exec");
        h.check_audio("thread_pool.request_exec");
        h.check_plugin_ext("thread_pool.request_exec", CLAP_EXT_THREAD_POOL);
        if (!h.in_process.load()) {
            h.store_error("thread_pool.request_exec called outside process()");
            return false;
        }
        auto* pool = static_cast<const clap_plugin_thread_pool*>(h.plugin_ext(CLAP_EXT_THREAD_POOL));
        if (!pool || !pool->exec) return false;
        std::vector<std::thread> workers;
        for (std::uint32_t i = 0; i < num_tasks; ++i)
            workers.emplace_back([&h, pool, i] { pool->exec(h.plugin_, i); });
        for (auto& w : workers) w.join();
        return true;
    }
    static bool register_timer(const clap_host* host, std::uint32_t period_ms, clap_id* timer_id) {
        const Reentry reentry{host, "timer_support.register_timer"};
        const HostCall scope;
        Host& h = Host::of(host, "timer_support.register_timer");
        h.check_main("timer_support.register_timer");
        h.check_plugin_ext("timer_support.register_timer", CLAP_EXT_TIMER_SUPPORT);
        if (!timer_id) {
            h.store_error("timer_support.register_timer called with a null id pointer");
            return false;
        }
        (void)period_ms;
        // The lock orders this with pump_timers, which copies the list, and with timer_count.
        std::lock_guard guard(h.timer_lock_);
        *timer_id = h.next_timer_++;
        h.timers_.push_back(*timer_id);
        return true;
    }
    static bool unregister_timer(const clap_host* host, clap_id timer_id) {
        const Reentry reentry{host, "timer_support.unregister_timer"};
        const HostCall scope;
        Host& h = Host::of(host, "timer_support.unregister_timer");
        h.check_main("timer_support.unregister_timer");
        std::lock_guard guard(h.timer_lock_);
        auto it = std::find(h.timers_.begin(), h.timers_.end(), timer_id);
        // An unknown id, including a second unregister of the same id, is stored as an error.
        if (it == h.timers_.end()) {
            h.store_error("timer_support.unregister_timer called with unknown timer " + std::to_string(timer_id));
            return false;
        }
        h.timers_.erase(it);
        return true;
    }
    static void gui_resize_hints_changed(const clap_host* host) {
        const Reentry reentry{host, "gui.resize_hints_changed"};
        const HostCall scope;
        Host::of(host, "gui.resize_hints_changed").check_main("gui.resize_hints_changed");
    }
    // Resize, show and hide requests are always accepted and do nothing.
    static bool gui_request_resize(const clap_host* host, std::uint32_t, std::uint32_t) {
        const Reentry reentry{host, "gui.request_resize"};
        const HostCall scope;
        Host::of(host, "gui.request_resize");
        return true;
    }
    static bool gui_request_show(const clap_host* host) {
        const Reentry reentry{host, "gui.request_show"};
        const HostCall scope;
        Host::of(host, "gui.request_show");
        return true;
    }
    static bool gui_request_hide(const clap_host* host) {
        const Reentry reentry{host, "gui.request_hide"};
        const HostCall scope;
        Host::of(host, "gui.request_hide");
        return true;
    }
    static void gui_closed(const clap_host* host, bool) {
        const Reentry reentry{host, "gui.closed"};
        const HostCall scope;
        Host::of(host, "gui.closed").check_main("gui.closed");
    }
    static void preset_on_error(const clap_host* host, std::uint32_t, const char*, const char*, std::int32_t,
                                const char* msg) {
        const Reentry reentry{host, "preset_load.on_error"};
        Host& h = Host::of(host, "preset_load.on_error");
        h.check_main("preset_load.on_error");
        // Any on_error call is an error for the run. A null message is printed as "(null)".
        h.store_error(std::string("preset_load.on_error: ") + (msg ? msg : "(null)"));
    }
    static void preset_loaded(const clap_host* host, std::uint32_t, const char*, const char*) {
        const Reentry reentry{host, "preset_load.loaded"};
        const HostCall scope;
        Host& h = Host::of(host, "preset_load.loaded");
        h.check_main("preset_load.loaded");
        h.presets_loaded.fetch_add(1);
    }
};

namespace {

// Process-wide strictness, separate from each host's caps_.strict.
std::atomic<bool> strict_flag{false};

// Constant tables at namespace scope live for the whole program and are shared by all hosts, so
// pointers from get_extension never dangle.
constexpr clap_host_log HOST_LOG = {HostCallbacks::log};
constexpr clap_host_thread_check HOST_THREAD_CHECK = {HostCallbacks::is_main_thread, HostCallbacks::is_audio_thread};
constexpr clap_host_params HOST_PARAMS = {HostCallbacks::params_rescan, HostCallbacks::params_clear,
                                          HostCallbacks::params_request_flush};
constexpr clap_host_state HOST_STATE = {HostCallbacks::state_mark_dirty};
constexpr clap_host_latency HOST_LATENCY = {HostCallbacks::latency_changed};
constexpr clap_host_tail HOST_TAIL = {HostCallbacks::tail_changed};
constexpr clap_host_voice_info HOST_VOICE_INFO = {HostCallbacks::voice_info_changed};
constexpr clap_host_note_ports HOST_NOTE_PORTS = {HostCallbacks::note_ports_dialects, HostCallbacks::note_ports_rescan};
constexpr clap_host_audio_ports HOST_AUDIO_PORTS = {HostCallbacks::audio_ports_rescan_supported,
                                                    HostCallbacks::audio_ports_rescan};
constexpr clap_host_audio_ports_config HOST_AUDIO_PORTS_CONFIG = {HostCallbacks::audio_ports_config_rescan};
constexpr clap_host_thread_pool HOST_THREAD_POOL = {HostCallbacks::thread_pool_request_exec};
constexpr clap_host_timer_support HOST_TIMER_SUPPORT = {HostCallbacks::register_timer, HostCallbacks::unregister_timer};
constexpr clap_host_gui HOST_GUI = {HostCallbacks::gui_resize_hints_changed, HostCallbacks::gui_request_resize,
                                    HostCallbacks::gui_request_show, HostCallbacks::gui_request_hide,
                                    HostCallbacks::gui_closed};
constexpr clap_host_preset_load HOST_PRESET_LOAD = {HostCallbacks::preset_on_error, HostCallbacks::preset_loaded};

}  // namespace

void set_strict_host(bool strict) { strict_flag.store(strict); }
bool strict_host() { return strict_flag.load(); }

// host_ pairs the clap_host with `this`, which Host::of reads back. The constructing thread
// becomes the main thread. The clap_host is registered as a live Host object here and unregistered
// in the destructor.
Host::Host(HostCaps caps)
    : caps_(caps),
      host_{{CLAP_VERSION, reinterpret_cast<void*>(HOST_SENTINEL), "kelvo2-validate", "Ondrel Labs", "", "0.1.4",
             get_extension, request_restart, request_process, request_callback},
            this},
      main_thread_(std::this_thread::get_id()) {
    register_object(&host_.clap, ObjectKind::Host);
}

Host::~Host() { unregister_object(&host_.clap); }

Host& Host::of(const clap_host* host, const char* call) {
    require_live(host, ObjectKind::Host, call);
    // A plug-in that overwrote host_data ends the run through host_abort.
    if (reinterpret_cast<std::uintptr_t>(host->host_data) != HOST_SENTINEL)
        host_abort(std::string(call) + ": host_data was changed");
    // This works because the clap_host sits at the start of the record whose owner field holds the
    // Host.
    return *reinterpret_cast<const Record*>(host)->owner;
}

// A default thread id represents no thread, so this is false until set_audio_thread is called.
bool Host::on_audio_thread() const { return std::this_thread::get_id() == audio_thread_.load(); }
void Host::set_audio_thread(std::thread::id id) { audio_thread_.store(id); }

// Asks the plug-in on every call. Null when no plug-in is attached or it lacks get_extension.
const void* Host::plugin_ext(const char* id) const {
    if (!plugin_ || !plugin_->get_extension) return nullptr;
    return plugin_->get_extension(plugin_, id);
}

// Only the first error is kept; later ones are printed and dropped. The lock is needed because
// callbacks arrive from audio and worker threads.
void Host::store_error(const std::string& message) {
    std::lock_guard guard(error_lock_);
    if (error_.empty()) error_ = message;
    std::fprintf(stderr, "host callback error: %s\n", message.c_str());
}

std::string Host::take_error() {
    std::lock_guard guard(error_lock_);
    // Reading clears the error, so each error surfaces only once.
    return std::exchange(error_, std::string());
}

void Host::warn(const std::string& message) {
    std::lock_guard guard(error_lock_);
    // Every warning is counted and printed; only the first is remembered.
    if (warnings_.fetch_add(1) == 0) first_warning_ = message;
    std::fprintf(stderr, "warning: %s\n", message.c_str());
}

std::string Host::first_warning() {
    std::lock_guard guard(error_lock_);
    return first_warning_;
}

void Host::check_main(const char* call) {
    if (!on_main_thread()) store_error(std::string(call) + " called from a thread other than the main thread");
}
void Host::check_audio(const char* call) {
    if (!on_audio_thread()) store_error(std::string(call) + " called from a thread other than the audio thread");
}
void Host::check_not_audio(const char* call) {
    if (on_audio_thread()) store_error(std::string(call) + " called from the audio thread");
}
void Host::check_plugin_ext(const char* call, const char* id) {
    if (!plugin_ext(id)) store_error(std::string(call) + " called but the plug-in does not implement " + id);
}

// A bare host offers nothing. The first eight tables are offered to every other host. Params,
// state, latency and tail each follow their own cap, and GUI and timers need a full host. Unknown
// ids give null.
const void* Host::get_extension(const clap_host* host, const char* id) {
    const HostCall scope;
    Host& h = of(host, "host.get_extension");
    if (id == nullptr) {
        h.store_error("host.get_extension called with a null id");
        return nullptr;
    }
    if (h.caps_.bare) return nullptr;
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(CLAP_EXT_LOG)) return &HOST_LOG;
    if (is(CLAP_EXT_THREAD_CHECK)) return &HOST_THREAD_CHECK;
    if (is(CLAP_EXT_AUDIO_PORTS)) return &HOST_AUDIO_PORTS;
    if (is(CLAP_EXT_NOTE_PORTS)) return &HOST_NOTE_PORTS;
    if (is(CLAP_EXT_THREAD_POOL)) return &HOST_THREAD_POOL;
    if (is(CLAP_EXT_VOICE_INFO)) return &HOST_VOICE_INFO;
    if (is(CLAP_EXT_AUDIO_PORTS_CONFIG)) return &HOST_AUDIO_PORTS_CONFIG;
    // The preset-load id and its compat id share one table.
    if (is(CLAP_EXT_PRESET_LOAD) || is(CLAP_EXT_PRESET_LOAD_COMPAT)) return &HOST_PRESET_LOAD;
    if (is(CLAP_EXT_PARAMS)) return h.caps_.params ? &HOST_PARAMS : nullptr;
    if (is(CLAP_EXT_STATE)) return h.caps_.state ? &HOST_STATE : nullptr;
    if (is(CLAP_EXT_LATENCY)) return h.caps_.latency ? &HOST_LATENCY : nullptr;
    if (is(CLAP_EXT_TAIL)) return h.caps_.tail ? &HOST_TAIL : nullptr;
    if (is(CLAP_EXT_GUI)) return h.caps_.full ? &HOST_GUI : nullptr;
    if (is(CLAP_EXT_TIMER_SUPPORT)) return h.caps_.full ? &HOST_TIMER_SUPPORT : nullptr;
    return nullptr;
}

// The request callbacks only set flags. Only callback_requested is consumed here, by
// run_callbacks.
void Host::request_restart(const clap_host* host) {
    const HostCallbacks::Reentry reentry{host, "host.request_restart"};
    const HostCall scope;
    of(host, "host.request_restart").restart_requested = true;
}
void Host::request_process(const clap_host* host) {
    const HostCallbacks::Reentry reentry{host, "host.request_process"};
    const HostCall scope;
    of(host, "host.request_process").process_requested = true;
}
void Host::request_callback(const clap_host* host) {
    const HostCallbacks::Reentry reentry{host, "host.request_callback"};
    const HostCall scope;
    of(host, "host.request_callback").callback_requested = true;
}

void Host::set_reentry(std::function<void(const char*)> hook) { reentry_ = std::move(hook); }

void Host::reenter(const char* callback) {
    // The thread_local flag stops recursion: callbacks made from inside the hook on the same
    // thread do not re-enter again. Exceptions from the hook become stored errors instead of
    // reaching the plug-in.
    thread_local bool inside = false;
    if (inside || !reentry_) return;
    inside = true;
    try {
        reentry_(callback);
    } catch (const std::exception& e) {
        store_error(std::string("re-entering from ") + callback + ": " + e.what());
    }
    inside = false;
}

// Each round clears the flag and calls on_main_thread, so a plug-in that asks again inside
// on_main_thread keeps the loop going. Example: asking again in the first three calls means round
// four finds no request and returns true. A request still standing after 10 rounds warns and
// returns false.
bool Host::run_callbacks() {
    for (int round = 0; round < 10; ++round) {
        if (!callback_requested.exchange(false)) return true;
        if (plugin_ && plugin_->on_main_thread) plugin_->on_main_thread(plugin_);
    }
    if (callback_requested.load()) {
        warn("the plug-in requested main-thread callbacks for more than 10 rounds in a row");
        return false;
    }
    return true;
}

bool Host::poll() {
    // Callbacks run first, so errors raised by on_main_thread are thrown too.
    const bool settled = run_callbacks();
    const std::string error = take_error();
    if (!error.empty()) throw Failure(error);
    return settled;
}

// On the main thread the task runs inline. From other threads it is queued: the non-blocking form
// returns at once, while the blocking form waits until serve_main_until runs it. Its exception is
// then rethrown in the caller through the promise.
void Host::post_main(std::function<void()> task, bool blocking) {
    if (on_main_thread()) {
        task();
        return;
    }
    if (!blocking) {
        std::lock_guard guard(task_lock_);
        tasks_.push_back(std::move(task));
        task_cv_.notify_all();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    {
        std::lock_guard guard(task_lock_);
        tasks_.push_back([task = std::move(task), done] {
            try {
                task();
                done->set_value();
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
        task_cv_.notify_all();
    }
    result.get();
}

// Runs queued tasks in FIFO order and checks at least every 2 ms. It returns only once `done` is
// set and the queue is empty, so tasks posted before `done` still run. Exceptions from
// non-blocking tasks become stored errors.
void Host::serve_main_until(const std::atomic<bool>& done) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(task_lock_);
            task_cv_.wait_for(guard, std::chrono::milliseconds(2), [&] { return !tasks_.empty() || done.load(); });
            if (tasks_.empty()) {
                if (done.load()) return;
                continue;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            store_error(e.what());
        }
    }
}

// The ids are copied under the lock, and on_timer is called without it, so the plug-in may
// register or unregister timers from inside on_timer. A timer removed during the pump still fires
// in that pump.
void Host::pump_timers() {
    std::vector<clap_id> due;
    {
        std::lock_guard guard(timer_lock_);
        due = timers_;
    }
    const auto* ext = static_cast<const clap_plugin_timer_support*>(plugin_ext(CLAP_EXT_TIMER_SUPPORT));
    if (!ext || !ext->on_timer) return;
    for (clap_id id : due) ext->on_timer(plugin_, id);
}

std::size_t Host::timer_count() {
    std::lock_guard guard(timer_lock_);
    return timers_.size();
}

// Only core-space gesture begin and end events count. Open gestures are kept per parameter id, and
// only the first error is recorded. Example: begin 5 twice gives "begin twice", and the single
// entry is then closed by one end. End 7 with no begin gives "end without begin".
void Host::track_gestures(const clap_event_header& event) {
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID) return;
    if (event.type != CLAP_EVENT_PARAM_GESTURE_BEGIN && event.type != CLAP_EVENT_PARAM_GESTURE_END) return;
    const auto& g = reinterpret_cast<const clap_event_param_gesture&>(event);
    std::lock_guard guard(gesture_lock_);
    auto it = std::find(open_gestures_.begin(), open_gestures_.end(), g.param_id);
    const bool open = it != open_gestures_.end();
    if (event.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) {
        if (open && gesture_error_.empty())
            gesture_error_ = "gesture begin twice for parameter " + std::to_string(g.param_id);
        if (!open) open_gestures_.push_back(g.param_id);
    } else {
        if (!open && gesture_error_.empty())
            gesture_error_ = "gesture end without begin for parameter " + std::to_string(g.param_id);
        if (open) open_gestures_.erase(it);
    }
}

std::string Host::gesture_error() const {
    std::lock_guard guard(gesture_lock_);
    return gesture_error_;
}

}  // namespace kelvo::validate
