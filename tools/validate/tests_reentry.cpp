// The re-entering host: a host that calls back into the plug-in from inside the plug-in's own calls to it,
// as DAWs do (a restart from inside latency.changed, a state save from inside params.rescan, the editor
// closed from inside gui.request_resize). One scenario makes every callback the plug-in knows; it runs once
// to learn which callbacks arrive on which thread, then once per callback and re-entry.
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "validate/catalogue.h"
#include "validate/gui_rig.h"

namespace kelvo::validate {
namespace {

constexpr double RATE = 48000.0;
constexpr std::uint32_t MAX_FRAMES = 512;
constexpr int FIRINGS_PER_RUN = 2;  // a re-entry per arrival, for the first two arrivals of its callback

enum class Thread { Main, Audio };

struct Reentry {
    const char* name;
    Thread thread;
};

// Main-thread re-entries each leave the instance's life cycle where they found it, so the scenario around
// them goes on as a host's would.
constexpr Reentry REENTRIES[] = {
    {"activate", Thread::Main},    // activates and deactivates again; while active it must be refused
    {"restart", Thread::Main},     // deactivate and activate, as hosts answer latency.changed
    {"get_value", Thread::Main},   // every parameter, each inside its range
    {"save", Thread::Main},        // must succeed
    {"load", Thread::Main},        // the scenario's first state; must succeed
    {"gui", Thread::Main},         // the editor closed and opened again (or opened and closed)
    {"close_gui", Thread::Main},   // the editor closed for good, as when the user closes its window
    {"processing", Thread::Audio}, // stop_processing and start_processing
    {"reset", Thread::Audio},
    {"process", Thread::Audio},    // a nested process call; any answer but a crash
};

const clap_plugin_preset_load* preset_load_ext(const Instance& inst) {
    const void* e = inst.extension(CLAP_EXT_PRESET_LOAD);
    if (!e) e = inst.extension(CLAP_EXT_PRESET_LOAD_COMPAT);
    return static_cast<const clap_plugin_preset_load*>(e);
}

class Run {
public:
    Run(TestContext& ctx, const Library& lib, ParentWindow& parent)
        : ctx_(ctx), inst_(lib, ctx.plugin_id, full_caps()), parent_(parent) {
        gui_ = static_cast<const clap_plugin_gui*>(inst_.extension(CLAP_EXT_GUI));
    }
    ~Run() {
        if (gui_open_) gui_->destroy(inst_.plugin());
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The hook: on `callback`, perform `reentry` (null: only record what arrives where).
    void arm(const char* callback, const Reentry* reentry) {
        inst_.host.set_reentry([this, callback, reentry](const char* name) { arrived(name, callback, reentry); });
    }

    // Every callback the plug-in makes, in the order a session with a host would bring them.
    void scenario() {
        const auto infos = require_params(inst_);
        ParamFuzzer fuzz(infos);
        Rng rng(ctx_.seed);
        first_state_ = save_state(inst_);
        flush_events(inst_, fuzz.randomize_at(rng, 0));
        const auto random_state = save_state(inst_);
        load_state(inst_, first_state_);
        load_state(inst_, random_state);
        inst_.host.poll();

        if (const auto* presets = preset_load_ext(inst_)) {
            presets->from_location(inst_.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Sync Lead");
            presets->from_location(inst_.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/nonexistent/x.preset", nullptr);
            const std::string error = inst_.host.take_error();  // on_error is an error to the host; expected here
            if (error.find("preset_load.on_error") == std::string::npos && !error.empty()) throw Failure(error);
        }

        // Quality moves the latency while processing: a restart request, then latency.changed on activation.
        const clap_param_info* quality = nullptr;
        for (const auto& info : infos)
            if (std::strcmp(info.name, "Quality") == 0) quality = &info;
        NoteGenerator notes(inst_.note_ports());
        notes.attach_params(infos);
        SessionConfig config;
        config.sample_rate = RATE;
        config.max_frames = MAX_FRAMES;
        Processor proc(inst_, inst_.audio_ports(), config);
        audio_session(inst_, [&] {
            for (int b = 0; b < 12; ++b) {
                proc.in.add_all(fuzz.generate(rng, MAX_FRAMES, 0, 8));
                if (quality && b % 4 == 3) {
                    const double v = b % 8 == 3 ? quality->max_value : quality->min_value;
                    proc.in.add(param_value_event(*quality, v, 0, false));
                }
                note_block(proc, notes, rng, MAX_FRAMES, -4, 16);
            }
        });
        inst_.host.poll();

        if (!gui_) return;
        open_editor();
        pump();
        // A state whose editor size differs from the open one's: loading it asks the host for a resize.
        const clap_plugin* p = inst_.plugin();
        std::uint32_t w = 0, h = 0;
        gui_->get_size(p, &w, &h);
        std::uint32_t w2 = w * 2, h2 = h * 2;
        if (gui_->adjust_size(p, &w2, &h2)) gui_->set_size(p, w2, h2);
        const auto zoomed = save_state(inst_);
        gui_->set_size(p, w, h);
        flush_events(inst_, fuzz.randomize_at(rng, 0));
        load_state(inst_, zoomed);
        load_state(inst_, first_state_);
        pump();
        if (gui_open_) close_editor();
        inst_.host.poll();
    }

    // The instance still works as a whole: it activates, plays and keeps its state exactly.
    void check_whole() {
        inst_.host.set_reentry({});
        if (gui_open_) close_editor();
        if (inst_.host.timer_count() != 0) throw Failure("timers are still registered after gui.destroy");
        NoteGenerator notes(inst_.note_ports());
        Rng rng(ctx_.seed ^ 0x5a5a);
        SessionConfig config;
        config.sample_rate = RATE;
        config.max_frames = MAX_FRAMES;
        Processor proc(inst_, inst_.audio_ports(), config);
        audio_session(inst_, [&] {
            for (int b = 0; b < 4; ++b) note_block(proc, notes, rng, MAX_FRAMES, -4, 16);
        });
        const auto a = save_state(inst_);
        load_state(inst_, a);
        if (save_state(inst_) != a) throw Failure("after the re-entries a state no longer comes back exactly");
        settle(inst_, ctx_);
        if (!failures_.empty()) throw Failure(failures_.front());
    }

    int fired() const { return fired_.load(); }
    const std::set<std::pair<std::string, Thread>>& arrivals() const { return arrivals_; }

private:
    static HostCaps full_caps() {
        HostCaps caps;
        caps.full = true;
        return caps;
    }

    // The editor as a host embeds one; `gui_open_` is what the host believes, so a re-entry made while
    // the editor opens or closes sees the host's side of it.
    // A create made from inside the plug-in's own create (its timer registration) may be refused.
    bool open_editor(bool may_refuse = false) {
        const clap_plugin* p = inst_.plugin();
        if (!gui_->create(p, CLAP_WINDOW_API_X11, false)) {
            if (may_refuse) return false;
            throw Failure("gui.create(x11) returned false");
        }
        gui_open_ = true;
        std::uint32_t w = 0, h = 0;
        if (!gui_->get_size(p, &w, &h)) throw Failure("gui.get_size returned false");
        if (parent_.usable()) {
            const clap_window win = parent_.window();
            if (!gui_->set_parent(p, &win)) throw Failure("gui.set_parent returned false");
            if (!gui_->show(p)) throw Failure("gui.show returned false");
        }
        return true;
    }
    void close_editor() {
        gui_open_ = false;
        gui_->destroy(inst_.plugin());
    }
    void pump() {
        for (int i = 0; i < 3; ++i) {
            inst_.host.pump_timers();
            inst_.host.run_callbacks();
            parent_.sync();
        }
    }

    void arrived(const char* name, const char* callback, const Reentry* reentry) {
        const Thread thread = inst_.host.on_main_thread() ? Thread::Main : Thread::Audio;
        {
            std::lock_guard guard(lock_);
            arrivals_.emplace(name, thread);
            if (!reentry || std::strcmp(name, callback) != 0 || reentry->thread != thread) return;
            if (count_[name]++ >= FIRINGS_PER_RUN) return;
        }
        try {
            if (perform(*reentry)) ++fired_;
        } catch (const std::exception& e) {
            std::lock_guard guard(lock_);
            failures_.push_back(e.what());  // the run's caller names the re-entry and its callback
        }
    }

    // True when the re-entry ran; false when the host's own rules forbid it in this state.
    bool perform(const Reentry& r) {
        Host& h = inst_.host;
        const clap_plugin* p = inst_.plugin();
        const Lifecycle state = h.lifecycle.load();
        const std::string what = r.name;
        if (what == "activate") {
            if (state == Lifecycle::Processing) return false;
            const bool active = state != Lifecycle::Deactivated;
            const bool ok = activate(p);
            if (active && ok) throw Failure("activate succeeded on an active instance");
            if (!active && !ok) throw Failure("activate returned false");
            if (!active) p->deactivate(p);
            return true;
        }
        if (what == "restart") {
            if (state != Lifecycle::Activated && state != Lifecycle::Activating) return false;
            p->deactivate(p);
            if (!activate(p)) throw Failure("activate after deactivate returned false");
            return true;
        }
        if (what == "get_value") {
            for (const auto& info : inst_.param_infos()) {
                double v = 0.0;
                if (!inst_.params_ext()->get_value(p, info.id, &v)) throw Failure("get_value returned false");
                if (!std::isfinite(v) || v < info.min_value || v > info.max_value)
                    throw Failure(std::string("get_value of ") + info.name + " is out of range");
            }
            return true;
        }
        if (what == "save") {
            if (save_state(inst_).empty()) throw Failure("save wrote nothing");
            return true;
        }
        if (what == "load") {
            if (first_state_.empty()) return false;
            load_state(inst_, first_state_);
            return true;
        }
        if (what == "gui") {
            if (!gui_) return false;
            if (gui_open_) {
                close_editor();
                open_editor(true);
            } else if (open_editor(true)) {
                close_editor();
            }
            return true;
        }
        if (what == "close_gui") {
            if (!gui_open_) return false;
            close_editor();
            return true;
        }
        if (what == "processing") {
            if (state != Lifecycle::Processing) return false;
            p->stop_processing(p);
            if (!p->start_processing(p)) throw Failure("start_processing returned false");
            return true;
        }
        if (what == "reset") {
            if (state != Lifecycle::Processing) return false;
            p->reset(p);
            return true;
        }
        if (what == "process") {
            if (state != Lifecycle::Processing) return false;
            float left[16] = {}, right[16] = {};
            float* channels[2] = {left, right};
            clap_audio_buffer out{};
            out.data32 = channels;
            out.channel_count = 2;
            InputEvents in;
            OutputEvents events;
            clap_process process{};
            process.steady_time = -1;
            process.frames_count = 16;
            process.audio_outputs = &out;
            process.audio_outputs_count = 1;
            process.in_events = in.clap();
            process.out_events = events.clap();
            p->process(p, &process);
            return true;
        }
        throw Failure("unknown re-entry " + what);
    }

    bool activate(const clap_plugin* p) {
        Host& h = inst_.host;
        const bool was = h.in_activate.exchange(true);
        const bool ok = p->activate(p, RATE, 1, MAX_FRAMES);
        h.in_activate = was;
        return ok;
    }

    TestContext& ctx_;
    Instance inst_;
    ParentWindow& parent_;
    const clap_plugin_gui* gui_ = nullptr;
    bool gui_open_ = false;
    std::vector<std::uint8_t> first_state_;
    std::mutex lock_;
    std::set<std::pair<std::string, Thread>> arrivals_;
    std::map<std::string, int> count_;
    std::vector<std::string> failures_;
    std::atomic<int> fired_{0};
};

void x_reentry(TestContext& ctx) {
    auto lib = load(ctx);
    ParentWindow parent;
    std::set<std::pair<std::string, Thread>> arrivals;
    {
        Run dry(ctx, *lib, parent);
        dry.arm("", nullptr);
        dry.scenario();
        dry.check_whole();
        arrivals = dry.arrivals();
    }
    if (arrivals.empty()) throw Skipped("the plug-in made no host callbacks to re-enter from");
    std::string covered;
    for (const auto& [callback, thread] : arrivals) {
        int fired = 0;
        for (const Reentry& r : REENTRIES) {
            if (r.thread != thread) continue;
            Run run(ctx, *lib, parent);
            run.arm(callback.c_str(), &r);
            try {
                run.scenario();
                run.check_whole();
            } catch (const Failure& f) {
                throw Failure(std::string(r.name) + " from inside " + callback + ": " + f.what());
            }
            fired += run.fired();
        }
        if (fired == 0) throw Failure("no re-entry could run inside " + callback);
        covered += (covered.empty() ? "" : ", ") + callback;
    }
    ctx.note = "re-entered from " + covered;
}

}  // namespace

std::vector<TestCase> reentry_tests() {
    return {
        {"x-reentry", 2, 0, x_reentry, "the host calls back in from inside every callback the plug-in makes"},
    };
}

}  // namespace kelvo::validate
