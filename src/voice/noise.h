// White and pink noise for eight voice lanes, with the colour filters designed per oversampling factor.
// NoiseRate::at runs when the factor changes (audio thread, no allocation); process_noise is audio thread.
#pragma once

#include "dsp/cpu_features.h"

#include <cstdint>

namespace kelvo {

enum class NoiseColour : std::uint8_t { White = 0, Pink = 1 };

struct NoiseRate {
    struct PinkSection {
        float pole;
        float gain;
    };
    struct Biquad {  // transposed direct form II; a0 normalised to 1
        float b0, b1, b2, a1, a2;
    };

    std::uint64_t factor = 0;  // oversampling factor n this design is for
    PinkSection pink[3] = {};
    std::uint32_t lowpass_on = 0;  // 1 when n >= 3
    Biquad biquad1 = {};
    Biquad biquad2 = {};
    float gain = 0.0f;  // sqrt(n / 2): keeps the noise density per Hz equal at every factor

    // Design for factor n >= 1 (aborts on 0). The pink sections are refitted so that the spectrum in Hz
    // is the same at every factor; the low-pass is a fourth-order Butterworth at 0.95 x the base rate.
    static NoiseRate at(std::uint64_t n) noexcept;
};

inline constexpr int NOISE_LANES = 8;

// Per-lane generator and filter states, owned by the render bank.
struct alignas(16) NoiseLanes {
    float lowpass[2][2][NOISE_LANES] = {};  // [biquad][z1, z2][lane]
    float pink[3][NOISE_LANES] = {};        // pink section states; touched only while the colour is pink
    std::uint64_t state[NOISE_LANES] = {};  // xorshift64 states, never 0
    // Set by the constructor only: a level the CPU lacks would fault on the audio thread.
    SimdLevel simd = SimdLevel::Sse2;

    // `level` is lowered to what the CPU runs; the default reads the environment, so build on the main thread.
    explicit NoiseLanes(SimdLevel level = preferred_simd_level()) noexcept;

    // Clears the low-pass states (after the factor changed); the pink states carry on.
    void clear_lowpass() noexcept;
};

// audio thread
// One noise sample per lane. `out` holds eight floats.
void process_noise(NoiseLanes& lanes, const NoiseRate& rate, NoiseColour colour, float* out) noexcept;

// The uniform source before any gain: four signed 16-bit fields of the scrambled state, summed and scaled
// to -2...+2. Exposed for the scalar reference in tests.
inline float noise_white_unscaled(std::uint64_t state) noexcept {
    const std::uint64_t v = state * 0x2545F4914F6CDD1DULL;
    const int sum = static_cast<std::int16_t>(v) + static_cast<std::int16_t>(v >> 16) +
                    static_cast<std::int16_t>(v >> 32) + static_cast<std::int16_t>(v >> 48);
    return static_cast<float>(sum) * (1.0f / 65536.0f);
}

}  // namespace kelvo
