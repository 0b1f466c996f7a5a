// Oscillator throughput per wave: free-running, hard sync and phase modulation.
#include "voice/poly_oscillator.h"
#include "voice_bench_util.h"

namespace kelvo {
namespace {

using bench::FRAMES;

// The lanes are made to differ: phases step 0.1, increments grow 13 % per lane and pulse widths
// 0.05. For example, lane 2 with base 0.01 starts at phase 0.2 with increment 0.0126 and width
// 0.4.
void setup(PolyOscillator& o, float* pw, float base) {
    for (int l = 0; l < OSC_LANES; ++l) {
        o.phase[l] = 0.1f * float(l);
        o.increment[l] = base * (1.0f + 0.13f * float(l));
        pw[l] = 0.3f + 0.05f * float(l);
    }
}

// False (and the row skipped) when the CPU lacks the asked-for level.
bool level_runs(benchmark::State& state, SimdLevel level) {
    // supported_simd_level returns a lower level when the CPU lacks the one asked for, so equality
    // means the row can run.
    if (supported_simd_level(level) == level) return true;
    state.SkipWithError("this CPU has no AVX2");
    return false;
}

void BM_OscillatorPlain(benchmark::State& state) {
    const Wave wave = static_cast<Wave>(state.range(0));
    const auto level = static_cast<SimdLevel>(state.range(1));
    if (!level_runs(state, level)) return;
    PolyOscillator o(level);
    alignas(16) float pw[OSC_LANES];
    alignas(16) float out[FRAMES * OSC_LANES];
    setup(o, pw, 0.01f);
    for (auto _ : state) {
        for (int f = 0; f < FRAMES; ++f) o.process(wave, pw, out + f * OSC_LANES);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    bench::set_lane_sample_counters(state);
}

void BM_OscillatorSync(benchmark::State& state) {
    const Wave wave = static_cast<Wave>(state.range(0));
    const auto level = static_cast<SimdLevel>(state.range(1));
    if (!level_runs(state, level)) return;
    PolyOscillator slave(level), master(level);
    alignas(16) float pw[OSC_LANES];
    alignas(16) float s[FRAMES * OSC_LANES], m[FRAMES * OSC_LANES];
    // The slave's increment is 2.3 times the master's, so the master's cycles end partway through
    // the slave's.
    setup(slave, pw, 0.023f);
    setup(master, pw, 0.01f);
    for (auto _ : state) {
        for (int f = 0; f < FRAMES; ++f)
            slave.process_sync(master, wave, Wave::Saw, pw, pw, s + f * OSC_LANES, m + f * OSC_LANES);
        // Both outputs are kept alive, since process_sync writes the master's samples as well as
        // the slave's.
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    bench::set_lane_sample_counters(state);
}

void BM_OscillatorPm(benchmark::State& state) {
    const Wave wave = static_cast<Wave>(state.range(0));
    // Both paths use depth 0.6; per_lane only chooses the overload taking a per-lane depth array
    // over the scalar one.
    const bool per_lane = state.range(1) != 0;
    const auto level = static_cast<SimdLevel>(state.range(2));
    if (!level_runs(state, level)) return;
    PolyOscillator carrier(level), modulator(level);
    alignas(16) float pw[OSC_LANES], depth[OSC_LANES];
    alignas(16) float c[FRAMES * OSC_LANES], m[FRAMES * OSC_LANES];
    setup(carrier, pw, 0.01f);
    setup(modulator, pw, 0.017f);
    for (float& d : depth) d = 0.6f;
    for (auto _ : state) {
        for (int f = 0; f < FRAMES; ++f) {
            if (per_lane) {
                carrier.process_pm(modulator, depth, wave, Wave::Sine, pw, pw, c + f * OSC_LANES, m + f * OSC_LANES);
            } else {
                carrier.process_pm(modulator, 0.6f, wave, Wave::Sine, pw, pw, c + f * OSC_LANES, m + f * OSC_LANES);
            }
        }
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    bench::set_lane_sample_counters(state);
}

// Wave indices: 0 Sine, 1 Triangle, 2 Saw, 3 Pulse; simd: 0 SSE2, 1 AVX2 (adjacent rows).
BENCHMARK(BM_OscillatorPlain)->ArgNames({"wave", "simd"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
// Eight rows for each of these two: four waves times two SIMD levels.
BENCHMARK(BM_OscillatorSync)->ArgNames({"slave_wave", "simd"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
// Sixteen rows: four carrier waves, both depth overloads and both SIMD levels.
BENCHMARK(BM_OscillatorPm)
    ->ArgNames({"carrier_wave", "per_lane", "simd"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {0, 1}});

}  // namespace
}  // namespace kelvo
