// The faceplate's drawing cost: a full frame at each scale, and repainting one control after its parameter
// changed. Times are thread CPU time, so other work on the machine does not inflate them.
#include <benchmark/benchmark.h>

#include <ctime>

#include "app/app_state.h"
#include "bridge/telemetry.h"
#include "ui/core/editor_view.h"

namespace {

using namespace kelvo;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct QuietLink final : EngineLink {
    TelemetryReader reader{make_telemetry_words(0)};
    void send(const EngineEvent&) override {}
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

// range(0): scale in percent.
void full_frame(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    AppState app = kelvo::state(std::make_unique<QuietLink>());
    EditorView view(app.editor, scale);
    Frame frame(view.frame_size());
    view.render(frame);  // images decoded and resampled once, outside the timing
    for (auto _ : state) {
        view.compositor().damage_all();
        const double t0 = thread_cpu_seconds();
        benchmark::DoNotOptimize(view.render(frame));
        state.SetIterationTime(thread_cpu_seconds() - t0);
    }
}
BENCHMARK(full_frame)->Arg(100)->Arg(150)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0): parameter index, range(1): scale in percent. The timing covers the edit, the view's
// synchronisation and the repaint of the damaged control.
void one_control(benchmark::State& state) {
    const auto param = static_cast<std::uint32_t>(state.range(0));
    const float scale = static_cast<float>(state.range(1)) / 100.0f;
    AppState app = kelvo::state(std::make_unique<QuietLink>());
    EditorView view(app.editor, scale);
    Frame frame(view.frame_size());
    view.render(frame);
    float x = 0.25f;
    for (auto _ : state) {
        x = x == 0.25f ? 0.75f : 0.25f;
        const double t0 = thread_cpu_seconds();
        app.editor->edit_normalized(param, x);
        benchmark::DoNotOptimize(view.render(frame));
        state.SetIterationTime(thread_cpu_seconds() - t0);
    }
}
// Cutoff (a fader), osc 1 wave (a stepped knob sprite), layer pan (a knob).
BENCHMARK(one_control)->Args({19, 200})->Args({0, 200})->Args({40, 200})->Args({19, 100})->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
