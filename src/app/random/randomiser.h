// The synthesizer half of the patch randomiser: a playable random sound of one kind for one layer. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/random/loudness.h"
#include "app/random/rng.h"
#include "app/random/sound.h"

namespace kelvo {

struct RandomPatch {
    std::vector<float> values;  // one per parameter, in table order
    std::string name;
    std::optional<std::string> category;
    std::optional<std::string> description;
};

// What the editor asks for a random patch. Installed once per editor; shared.
class Randomiser {
public:
    virtual ~Randomiser() = default;
    // A patch from a generator started from a seed, given the current and default values of every parameter.
    virtual RandomPatch randomise(Rng& rng, std::span<const float> current, std::span<const float> defaults) const = 0;
    // The kind `randomise` would choose for a generator started from `seed`.
    virtual int kind_of(Seed seed) const = 0;
};

// Every parameter's default value, in table order. Allocates.
std::vector<float> default_values();

// Values clamped into the zone where every patch stays audible and tame, on the target layer (0/1) only.
void safe(int layer, std::span<float> values, bool keep_arpeggiator) noexcept;

// The current values with the target layer reset to its defaults and rebuilt by the kind's recipe, then made
// safe. Allocates.
std::vector<float> build(SoundKind kind, int layer, Rng& rng, std::span<const float> current,
                         std::span<const float> defaults);

// A random kind (the first draw), its sound, a name and the kind as category. With a meter, the new layer's
// level is then held under the loudness ceiling (no draws are taken for it). Allocates.
RandomPatch random_sound(int layer, Rng& rng, std::span<const float> current, std::span<const float> defaults,
                         const PatchMeter* meter = nullptr);

// The synthesizer's randomiser: regenerates the layer the user last worked on.
class SoundRandomiser final : public Randomiser {
public:
    // `edit_layer` reads the shared edit-layer cell (0 or 1) at each press. Without a meter no loudness
    // guard is applied.
    explicit SoundRandomiser(std::function<int()> edit_layer, std::shared_ptr<const PatchMeter> meter = nullptr);

    RandomPatch randomise(Rng& rng, std::span<const float> current, std::span<const float> defaults) const override;
    int kind_of(Seed seed) const override;

private:
    std::function<int()> edit_layer_;
    std::shared_ptr<const PatchMeter> meter_;
};

}  // namespace kelvo
