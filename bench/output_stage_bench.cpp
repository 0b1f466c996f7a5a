// Output stage throughput per output stereo sample at oversampling factors 2, 4 and 8.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "voice/output_stage.h"

namespace kelvo {
namespace {

// Each iteration decimates 32 × factor input samples per channel down to 32 output samples. The
// counters count output samples, so higher factors show more cost per sample.
void BM_OutputStage(benchmark::State& state) {
    const auto factor = static_cast<std::uint32_t>(state.range(0));
    const auto level = static_cast<SimdLevel>(state.range(1));
    if (supported_simd_level(level) != level) {
        state.SkipWithError("this CPU has no AVX2");
        return;
    }
    constexpr std::size_t BLOCK = 32;
    OutputStage stage(48000.0f, level);
    // Set before the buffers are sized, and the same factor is passed again to each decimate_block
    // call.
    stage.set_factor(factor);
    std::vector<float> in_l(BLOCK * factor), in_r(BLOCK * factor), out_l(BLOCK), out_r(BLOCK);
    // Fixed seed, so each factor and SIMD row sees the same input.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (std::size_t i = 0; i < in_l.size(); ++i) {
        in_l[i] = dist(rng);
        in_r[i] = dist(rng);
    }
    for (auto _ : state) {
        stage.decimate_block(in_l, in_r, out_l, out_r, factor, false);
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
    }
    // For example, an iteration of 0.32 µs gives s_per_sample 1e-8 and x_realtime about 2083.
    const auto samples = static_cast<double>(state.iterations()) * BLOCK;
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}
// simd: 0 SSE2, 1 AVX2 (adjacent rows).
BENCHMARK(BM_OutputStage)->ArgNames({"factor", "simd"})->ArgsProduct({{2, 4, 8}, {0, 1}});

}  // namespace
}  // namespace kelvo
