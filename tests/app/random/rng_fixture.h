// Test helpers that steer the generator: the inverse of its step, so a test can ask for an exact next draw.
#pragma once

#include <cstdint>

#include "app/random/rng.h"

namespace kelvo {

// Multiplicative inverse modulo 2^64 of an odd number (Newton's iteration doubles the correct bits each round).
constexpr std::uint64_t inverse_of(std::uint64_t m) {
    std::uint64_t inv = m;
    for (int i = 0; i < 6; ++i) inv *= 2 - m * inv;
    return inv;
}

// Undoes the splitmix64 mixing steps (everything but the added constant).
constexpr std::uint64_t unmix(std::uint64_t z) {
    z ^= (z >> 31) ^ (z >> 62);
    z *= inverse_of(0x94D049BB133111EBull);
    z ^= (z >> 27) ^ (z >> 54);
    z *= inverse_of(0xBF58476D1CE4E5B9ull);
    z ^= (z >> 30) ^ (z >> 60);
    return z;
}

constexpr std::uint64_t undo_xorshift_step(std::uint64_t x) {
    x ^= (x >> 27) ^ (x >> 54);
    x ^= (x << 25) ^ (x << 50);
    x ^= (x >> 12) ^ (x >> 24) ^ (x >> 36) ^ (x >> 48) ^ (x >> 60);
    return x;
}

static_assert(undo_xorshift_step(xorshift_step(0xDEADBEEFCAFEull)) == 0xDEADBEEFCAFEull);
static_assert(unmix(seed_state(77)) == 77 + 0x9E3779B97F4A7C15ull);

// A generator whose next uniform draw is exactly k / 2^24 (k < 2^24).
inline Rng rng_drawing(std::uint32_t k) {
    const std::uint64_t out = (static_cast<std::uint64_t>(k) << 40) | 0x5A5A5Aull;
    return Rng(undo_xorshift_step(out * inverse_of(RNG_MULTIPLIER)));
}

}  // namespace kelvo
