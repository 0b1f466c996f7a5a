// Seed choice and random presets, with the framework's fallback when no randomiser is installed.
#include "app/random/random_presets.h"

#include <utility>

namespace kelvo {

namespace {

// The raw state's low 25 bits, scrambled by an odd multiplier (a bijection on 25 bits).
Seed seed_from(std::uint64_t raw) noexcept {
    return Seed{static_cast<std::uint32_t>((raw * 23911709ull) % Seed::LIMIT)};
}

// Exactly one draw per parameter, in table order, so the same seed and specs always give the same
// values. A discrete range of 0 to 3 has 4 positions and draws below(4). A continuous parameter
// maps a uniform draw through denormalize.
std::vector<float> independent_values(Rng& rng, std::span<const ParamSpec> specs) {
    std::vector<float> values;
    values.reserve(specs.size());
    for (const ParamSpec& p : specs) {
        if (p.discrete()) {
            const int positions = static_cast<int>(p.max - p.min) + 1;
            values.push_back(p.clamp(p.min + static_cast<float>(rng.below(positions))));
        } else {
            values.push_back(p.denormalize(rng.uniform()));
        }
    }
    return values;
}

}  // namespace

void RandomPresets::set_randomiser(std::shared_ptr<const Randomiser> randomiser) noexcept {
    randomiser_ = std::move(randomiser);
}

Seed RandomPresets::next_seed() {
    // The stored state steps on to x times RNG_MULTIPLIER, and the seed comes from a further
    // xorshift step of x, so the seed is never the stored state itself.
    const std::uint64_t x = xorshift_step(seed_state(state_));
    state_ = x * RNG_MULTIPLIER;
    const std::uint64_t h = xorshift_step(x);
    Seed seed = seed_from(h);
    if (!randomiser_) return seed;
    if (last_kind_ && randomiser_->kind_of(seed) == *last_kind_) {
        const std::uint64_t h1 = xorshift_step(h);
        // The top 24 bits of the product, times 2^-24, give a number in [0, 1); below 0.5 the seed
        // is drawn once more. The redrawn seed may still repeat the kind.
        if (static_cast<float>((h1 * RNG_MULTIPLIER) >> 40) * 0x1p-24f < 0.5f) seed = seed_from(xorshift_step(h1));
    }
    // Recorded after any redraw, so the next press compares against the kind actually handed out.
    last_kind_ = randomiser_->kind_of(seed);
    return seed;
}

RandomPreset RandomPresets::make(Seed seed, std::span<const float> current, std::span<const ParamSpec> specs) const {
    Rng rng = seed.rng();
    RandomPreset out;
    // Without a randomiser the current values are ignored, and the name and comment are fixed
    // apart from the seed.
    if (!randomiser_) {
        out.name = "Random";
        out.comment = "Random, seed " + seed.display();
        out.values = independent_values(rng, specs);
        return out;
    }
    // The defaults follow the specs in order, so defaults[i] belongs to specs[i].
    std::vector<float> defaults;
    defaults.reserve(specs.size());
    for (const ParamSpec& p : specs) defaults.push_back(p.default_value);
    RandomPatch patch = randomiser_->randomise(rng, current, defaults);
    out.name = std::move(patch.name);
    out.category = std::move(patch.category);
    // A patch without a description reads as "Random, seed …".
    out.comment = patch.description.value_or("Random") + ", seed " + seed.display();
    out.values = std::move(patch.values);
    return out;
}

}  // namespace kelvo
