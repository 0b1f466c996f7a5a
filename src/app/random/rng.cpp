// Weighted picks, jitter and the seed display.
#include "app/random/rng.h"

#include <algorithm>

namespace kelvo {

float Rng::jitter(float v) noexcept { return std::clamp(v + 0.2f * uniform() - 0.1f, 0.0f, 1.0f); }

std::size_t Rng::pick_index(std::span<const float> weights) noexcept {
    float total = 0.0f;
    for (const float w : weights) total += w;
    float c = uniform() * total;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (c < weights[i]) return i;
        c -= weights[i];
    }
    // Rounding can walk past the end; fall back to the last entry that could have been chosen.
    for (std::size_t i = weights.size(); i > 0; --i) {
        if (weights[i - 1] > 0.0f) return i - 1;
    }
    return weights.empty() ? 0 : weights.size() - 1;
}

std::string Seed::display() const {
    // Crockford's base-32 alphabet leaves out I, L, O and U so a written seed is hard to misread.
    static constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string out(5, '0');
    for (int g = 0; g < 5; ++g) out[static_cast<std::size_t>(g)] = ALPHABET[(value >> (5 * (4 - g))) & 31u];
    return out;
}

}  // namespace kelvo
