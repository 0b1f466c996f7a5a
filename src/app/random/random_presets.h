// The editor half of the Random buttons: seed choice, and the random preset a seed stands for. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/random/randomiser.h"
#include "app/random/rng.h"
#include "patch/param_spec.h"

namespace kelvo {

// What a Random press loads: a preset without product, version or author.
struct RandomPreset {
    std::string name;
    std::optional<std::string> category;  // becomes the session's category, to propose a folder on "Save As…"
    std::string comment;                  // ends in ", seed " and the seed's display
    std::vector<float> values;            // one per parameter, in table order
};

class RandomPresets {
public:
    // Any start state; instances may start differently.
    explicit RandomPresets(std::uint64_t start_state) noexcept : state_(start_state) {}

    // Installs the synthesizer's randomiser; without one every parameter is drawn independently.
    void set_randomiser(std::shared_ptr<const Randomiser> randomiser) noexcept;
    const Randomiser* randomiser() const noexcept { return randomiser_.get(); }

    // The seed for the next press. Redraws once, half of the time, when it would repeat the last kind.
    Seed next_seed();

    // The preset for `seed`, built from the current values. Same seed and values, same preset. Allocates.
    RandomPreset make(Seed seed, std::span<const float> current, std::span<const ParamSpec> specs) const;

private:
    std::uint64_t state_;
    std::optional<int> last_kind_;
    std::shared_ptr<const Randomiser> randomiser_;
};

}  // namespace kelvo
