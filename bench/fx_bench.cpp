// Effects chain and limiter throughput: seconds per stereo sample and the multiple of real time at 48 kHz.
#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

#include "dsp/bypassable.h"
#include "dsp/cpu_features.h"
#include "dsp/denormals.h"
#include "dsp/stereo_limiter.h"
#include "fx/fx_chain.h"
#include "patch/params.h"

namespace kelvo {
namespace {

// Sample rate for both the chain and the limiter, and the same 48 kHz that x_realtime divides by.
constexpr float SR = 48000.0f;
constexpr std::size_t BLOCK = 256;

// Fixed-seed uniform noise in -0.5 to 0.5, 64 blocks per channel, so every run and every row sees
// the same input.
struct Input {
    std::vector<float> left, right;
    Input() : left(BLOCK * 64), right(BLOCK * 64) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = dist(rng);
            right[i] = dist(rng);
        }
    }
};

// With kIsRate the counter is divided by elapsed time, and kInvert flips it, so s_per_sample is
// seconds per stereo sample. For example, 256 samples in 2.56 µs gives 1e-8 s, and x_realtime
// gives (256 / 48000) / 2.56e-6, about 2083.
void add_counters(benchmark::State& state, std::size_t samples_per_iteration) {
    const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(samples_per_iteration);
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
}

// Every parameter is set to its descriptor's default, so one effect's on flag is all that differs
// between rows.
FxParams base_params() {
    std::vector<float> v(PARAM_ID_COUNT);
    for (int i = 0; i < PARAM_ID_COUNT; ++i) v[static_cast<std::size_t>(i)] = param_desc(static_cast<ParamId>(i)).default_value;
    FxParams p = FxParams::from_params(v, 120.0f);
    p.dyn_drive_db = 12.0f;  // so High quality oversamples the dynamics too
    return p;
}

// One bit per stage, so range(0) can name any mix. ALL is the six bits together, and ALL &
// ~LIMITER is 31.
enum Fx : unsigned { DYNAMICS = 1, CHORUS = 2, PHASER = 4, DELAY = 8, REVERB = 16, LIMITER = 32, ALL = 63 };

// range(0): effect mask, range(1): 1 for High quality, range(2): 1 for the AVX2 kernels (where the CPU has
// them), 0 for the SSE2 ones.
void BM_Chain(benchmark::State& state) {
    // For example, mask 6 turns on the chorus and the phaser only; the limiter bit goes to the
    // limiter, not the chain.
    const auto mask = static_cast<unsigned>(state.range(0));
    FxParams p = base_params();
    p.dynamics_on = mask & DYNAMICS;
    p.chorus_on = mask & CHORUS;
    p.phaser_on = mask & PHASER;
    p.delay_on = mask & DELAY;
    p.reverb_on = mask & REVERB;
    p.high_quality = state.range(1) != 0;
    FxChain chain(SR, state.range(2) != 0 ? SimdLevel::Avx2 : SimdLevel::Sse2);
    Bypassable<StereoLimiter> limiter(SR, SR);
    limiter.set_enabled(mask & LIMITER);
    // Reset once before timing, so the first timed block starts from the chain's cleared state.
    chain.reset();
    // Static, so the input is built once and shared by every BM_Chain row rather than rebuilt per
    // row.
    static const Input input;
    std::vector<float> l(BLOCK), r(BLOCK);
    std::size_t offset = 0;
    // Held for the whole timed loop, so denormal handling is as in the plug-in's processing.
    DenormalGuard guard;
    for (auto _ : state) {
        std::copy_n(input.left.begin() + static_cast<std::ptrdiff_t>(offset), BLOCK, l.begin());
        std::copy_n(input.right.begin() + static_cast<std::ptrdiff_t>(offset), BLOCK, r.begin());
        // Wraps after 64 blocks, so the chain keeps getting fresh noise instead of one repeated
        // block.
        offset = (offset + BLOCK) % input.left.size();
        // Inside the timed loop, so the per-block cost of taking parameters counts with the
        // processing.
        chain.set_params(p);
        chain.process_block(l, r);
        limiter.process_block(l, r);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    add_counters(state, BLOCK);
}

// Both instruction sets in adjacent rows.
void chain_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"fx", "high", "avx2"});
    // Each pair is run for both avx2 values, giving 26 rows.
    const std::pair<unsigned, int> cases[] = {{ALL, 0},     {ALL, 1},     {ALL & ~LIMITER, 0}, {ALL & ~LIMITER, 1},
                                              {DYNAMICS, 0}, {DYNAMICS, 1}, {CHORUS, 0},         {PHASER, 0},
                                              {PHASER, 1},   {DELAY, 0},    {REVERB, 0},         {LIMITER, 0},
                                              {0, 0}};
    for (const auto& [mask, high] : cases) {
        for (int avx2 : {0, 1}) b->Args({mask, high, avx2});
    }
}
BENCHMARK(BM_Chain)->Apply(chain_cases);

// Calls the limiter one sample at a time on the shared noise doubled to -1 to 1.
void BM_Limiter(benchmark::State& state) {
    StereoLimiter limiter(SR);
    static const Input input;
    std::size_t i = 0;
    float acc = 0.0f;
    for (auto _ : state) {
        for (std::size_t k = 0; k < BLOCK; ++k, i = (i + 1) % input.left.size()) {
            const Stereo y = limiter.process(2.0f * input.left[i], 2.0f * input.right[i]);
            // Summing the outputs into acc keeps the calls from being optimised away.
            acc += y.left + y.right;
        }
        benchmark::DoNotOptimize(acc);
    }
    add_counters(state, BLOCK);
}
BENCHMARK(BM_Limiter);

}  // namespace
}  // namespace kelvo
