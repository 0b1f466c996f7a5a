// The plug-in's main-thread cost with its editor open, driven by a 16 ms host timer: with nothing changing, then
// with a chord playing on an audio thread so the scope and meters move, at zoom 1 and 2 and with the editor hidden
// by the host. Reports the main thread's CPU time (not wall time, so machine load does not count) as a share of
// one core, each against its target.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "shell/host_fixture.h"
#include "shell/instance_base.h"
#include "shell/kelvo2_plugin.h"
#include "ui/host/x_display.h"

namespace kelvo {
namespace {

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct BenchHost {
    std::vector<clap_id> timers;
    clap_host host{};
    clap_host_timer_support timer_ext{
        [](const clap_host* h, std::uint32_t, clap_id* id) {
            auto& t = static_cast<BenchHost*>(h->host_data)->timers;
            *id = static_cast<clap_id>(t.size() + 1);
            t.push_back(*id);
            return true;
        },
        [](const clap_host*, clap_id) { return true; }};
    BenchHost() {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "editor cpu bench";
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &static_cast<BenchHost*>(h->host_data)->timer_ext;
            return nullptr;
        };
    }
};

// Runs the timer every 16 ms for `seconds`; the CPU time spent inside the plug-in's timer callbacks (the host's
// own sleeping and waking is not the plug-in's work) as a share of one core, in percent.
double run_timer(const clap_plugin* plugin, const BenchHost& host, double seconds) {
    const auto* timer = static_cast<const clap_plugin_timer_support*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto start = std::chrono::steady_clock::now();
    double cpu = 0.0;
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        const double before = thread_cpu_s();
        for (clap_id id : host.timers) timer->on_timer(plugin, id);
        cpu += thread_cpu_s() - before;
        next += std::chrono::milliseconds(16);
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * cpu / wall;
}

constexpr double MEASURE_S = 6.0;
constexpr double PLAYING_TARGET = 3.0;  // % of one core, at every zoom
// Near zero: what keeps the editor's state current and nothing drawn, a few thousand instructions a tick; the
// rest is the cost of being woken and timed, measured alone below.
constexpr double HIDDEN_TARGET = 0.15;

const char* verdict(double cost, double target) { return cost < target ? "within" : "OVER"; }

struct Shot {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    float zoom = 1.0f;
    // Whether any pixel of the logical rectangle differs from `other`, taken at the same zoom.
    bool differs(const Shot& other, float left, float top, float w, float h) const {
        if (pixels.empty() || pixels.size() != other.pixels.size()) return false;
        for (int py = static_cast<int>(top * zoom); py < static_cast<int>((top + h) * zoom); ++py) {
            for (int px = static_cast<int>(left * zoom); px < static_cast<int>((left + w) * zoom); ++px) {
                const std::size_t i = static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(px);
                if (pixels[i] != other.pixels[i]) return true;
            }
        }
        return false;
    }
};

int run() {
    test::XDisplay x;
    if (!x.usable()) {
        std::fprintf(stderr, "kelvo_editor_cpu_bench: needs an X display (DISPLAY)\n");
        return 1;
    }
    const xcb_window_t parent = x.parent();
    BenchHost host;
    clap_plugin_descriptor desc{CLAP_VERSION, "labs.ondrel.kelvo2", "kelvo-2", "", "", "", "", "0.1.4", "", nullptr};
    const clap_plugin* plugin = create_kelvo2(&host.host, &desc);
    plugin->init(plugin);
    const auto* gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
    gui->create(plugin, CLAP_WINDOW_API_X11, false);
    gui->set_scale(plugin, 1.0);
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = parent;
    if (!gui->set_parent(plugin, &w)) return 1;
    gui->show(plugin);
    const std::uint32_t child = InstanceBase::of(plugin).main_thread()->gui.window->window_id();
    const auto shot = [&](float zoom) {
        const int width = static_cast<int>(std::lround(1060.0f * zoom));
        const int height = static_cast<int>(std::lround(586.0f * zoom));
        return Shot{x.image(child, width, height), width, height, zoom};
    };
    // Sets the zoom as a host would and lets the first frames and caches settle.
    const auto zoom_to = [&](float zoom) {
        const Shot s = shot(zoom);
        gui->set_size(plugin, static_cast<std::uint32_t>(s.width), static_cast<std::uint32_t>(s.height));
        run_timer(plugin, host, 1.0);
        return shot(zoom);
    };
    const Shot silent_2 = zoom_to(2.0f);
    const Shot silent_1 = zoom_to(1.0f);
    const double idle = run_timer(plugin, host, MEASURE_S);
    std::printf("editor open, nothing changing, zoom 1.0: main thread %.3f %% of one core\n", idle);

    // A chord held on the audio thread, in real time at 48 kHz, 512-frame blocks.
    plugin->activate(plugin, 48000.0, 1, 512);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        test::InEvents in;
        test::OutEvents out;
        std::vector<float> left(512), right(512);
        float* chans[2] = {left.data(), right.data()};
        clap_audio_buffer port{chans, nullptr, 2, 0, 0};
        clap_process proc{};
        proc.steady_time = -1;
        proc.frames_count = 512;
        proc.audio_outputs = &port;
        proc.audio_outputs_count = 1;
        proc.in_events = in.list();
        proc.out_events = out.list();
        plugin->start_processing(plugin);
        for (int key : {48, 55, 60, 64, 67}) in.note(CLAP_EVENT_NOTE_ON, 0, key, 0.8);
        auto next = std::chrono::steady_clock::now();
        while (!stop.load(std::memory_order_relaxed)) {  // relaxed: a stop request only
            plugin->process(plugin, &proc);
            in.clear();
            out.clear();
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
        plugin->stop_processing(plugin);
    });
    // The audio side must reach the view while measured: the scope's trace moves (a held chord's level may well
    // hold the meter still), and the layer meter shows a level it did not show in silence.
    const auto playing_at = [&](const Shot& silent) {
        const Shot before = zoom_to(silent.zoom);
        const double cost = run_timer(plugin, host, MEASURE_S);
        const Shot after = shot(silent.zoom);
        const bool scope_moved = before.differs(after, 584.7f, 417.9f, 320.0f, 50.0f);
        const bool meter_lit = silent.differs(after, 962.2f, 443.4f, 12.0f, 104.0f);
        std::printf("editor open, chord playing, zoom %.1f: main thread %.3f %% of one core, %s the %.1f %% target "
                    "(while measured: scope %s, layer meter %s)\n",
                    static_cast<double>(silent.zoom), cost, verdict(cost, PLAYING_TARGET), PLAYING_TARGET,
                    scope_moved ? "moving" : "DID NOT MOVE", meter_lit ? "lit" : "DARK");
    };
    playing_at(silent_1);
    playing_at(silent_2);

    // Hidden by the host while playing, then shown again: the frame must be current on the first tick.
    const Shot before_hide = shot(2.0f);
    gui->hide(plugin);
    run_timer(plugin, host, 1.0);
    const double hidden = run_timer(plugin, host, MEASURE_S);
    const double timing = run_timer(plugin, BenchHost{}, MEASURE_S);  // no timer: the timing alone
    gui->show(plugin);
    run_timer(plugin, host, 0.016);
    const bool caught_up = before_hide.differs(shot(2.0f), 584.7f, 417.9f, 320.0f, 50.0f);
    std::printf("editor hidden, chord playing: main thread %.3f %% of one core, %s the %.2f %% target "
                "(shown again: scope %s at once; the timing alone costs %.3f %%)\n",
                hidden, verdict(hidden, HIDDEN_TARGET), HIDDEN_TARGET, caught_up ? "current" : "STALE", timing);
    stop.store(true, std::memory_order_relaxed);  // relaxed: the join orders everything after it
    audio.join();
    plugin->deactivate(plugin);
    gui->destroy(plugin);
    plugin->destroy(plugin);
    return 0;
}

}  // namespace
}  // namespace kelvo

int main() { return kelvo::run(); }
