// Ladder filter throughput per mode and slope.
#include "dsp/random.h"
#include "voice/voice_filter.h"
#include "voice_bench_util.h"

#include <vector>

namespace kelvo {
namespace {

using bench::FRAMES;

void BM_VoiceFilter(benchmark::State& state) {
    VoiceFilter f;
    f.mode = static_cast<FilterMode>(state.range(0));
    f.slope24 = static_cast<std::uint8_t>(state.range(1));
    for (int l = 0; l < FILTER_LANES; ++l) {
        f.g[l] = ladder_cutoff_coefficient(400.0f * float(l + 1), 192000.0f);
        f.k[l] = ladder_feedback(0.7f);
        f.drive[l] = 1.5f;
    }
    std::vector<float> in(FRAMES * FILTER_LANES), out(FRAMES * FILTER_LANES);
    std::uint64_t rng = 1;
    for (float& v : in) v = xorshift64_bipolar(rng = xorshift64(rng));
    for (auto _ : state) {
        f.process(in.data(), out.data(), FRAMES);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench::set_lane_sample_counters(state);
}

// Modes: 0 LP, 1 HP, 2 BP, 3 Notch (one loop for both slopes).
BENCHMARK(BM_VoiceFilter)->ArgNames({"mode", "slope24"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Args({3, 1});

}  // namespace
}  // namespace kelvo
