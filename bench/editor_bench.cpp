// The faceplate's drawing cost: a full frame at each scale, repainting one control after its parameter
// changed, and a frame of the live scope and meters. Times are thread CPU time, so other work on the machine does not inflate them.
#include <benchmark/benchmark.h>

#include <bit>
#include <ctime>
#include <vector>

#include "app/app_state.h"
#include "app/editor_app.h"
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

// A frame of the live view while a sound plays: a 110 Hz saw-like tone and its peaks written into the telemetry
// words for one 16 ms frame, then the editor's tick and repaint. range(0): page, range(1): scale in percent.
void live_frame(benchmark::State& state) {
    const auto page = static_cast<std::uint16_t>(state.range(0));
    const float scale = static_cast<float>(state.range(1)) / 100.0f;
    auto words = make_telemetry_words(0);
    struct TapLink final : EngineLink {
        explicit TapLink(std::shared_ptr<SharedWords> w) : reader(std::move(w)) {}
        TelemetryReader reader;
        void send(const EngineEvent&) override {}
        void poll_host(FnRef<void(std::uint32_t, float)>) override {}
        void load(std::span<const float>) override {}
        TelemetryReader& telemetry() override { return reader; }
    };
    TelemetryTap tap(words);
    EditorApp app = make_editor_app(std::make_unique<TapLink>(words), std::nullopt, nullptr, 1);
    app.editor->show_page(0, page);
    EditorView view(app.editor, scale);
    Frame frame(view.frame_size());
    view.render(frame);
    std::vector<float> block(768), left(768), right(768);
    float* channels[2] = {left.data(), right.data()};
    double phase = 0.0, now = 1000.0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        // Outside the timing: what the audio thread would have written during the frame, slowly getting quieter
        // so the meters fall as well as rise.
        const float amp = 0.3f + 0.5f * static_cast<float>((n++ % 64)) / 64.0f;
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = amp * static_cast<float>(2.0 * phase - 1.0);
            left[i] = right[i] = block[i];
            phase += 110.0 / 48000.0;
            if (phase >= 1.0) phase -= 1.0;
        }
        for (std::size_t at = 0; at < block.size(); at += 256) tap.push_scope(block.data() + at, 256);
        tap.write_peaks(channels, static_cast<std::uint32_t>(left.size()));
        for (std::uint32_t m = 0; m < 4; ++m) {
            tap.write_meter(m, std::bit_cast<std::uint32_t>(amp), std::bit_cast<std::uint32_t>(amp * 0.9f));
        }
        tap.write_value(0, -3.0f * amp);
        now += 16.0;
        const double t0 = thread_cpu_seconds();
        view.tick(now);
        benchmark::DoNotOptimize(view.render(frame));
        state.SetIterationTime(thread_cpu_seconds() - t0);
    }
}
BENCHMARK(live_frame)->Args({0, 100})->Args({2, 100})->Args({0, 200})->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
