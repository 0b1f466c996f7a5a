// Ladder filter throughput per mode and slope, for the SSE2 and the AVX2 build next to each other.
#include "dsp/cpu_features.h"
#include "dsp/random.h"
#include "voice/voice_filter.h"
#include "voice_bench_util.h"

#include <vector>

namespace kelvo {
namespace {

using bench::FRAMES;

void BM_VoiceFilter(benchmark::State& state) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    VoiceFilter f(level);
    // When the filter reports a different SIMD level from the one asked for, the run is skipped
    // with an error instead of timing the other code path under the wrong label.
    if (f.simd != level) {
        state.SkipWithError("this CPU has no AVX2");
        return;
    }
    // Mode and slope come straight from the benchmark arguments, so each row of the table below
    // times one combination.
    f.mode = static_cast<FilterMode>(state.range(1));
    f.slope24 = static_cast<std::uint8_t>(state.range(2));
    for (int l = 0; l < FILTER_LANES; ++l) {
        // Each lane gets its own cutoff, 400 Hz for lane 0, 800 Hz for lane 1 and so on, at 192
        // kHz, which is the 48 kHz with 4x oversampling that the counters assume.
        f.g[l] = ladder_cutoff_coefficient(400.0f * float(l + 1), 192000.0f);
        f.k[l] = ladder_feedback(0.7f);
        f.drive[l] = 1.5f;
    }
    std::vector<float> in(FRAMES * FILTER_LANES), out(FRAMES * FILTER_LANES);
    std::uint64_t rng = 1;
    // The generator is seeded with 1 and advanced before each draw, so every run and both SIMD
    // levels see the same input.
    for (float& v : in) v = xorshift64_bipolar(rng = xorshift64(rng));
    for (auto _ : state) {
        f.process(in.data(), out.data(), FRAMES);
        // The output is never read, so these two calls keep the compiler from treating the
        // processing as dead.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench::set_lane_sample_counters(state);
}

// Two banks in one loop (LP 24 dB), per lane-sample of the sixteen lanes.
void BM_VoiceFilterPair(benchmark::State& state) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    VoiceFilter a(level), b(level);
    if (a.simd != level) {
        state.SkipWithError("this CPU has no AVX2");
        return;
    }
    // Both banks get the same settings as the single-bank run.
    for (VoiceFilter* f : {&a, &b}) {
        for (int l = 0; l < FILTER_LANES; ++l) {
            f->g[l] = ladder_cutoff_coefficient(400.0f * float(l + 1), 192000.0f);
            f->k[l] = ladder_feedback(0.7f);
            f->drive[l] = 1.5f;
        }
    }
    std::vector<float> in(FRAMES * FILTER_LANES * 2), out(FRAMES * FILTER_LANES * 2);
    std::uint64_t rng = 1;
    for (float& v : in) v = xorshift64_bipolar(rng = xorshift64(rng));
    // The first half of each buffer belongs to bank a and the second half to bank b.
    const std::size_t half = in.size() / 2;
    for (auto _ : state) {
        VoiceFilter::process_pair(a, in.data(), out.data(), b, in.data() + half, out.data() + half, FRAMES);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // With two banks, the per-lane-sample figure is divided over sixteen lanes, and the real-time
    // share counts two banks of audio.
    bench::set_lane_sample_counters(state, 2);
}
BENCHMARK(BM_VoiceFilterPair)->ArgNames({"simd"})->Arg(0)->Arg(1);

// As a layer filters its banks: one control block at High (32 base samples of 8 frames, ramping), for 1, 2
// or 4 banks at once (LP 24 dB), per lane-sample.
void BM_VoiceFilterBanks(benchmark::State& state) {
    const auto level = static_cast<SimdLevel>(state.range(0));
    const int banks = static_cast<int>(state.range(1));
    // All banks are copies of one filter built at the requested level, so checking the first one
    // is enough.
    std::vector<VoiceFilter> filters(static_cast<std::size_t>(banks), VoiceFilter(level));
    if (filters[0].simd != level) {
        state.SkipWithError("this CPU has no AVX2");
        return;
    }
    // These pointers stay valid because filters is never resized after this point.
    std::vector<VoiceFilter*> f;
    for (VoiceFilter& v : filters) {
        for (int l = 0; l < FILTER_LANES; ++l) {
            v.g[l] = ladder_cutoff_coefficient(400.0f * float(l + 1), 192000.0f);
            // Cutoff targets sit at 450 Hz steps instead of 400, so the ramp moves; feedback and
            // drive targets equal their starting values.
            v.g_target[l] = ladder_cutoff_coefficient(450.0f * float(l + 1), 192000.0f);
            v.k[l] = v.k_target[l] = ladder_feedback(0.7f);
            v.drive[l] = v.drive_target[l] = 1.5f;
        }
        f.push_back(&v);
    }
    const std::size_t per = FRAMES * FILTER_LANES;
    std::vector<float> in(per * static_cast<std::size_t>(banks)), out(in.size());
    std::uint64_t rng = 1;
    for (float& v : in) v = xorshift64_bipolar(rng = xorshift64(rng));
    std::vector<const float*> ins;
    std::vector<float*> outs;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        ins.push_back(in.data() + i * per);
        outs.push_back(out.data() + i * per);
    }
    // With 256 frames and 8 frames per step this gives 32 steps per iteration, the control block
    // described above.
    constexpr int PER_STEP = 8;
    for (auto _ : state) {
        // Ramps are restarted every iteration with the block's 32 steps, so each iteration times a
        // ramping block.
        for (VoiceFilter& v : filters) v.start_ramps(FRAMES / PER_STEP);
        VoiceFilter::process_steps_many(f.data(), ins.data(), outs.data(), banks, PER_STEP, FRAMES / PER_STEP,
                                        FRAMES / PER_STEP);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench::set_lane_sample_counters(state, banks);
}
// Six runs: each SIMD level with 1, 2 and 4 banks.
BENCHMARK(BM_VoiceFilterBanks)->ArgNames({"simd", "banks"})->ArgsProduct({{0, 1}, {1, 2, 4}});

// simd: 0 SSE2, 1 AVX2 (adjacent rows); modes: 0 LP, 1 HP, 2 BP, 3 Notch (one loop for both slopes).
BENCHMARK(BM_VoiceFilter)
    ->ArgNames({"simd", "mode", "slope24"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {0, 1}})
    ->Args({0, 3, 1})
    ->Args({1, 3, 1});

}  // namespace
}  // namespace kelvo
