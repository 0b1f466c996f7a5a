// Shared counters for the voice kernel benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kelvo::bench {

inline constexpr int FRAMES = 256;  // oversampled samples per iteration
inline constexpr int LANES = 8;

// Seconds per lane-sample (shown with an SI prefix, e.g. "1.2n"), and the percentage of real time that
// one eight-voice bank of this kernel takes at 48 kHz with 4x oversampling (`banks` per iteration).
inline void set_lane_sample_counters(benchmark::State& state, int banks = 1) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["per_lane_sample"] = benchmark::Counter(iterations * FRAMES * LANES * banks,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const double audio_seconds = iterations * banks * FRAMES / (48000.0 * 4.0);
    state.counters["pct_rt_4x_48k"] =
        benchmark::Counter(audio_seconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace kelvo::bench
