// Noise throughput per colour and oversampling factor (the low-pass runs from factor 3 up).
#include "dsp/random.h"
#include "voice/noise.h"
#include "voice_bench_util.h"

namespace kelvo {
namespace {

using bench::FRAMES;

// Skips the row rather than timing some other kernel when the CPU reports a lower level than the
// one asked for.
void BM_Noise(benchmark::State& state) {
    const NoiseRate rate = NoiseRate::at(static_cast<std::uint64_t>(state.range(0)));
    const NoiseColour colour = static_cast<NoiseColour>(state.range(1));
    const auto level = static_cast<SimdLevel>(state.range(2));
    if (supported_simd_level(level) != level) {
        state.SkipWithError("this CPU has no AVX2");
        return;
    }
    NoiseLanes lanes(level);
    // Each lane gets a distinct state from splitmix64 of its index plus one, and OR 1 makes every
    // state odd and so never zero.
    for (int l = 0; l < NOISE_LANES; ++l) lanes.state[l] = splitmix64_finalize(std::uint64_t(l) + 1) | 1;
    alignas(16) float out[FRAMES * NOISE_LANES];
    for (auto _ : state) {
        // Each call writes one frame of NOISE_LANES samples, one per lane.
        for (int f = 0; f < FRAMES; ++f) process_noise(lanes, rate, colour, out + f * NOISE_LANES);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    bench::set_lane_sample_counters(state);
}

// simd: 0 SSE2, 1 AVX2 (adjacent rows).
BENCHMARK(BM_Noise)->ArgNames({"factor", "pink", "simd"})->ArgsProduct({{2, 8}, {0, 1}, {0, 1}});

}  // namespace
}  // namespace kelvo
