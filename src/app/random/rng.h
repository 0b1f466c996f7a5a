// The randomiser's generator (xorshift64* with 12/25/27 shifts), its 25-bit seeds and weighted picks. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/check.h"

namespace kelvo {

inline constexpr std::uint64_t RNG_MULTIPLIER = 0x2545F4914F6CDD1Dull;

// One xorshift step of a raw state; never maps a nonzero state to 0.
constexpr std::uint64_t xorshift_step(std::uint64_t x) noexcept {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x;
}

// The splitmix64 finaliser, with 0 turned into 1 so the result is a usable generator state.
constexpr std::uint64_t seed_state(std::uint64_t s) noexcept {
    std::uint64_t z = s + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z == 0 ? 1 : z;
}

// A payload with its weight (>= 0) in a table for `Rng::pick`.
template <class T>
struct Weighted {
    T value;
    float weight;
};

class Rng {
public:
    explicit Rng(std::uint64_t state) : x_(state) { KELVO_CHECK(state != 0, "generator state must not be 0"); }

    std::uint64_t state() const noexcept { return x_; }

    // One step; every draw below consumes exactly one.
    std::uint64_t next() noexcept {
        x_ = xorshift_step(x_);
        return x_ * RNG_MULTIPLIER;
    }
    // U: [0, 1) with 24-bit resolution.
    float uniform() noexcept { return static_cast<float>(next() >> 40) * 0x1p-24f; }
    // Integer draw modulo n (n > 0).
    int below(int n) noexcept { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(float p) noexcept { return uniform() < p; }
    // J(v): v moved by up to +-0.1 and kept in 0..1.
    float jitter(float v) noexcept;

    // Index of the chosen weight; one draw even for an empty table, which gives weights.size().
    std::size_t pick_index(std::span<const float> weights) noexcept;

    template <class T, std::size_t N>
    const T& pick(const Weighted<T> (&items)[N]) noexcept {
        static_assert(N > 0, "a weighted table needs an entry");
        float weights[N];
        for (std::size_t i = 0; i < N; ++i) weights[i] = items[i].weight;
        return items[pick_index(weights)].value;
    }

private:
    std::uint64_t x_;
};

// A 25-bit seed, shown as five characters so a user can note and reproduce a patch.
struct Seed {
    static constexpr std::uint32_t LIMIT = 1u << 25;

    std::uint32_t value = 0;  // 0 .. LIMIT - 1

    Rng rng() const noexcept { return Rng(seed_state(value)); }
    std::string display() const;
};

}  // namespace kelvo
