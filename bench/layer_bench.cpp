// One layer rendering 32 voices at each oversampling factor: cost per voice and output sample, and
// how many times faster than real time one core renders it.
#include <benchmark/benchmark.h>

#include <array>
#include <ctime>

#include "dsp/denormals.h"
#include "engine/synth.h"

namespace {

using namespace kelvo;

constexpr float RATE = 48000.0f;
constexpr int VOICES = 32;
constexpr int BLOCKS_PER_SECOND = 1500;  // 32-sample control blocks

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// `stacked` plays one 32-voice unison note; otherwise 32 single-voice notes. Both hold their notes, so
// after the attack every voice sustains, as in a held chord.
void render_layer(benchmark::State& state, bool stacked) {
    const auto factor = static_cast<std::uint32_t>(state.range(0));
    LayerState s = LayerState::factory_default();
    s.values[static_cast<std::size_t>(ParamId::stack_width)] = stacked ? 5.0f : 0.0f;
    Synth synth(s, LayerSeeds::for_layer(0), RATE);
    if (stacked) {
        synth.note_on(0, 60, 0.8f);
    } else {
        for (int v = 0; v < VOICES; ++v) synth.note_on(0, 36 + v, 0.8f);
    }
    alignas(16) std::array<float, 256> left{}, right{};
    const std::size_t n = 32u * factor;
    const DenormalGuard guard;
    const double cpu_start = thread_cpu_seconds();
    for (auto _ : state) {
        for (int b = 0; b < BLOCKS_PER_SECOND; ++b) {
            std::fill_n(left.begin(), n, 0.0f);
            std::fill_n(right.begin(), n, 0.0f);
            synth.render_control_block({left.data(), n}, {right.data(), n}, false, 0.0f, factor);
            benchmark::DoNotOptimize(left.data());
        }
    }
    // One iteration is one second of audio for 32 voices. Thread CPU time keeps other load on a shared
    // machine out of the figures.
    const double cpu = thread_cpu_seconds() - cpu_start;
    const double seconds_of_audio = static_cast<double>(state.iterations());
    state.counters["rt_factor"] = seconds_of_audio / cpu;
    state.counters["ns_per_voice_sample"] = cpu * 1e9 / (seconds_of_audio * VOICES * RATE);
}

void BM_Layer32Notes(benchmark::State& state) { render_layer(state, false); }
void BM_Layer32Stack(benchmark::State& state) { render_layer(state, true); }

BENCHMARK(BM_Layer32Notes)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layer32Stack)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
