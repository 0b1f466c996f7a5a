// The editor half: seed choice, preset text fields and the fallback without a randomiser.
#include "app/random/random_presets.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "patch/params.h"

namespace kelvo {
namespace {

std::vector<float> defaults() { return default_values(); }

std::shared_ptr<const Randomiser> layer_one_randomiser() {
    return std::make_shared<SoundRandomiser>([] { return 0; });
}

// Each seed is made into a preset twice from the same current values, and the two results must
// match in values, name and comment; 33554431 is the top of the 25-bit seed range.
TEST(RandomPresets, SameSeedAndValuesGiveTheSamePreset) {
    RandomPresets presets(1);
    presets.set_randomiser(layer_one_randomiser());
    const std::vector<float> current = defaults();
    for (const std::uint32_t s : {0u, 77u, 123456u, 33554431u}) {
        const Seed seed{s};
        SCOPED_TRACE(seed.display());
        const RandomPreset a = presets.make(seed, current, PARAMS);
        const RandomPreset b = presets.make(seed, current, PARAMS);
        EXPECT_EQ(a.values, b.values);
        EXPECT_EQ(a.name, b.name);
        ASSERT_TRUE(a.category.has_value());
        // With a randomiser installed, the comment joins the drawn category and the seed's display
        // form as "Random <category>, seed <display>".
        EXPECT_EQ(a.comment, "Random " + *a.category + ", seed " + seed.display());
        EXPECT_EQ(a.comment, b.comment);
    }
}

// No randomiser is set, so make() takes the fallback path: the name is "Random", there is no
// category, and every parameter is drawn inside its own range.
TEST(RandomPresets, FallbackDrawsEveryParameterInRange) {
    const RandomPresets presets(1);
    std::set<float> waves;
    for (std::uint32_t s = 0; s < 200; ++s) {
        // The loop index is scaled so that the 200 seeds are spread out instead of running 0 to
        // 199.
        const Seed seed{s * 40503u};
        const RandomPreset p = presets.make(seed, defaults(), PARAMS);
        EXPECT_EQ(p.name, "Random");
        EXPECT_FALSE(p.category.has_value());
        EXPECT_EQ(p.comment, "Random, seed " + seed.display());
        ASSERT_EQ(p.values.size(), PARAMS.size());
        // clamp(x) == x only when x already lies in range, so any out-of-range draw fails here and
        // reports its index.
        for (std::size_t i = 0; i < PARAMS.size(); ++i) ASSERT_EQ(PARAMS[i].clamp(p.values[i]), p.values[i]) << i;
        EXPECT_EQ(presets.make(seed, defaults(), PARAMS).values, p.values);
        waves.insert(p.values[0]);
    }
    // Parameter 0 has four positions, so the 200 fallback draws must have landed on each of them.
    EXPECT_EQ(waves.size(), 4u) << "every Osc 1 Wave position is reachable";
}

// Counts how often next_seed gives the same kind twice in a row, once with no randomiser and once
// with one.
TEST(RandomPresets, SeedsAvoidRepeatingTheLastKind) {
    // Without the redraw a kind repeats with probability 1/11 (about 364 of 4000 presses); with it
    // 1/11 * (1/2 + 1/22), about 198 (standard deviation about 14).
    const SoundRandomiser judge([] { return 0; });
    const auto repeats = [&](RandomPresets& presets) {
        int n = 0;
        int last = -1;
        for (int i = 0; i < 4000; ++i) {
            const Seed seed = presets.next_seed();
            EXPECT_LT(seed.value, Seed::LIMIT);
            const int kind = judge.kind_of(seed);
            // A repeat adds 1. last starts at -1, so the first seed never counts as a repeat.
            n += kind == last;
            last = kind;
        }
        return n;
    };
    RandomPresets plain(0x1234);
    RandomPresets steered(0x1234);
    steered.set_randomiser(layer_one_randomiser());
    // With standard deviations of about 18 and 14, both bounds sit more than three deviations from
    // the expected counts of 364 and 198.
    EXPECT_GT(repeats(plain), 300);
    EXPECT_LT(repeats(steered), 260);

    // Two sources built from the same start value must give the same seed sequence.
    RandomPresets again(0x1234);
    RandomPresets twin(0x1234);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(again.next_seed().value, twin.next_seed().value);
}

}  // namespace
}  // namespace kelvo
