// Integer random generators of the DSP kit: xorshift64, xorshift64*, the splitmix64 finaliser and the
// 32-bit drift LCG. Stateless steps are usable on any thread; none allocates.
#pragma once

#include <cstdint>

namespace kelvo {

// One xorshift64 step (shift triple 13, 7, 17). A zero state stays zero, so callers seed non-zero.
constexpr std::uint64_t xorshift64(std::uint64_t x) noexcept {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// The xorshift64 state read as a signed integer scaled to -1...+1 (sample-and-hold value).
inline float xorshift64_bipolar(std::uint64_t state) noexcept {
    return static_cast<float>(static_cast<double>(static_cast<std::int64_t>(state)) * 0x1p-63);
}

inline constexpr std::uint64_t XORSHIFT_STAR_MULTIPLIER = 0x2545F4914F6CDD1DULL;

// xorshift64* (shift triple 12, 25, 27): a better-mixed draw for one-off seeding work.
class Xorshift64Star {
public:
    // Aborts with "xorshift needs a non-zero seed" on 0: the generator would emit zeros forever.
    explicit Xorshift64Star(std::uint64_t seed) noexcept;

    std::uint64_t next() noexcept {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * XORSHIFT_STAR_MULTIPLIER;
    }
    // Uniform in [0, 1) from the top 53 bits of a draw.
    double next_unit() noexcept { return static_cast<double>(next() >> 11) * 0x1p-53; }

private:
    std::uint64_t state_;
};

// splitmix64 output finaliser: spreads structured inputs (seed + kind + lane) over all 64 bits.
// The closing shift leaves the top 31 bits untouched, so users of the high bits may skip it.
constexpr std::uint64_t splitmix64_finalize(std::uint64_t z) noexcept {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// One step of the 32-bit LCG that drives oscillator pitch drift (wraps modulo 2^32).
constexpr std::uint32_t drift_lcg(std::uint32_t state) noexcept { return state * 1664525u + 1013904223u; }

}  // namespace kelvo
