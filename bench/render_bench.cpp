// Renders through kelvo-2.clap exactly as a host does and reports real-time factors for typical and worst loads.
// Usage: kelvo_render_bench [PLUGIN.clap] [seconds per case (default 5)] [case letters, e.g. "ad" (default all)]
//                           [path: "sse2" or "avx2" (default both), for profiling one of them] [rounds (default 3)]
// Each case runs forced to the SSE2 kernels (KELVO_SIMD=sse2) and with the ones the CPU picks, alternately for
// the given number of rounds, so a slow spell of a shared machine falls on both paths. Each path reports its
// median round and the spread; the targets apply to the faster median.
#include <dlfcn.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clap/abi.h"

namespace {

constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 128;

const void* no_extension(const clap_host*, const char*) { return nullptr; }
void no_request(const clap_host*) {}
const clap_host HOST = {CLAP_VERSION, nullptr, "kelvo render bench", "Ondrel Labs", "", "0", no_extension,
                        no_request,   no_request, no_request};

// A block's input events: parameter values first, then notes, all at time 0.
struct EventList {
    std::vector<clap_event_param_value> params;
    std::vector<clap_event_note> notes;
    std::vector<const clap_event_header*> order;

    void param(clap_id id, double value) {
        clap_event_param_value e{};
        e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        params.push_back(e);
    }
    void note_on(int key) {
        clap_event_note e{};
        e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
        e.note_id = -1;
        e.port_index = 0;
        e.channel = 0;
        e.key = static_cast<std::int16_t>(key);
        e.velocity = 0.9;
        notes.push_back(e);
    }
    void seal() {
        order.clear();
        for (auto& p : params) order.push_back(&p.header);
        for (auto& n : notes) order.push_back(&n.header);
    }
    static std::uint32_t size(const clap_input_events* l) {
        return static_cast<std::uint32_t>(static_cast<EventList*>(l->ctx)->order.size());
    }
    static const clap_event_header* get(const clap_input_events* l, std::uint32_t i) {
        return static_cast<EventList*>(l->ctx)->order[i];
    }
};

// Thread CPU time, so a busy machine does not count against the plug-in.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool push_nothing(const clap_output_events*, const clap_event_header*) { return true; }

struct Case {
    const char* name;
    int voices;
    std::vector<std::pair<clap_id, double>> params;
    std::vector<int> keys;
    double target;  // minimum real-time factor, 0 = report only
};

struct Measured {
    double factor;
    double ns_per_sample;
};

// The plug-in picks its kernels when an instance is created, so the environment is set just before.
Measured run_case(const clap_plugin_factory* factory, const Case& c, double seconds, bool force_sse2) {
    if (force_sse2) {
        setenv("KELVO_SIMD", "sse2", 1);
    } else {
        unsetenv("KELVO_SIMD");
    }
    const clap_plugin* p = factory->create_plugin(factory, &HOST, "labs.ondrel.kelvo2");
    if (!p || !p->init(p) || !p->activate(p, RATE, 1, BLOCK) || !p->start_processing(p)) {
        std::fprintf(stderr, "could not start the plug-in\n");
        std::exit(1);
    }
    std::vector<float> left(BLOCK), right(BLOCK);
    float* channels[2] = {left.data(), right.data()};
    clap_audio_buffer out{channels, nullptr, 2, 0, 0};
    EventList first;
    for (auto [id, v] : c.params) first.param(id, v);
    for (int k : c.keys) first.note_on(k);
    first.seal();
    EventList none;
    none.seal();
    clap_input_events in_first{&first, EventList::size, EventList::get};
    clap_input_events in_none{&none, EventList::size, EventList::get};
    clap_output_events out_events{nullptr, push_nothing};
    clap_process proc{};
    proc.steady_time = 0;
    proc.frames_count = BLOCK;
    proc.audio_outputs = &out;
    proc.audio_outputs_count = 1;
    proc.out_events = &out_events;

    // Half a second of warm-up lets every smoother and envelope reach its steady state.
    const auto blocks = static_cast<std::int64_t>(seconds * RATE / BLOCK);
    const auto warm = static_cast<std::int64_t>(0.5 * RATE / BLOCK);
    double start = 0.0;
    for (std::int64_t b = 0; b < warm + blocks; ++b) {
        if (b == warm) start = cpu_seconds();
        proc.in_events = b == 0 ? &in_first : &in_none;
        p->process(p, &proc);
        proc.steady_time += BLOCK;
    }
    const double elapsed = cpu_seconds() - start;
    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);

