// Generator, seeds and weighted picks.
#include "app/random/rng.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "rng_fixture.h"

namespace kelvo {
namespace {

TEST(Seed, DisplayUsesFiveBitGroupsMostSignificantFirst) {
    struct Case {
        std::uint32_t seed;
        const char* text;
    };
    const Case cases[] = {
        {0, "00000"},
        {33554431, "ZZZZZ"},
        {1, "00001"},
        {32, "00010"},
        {1u << 20, "10000"},
        // 18..21 skip I and L; 27..31 skip O and U.
        {(18u << 20) | (19u << 15) | (20u << 10) | (21u << 5) | 27u, "JKMNV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        EXPECT_EQ(Seed{c.seed}.display(), c.text);
    }
}

TEST(Seed, StateIsTheSplitmixFinaliserAndNeverZero) {
    // splitmix64 started at 0 gives 0xE220A8397B1DCDAF first (its published reference output).
    EXPECT_EQ(Seed{0}.rng().state(), 0xE220A8397B1DCDAFull);
    // The one input that the finaliser maps to 0 becomes state 1, and it is not a 25-bit seed.
    const std::uint64_t zero_input = unmix(0) - 0x9E3779B97F4A7C15ull;
    EXPECT_EQ(seed_state(zero_input), 1u);
    EXPECT_GE(zero_input, Seed::LIMIT);
    EXPECT_NE(seed_state(zero_input + 1), 1u);
}

TEST(Rng, DrawsFollowTheXorshiftStarOutput) {
    Rng rng(0x0123456789ABCDEFull);
    std::uint64_t x = 0x0123456789ABCDEFull;
    for (int i = 0; i < 100; ++i) {
        x = xorshift_step(x);
        const std::uint64_t out = x * RNG_MULTIPLIER;
        Rng copy = rng;
        EXPECT_EQ(copy.below(193), static_cast<int>(out % 193));
        const float u = rng.uniform();
        EXPECT_EQ(u, static_cast<float>(out >> 40) / 16777216.0f);
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
    }
}

TEST(Rng, PickWalksTheWeightsInOrder) {
    // Weights {3, 3, 1}: first for U*7 < 3, second for 3 <= U*7 < 6, third above. The k are U * 2^24 just
    // below and at each boundary (floor(3/7 * 2^24) and floor(6/7 * 2^24)).
    struct Case {
        std::uint32_t k;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, 0}, {7190235, 0}, {7190236, 1}, {14380470, 1}, {14380471, 2}, {16777215, 2},
    };
    const float weights[] = {3.0f, 3.0f, 1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        Rng rng = rng_drawing(c.k);
        EXPECT_EQ(rng.pick_index(weights), c.expected);
    }
}

TEST(Rng, PickSkipsZeroWeightsAndConsumesOneDrawEvenWhenEmpty) {
    const float weights[] = {0.0f, 2.0f, 0.0f};
    Rng rng(99);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rng.pick_index(weights), 1u);

    Rng a(12345);
    Rng b(12345);
    EXPECT_EQ(a.pick_index({}), 0u);
    b.next();
    EXPECT_EQ(a.state(), b.state());
}

}  // namespace
}  // namespace kelvo
