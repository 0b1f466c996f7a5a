// The two ring modulators of Cross Mod for eight voice lanes: "Ring 1", a diode ring, and "Ring 2", a
// multiplier whose modulator passes through an antialiased saturator. Audio thread.
#pragma once

#include <cstdint>

namespace kelvo {

inline constexpr int RING_LANES = 8;

// Diode curve D(v) = T(P(1.12201846 |v|)) / 1.12201846, with D(0) = 0 exactly.
float diode(float v) noexcept;

// ring = D(c + m/2) - D(c - m/2) per lane: silent when either input is.
void ring1(const float* carrier, const float* modulator, float* out) noexcept;

// Ring 2 first-order antiderivative cache, owned by the render bank.
struct alignas(16) Ring2Cache {
    float antiderivative[RING_LANES];  // F(previous input), NaN when not known
    float previous[RING_LANES];        // previous saturator input
    std::uint8_t valid = 0;            // clear: the next sample restarts from xp = x

    Ring2Cache() noexcept { reset(); }
    // audio thread
    // (0, NaN) per lane and the flag clear.
    void reset() noexcept;
    // Once per block: the cache stays valid only while the antiderivative path runs without a break.
    void begin_block(bool antiderivative_path) noexcept {
        if (!antiderivative_path) valid = 0;
    }
};

// "Ring 2" for a "Sine" or "Triangle" Osc 2: ring = 0.47 c q with q the antiderivative-antialiased tanh
// of 8 m. Per-lane branches (series, midpoint, antiderivative) keep the quotient away from tiny differences.
void ring2_antiderivative(Ring2Cache& cache, const float* carrier, const float* modulator, float* out) noexcept;

// "Ring 2" for a "Saw" or "Pulse" Osc 2: q = T(8 naive) + T(clip) (corrected - naive), which saturates the
// naive wave and keeps the residual corrections of its steps at the saturator's full-scale gain.
void ring2_inline(const float* carrier, const float* modulator_corrected, const float* modulator_naive,
                  float* out) noexcept;

}  // namespace kelvo
