// Steep 2x resamplers: dot products over twice-stored rings.
#include "dsp/steep_resampler.h"

#include "dsp/f4.h"

namespace kelvo {

namespace {

// Zero-padded tap sets, built at compile time so the kernels read whole SSE groups.
struct SteepTables {
    alignas(16) float decim[88] = {};
    alignas(16) float even[44] = {};  // 2·c(2j), j 0..42
    alignas(16) float odd[44] = {};   // 2·c(2j + 1), j 0..41
};

constexpr SteepTables make_tables() {
    SteepTables t;
    for (int j = 0; j < STEEP_TAPS; ++j) t.decim[j] = STEEP_PROTOTYPE[j];
    for (int j = 0; 2 * j < STEEP_TAPS; ++j) t.even[j] = 2.0f * STEEP_PROTOTYPE[2 * j];
    for (int j = 0; 2 * j + 1 < STEEP_TAPS; ++j) t.odd[j] = 2.0f * STEEP_PROTOTYPE[2 * j + 1];
    return t;
}

constexpr SteepTables TABLES = make_tables();

inline float hsum(F4 a) noexcept {
    const __m128 shuf = _mm_movehl_ps(a.v, a.v);
    const __m128 sums = _mm_add_ps(a.v, shuf);
    return _mm_cvtss_f32(_mm_add_ss(sums, _mm_shuffle_ps(sums, sums, 0x55)));
}

// Dot product of `groups` × 4 aligned taps with unaligned ring data.
inline float dot(const float* taps, const float* x, int groups) noexcept {
    F4 a = splat4(0.0f);
    F4 b = splat4(0.0f);
    int g = 0;
    for (; g + 1 < groups; g += 2) {
        a = a + load4(taps + 4 * g) * loadu4(x + 4 * g);
        b = b + load4(taps + 4 * g + 4) * loadu4(x + 4 * g + 4);
    }
    if (g < groups) a = a + load4(taps + 4 * g) * loadu4(x + 4 * g);
    return hsum(a + b);
}

}  // namespace

float SteepDecimatorF32::process(float x0, float x1) noexcept {
    int i = write_index_ == 0 ? STEEP_TAPS - 1 : write_index_ - 1;
    ring_[i] = x0;
    ring_[i + STEEP_TAPS] = x0;
    i = i == 0 ? STEEP_TAPS - 1 : i - 1;
    ring_[i] = x1;
    ring_[i + STEEP_TAPS] = x1;
    write_index_ = i;
    // Reads reach i + 87 ≤ 171; the padding past 2 × 85 is never written and stays 0.
    return dot(TABLES.decim, ring_ + i, PADDED / 4);
}

void SteepDecimatorF32::clear() noexcept { *this = SteepDecimatorF32{}; }

SteepInterpolatorF32::Pair SteepInterpolatorF32::process(float x) noexcept {
    const int i = write_index_ == 0 ? RING - 1 : write_index_ - 1;
    ring_[i] = x;
    ring_[i + RING] = x;
    write_index_ = i;
    // 44 taps per phase: the zero taps past 43 (even) and 42 (odd) cancel whatever they meet.
    return {dot(TABLES.even, ring_ + i, 11), dot(TABLES.odd, ring_ + i, 11)};
}

void SteepInterpolatorF32::clear() noexcept { *this = SteepInterpolatorF32{}; }

}  // namespace kelvo
