// Finite-safe peaks and gains shared by the engine's layer processing and master section. Audio thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/f4.h"
#include "engine/kelvo2_engine.h"

namespace kelvo {

// Peaks are non-negative floats, so their bit patterns order like the numbers. The audio thread alone
// writes and takes the meter words, so no locked compare-exchange is needed.
inline void fetch_max(std::atomic<std::uint32_t>& word, float value) noexcept {
    if (!(value > 0.0f) || !std::isfinite(value)) return;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if (word.load(std::memory_order_relaxed) < bits) word.store(bits, std::memory_order_relaxed);  // relaxed: one thread
}

// x where it is finite, else +0.
inline F4 finite_or_zero(F4 x) noexcept {
    return {_mm_and_ps(less4(abs4(x), splat4(std::numeric_limits<float>::infinity())).v, x.v)};
}

inline float finite_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// |x| where it is finite, else +0: NaN and infinities never become a peak.
inline F4 finite_magnitude(F4 x) noexcept { return finite_or_zero(abs4(x)); }

inline float finite_magnitude(float x) noexcept { return finite_or_zero(std::fabs(x)); }

inline float lanes_max(F4 peak4) noexcept {
    alignas(16) float lanes[4];
    store4(lanes, peak4);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// The largest finite magnitude in x, 0 if none. The maximum is exact, so lane order does not matter.
inline float peak_of(const float* x, int n) noexcept {
    F4 peak4 = splat4(0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) peak4 = max4(peak4, finite_magnitude(loadu4(x + i)));
    float peak = lanes_max(peak4);
    for (; i < n; ++i) peak = std::max(peak, finite_magnitude(x[i]));
    return peak;
}

// x *= gain in place; returns peak_of the result.
inline float scale_and_peak(float* x, int n, float gain) noexcept {
    const F4 g = splat4(gain);
    F4 peak4 = splat4(0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const F4 y = loadu4(x + i) * g;
        storeu4(x + i, y);
        peak4 = max4(peak4, finite_magnitude(y));
    }
    float peak = lanes_max(peak4);
    for (; i < n; ++i) {
        x[i] *= gain;
        peak = std::max(peak, finite_magnitude(x[i]));
    }
    return peak;
}

// x *= gain in place, non-finite results replaced by +0.
inline void scale_finite(float* x, int n, float gain) noexcept {
    const F4 g = splat4(gain);
    int i = 0;
    for (; i + 4 <= n; i += 4) storeu4(x + i, finite_or_zero(loadu4(x + i) * g));
    for (; i < n; ++i) x[i] = finite_or_zero(x[i] * gain);
}

inline constexpr auto SCOPE_SLOTS = static_cast<std::uint64_t>(SCOPE_RING);

}  // namespace kelvo