    const double audio = static_cast<double>(blocks * BLOCK) / RATE;
    return {audio / elapsed, elapsed * 1e9 / static_cast<double>(blocks * BLOCK)};
}

// The median round, and the slowest and fastest.
struct Rounds {
    std::vector<Measured> runs;

    Measured median() const {
        std::vector<Measured> sorted = runs;
        std::sort(sorted.begin(), sorted.end(), [](Measured a, Measured b) { return a.factor < b.factor; });
        return sorted[sorted.size() / 2];
    }
};

void print_path(const char* path, const Case& c, const Rounds& r) {
    const Measured m = r.median();
    std::printf("  %-5s %9.1f x real time  %8.1f ns/sample", path, m.factor, m.ns_per_sample);
    if (c.voices > 0) std::printf("  %7.1f ns/voice/sample", m.ns_per_sample / c.voices);
    if (r.runs.size() > 1) {
        const auto [lo, hi] = std::minmax_element(r.runs.begin(), r.runs.end(),
                                                  [](Measured a, Measured b) { return a.factor < b.factor; });
        std::printf("  (rounds %.1f-%.1f)", lo->factor, hi->factor);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : KELVO_PLUGIN_PATH;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const std::string only = argc > 3 ? argv[3] : "abcde";
    const std::string paths = argc > 4 ? argv[4] : "both";
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(lib, "clap_entry"));
    if (!entry || !entry->init(path)) return 1;
    const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));

    const std::vector<int> chord = {48, 52, 55, 59, 60, 64, 67, 71};
    std::vector<std::pair<clap_id, double>> worst = {
        {377, 1}, {51, 2}, {126, 2}, {155, 1}, {154, 1}, {156, 1}, {160, 1}, {166, 1}, {172, 1}, {177, 1}, {183, 12}};
    const std::vector<Case> cases = {
        {"(a) one voice, default patch", 1, {}, {60}, 120},
        {"(b) 8-note chord, one layer, Standard", 8, {}, chord, 120},
        {"(c) 2 layers x 8 notes x width 4, High, all effects, limiter", 64, worst, chord, 4.5},
        {"(d) idle, effects off", 0, {}, {}, 3000},
        {"(e) idle, all effects on", 0, {{154, 1}, {156, 1}, {160, 1}, {166, 1}, {172, 1}, {177, 1}}, {}, 0},
    };
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (!avx2) std::printf("this CPU has no AVX2: the SSE2 kernels only\n");
    bool all_met = true;
    for (const Case& c : cases) {
        if (only.find(c.name[1]) == std::string::npos) continue;
        std::printf("%s\n", c.name);
        const bool run_sse2 = paths != "avx2" || !avx2;
        const bool run_avx2 = avx2 && paths != "sse2";
        Rounds sse2, wide;
        for (int round = 0; round < rounds; ++round) {
            if (run_sse2) sse2.runs.push_back(run_case(factory, c, seconds, true));
            if (run_avx2) wide.runs.push_back(run_case(factory, c, seconds, false));
        }
        double best = 0.0;
        if (run_sse2) {
            print_path("sse2", c, sse2);
            best = sse2.median().factor;
        }
        if (run_avx2) {
            print_path("avx2", c, wide);
            if (run_sse2) std::printf("  avx2 / sse2 %.2f\n", wide.median().factor / sse2.median().factor);
            best = std::max(best, wide.median().factor);
        }
        if (c.target > 0) std::printf("  target %g x: %s\n", c.target, best >= c.target ? "met" : "MISSED");
        all_met = all_met && (c.target <= 0 || best >= c.target);
    }
    entry->deinit();
    dlclose(lib);
    return all_met ? 0 : 2;
}
