// Seeded random numbers for the test host's generators; one instance per test or fuzz chunk, any thread.
#pragma once

#include <cstdint>

namespace kelvo::validate {

// xoshiro128++ with its four state words filled from the 64-bit seed by SplitMix64, so nearby seeds
// give unrelated streams. Integers are drawn by rejection (unbiased); reals use the top 24 (float) or
// 53 (double) bits. The validator's own streams are not reproduced: a seed replays only this host.
class Rng {
public:
    explicit Rng(std::uint64_t seed) noexcept {
        std::uint64_t x = seed;
        for (auto& w : s_) {
            x += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            w = static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
        }
        if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 1;
    }

    std::uint32_t next_u32() noexcept {
        const std::uint32_t result = rotl(s_[0] + s_[3], 7) + s_[0];
        const std::uint32_t t = s_[1] << 9;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 11);
        return result;
    }
    std::uint64_t next_u64() noexcept {
        const std::uint64_t hi = next_u32();
        return (hi << 32) | next_u32();
    }

    // Inclusive range [lo, hi].
    std::int64_t uniform_int(std::int64_t lo, std::int64_t hi) noexcept {
        if (hi <= lo) return lo;
        const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
        if (span == 0) return static_cast<std::int64_t>(next_u64());
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
        std::uint64_t r;
        do r = next_u64();
        while (r >= limit);
        return lo + static_cast<std::int64_t>(r % span);
    }
    // [0, 1) from 53 bits.
    double unit() noexcept { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
    // [0, 1] from 53 bits.
    double unit_closed() noexcept { return static_cast<double>(next_u64() >> 11) / 9007199254740991.0; }
    double uniform(double lo, double hi) noexcept { return lo + (hi - lo) * unit(); }
    double uniform_closed(double lo, double hi) noexcept { return lo + (hi - lo) * unit_closed(); }
    // [0, 1) from 24 bits.
    float unit_f32() noexcept { return static_cast<float>(next_u32() >> 8) * 0x1.0p-24f; }
    bool chance(double p) noexcept { return unit() < p; }

private:
    static std::uint32_t rotl(std::uint32_t x, int k) noexcept { return (x << k) | (x >> (32 - k)); }
    std::uint32_t s_[4];
};

}  // namespace kelvo::validate
