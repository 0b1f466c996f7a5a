// The loudness guard: measure the new layer alone and scale its level down until it sits under the ceiling.
#include "app/random/loudness.h"

#include <cmath>
#include <vector>

#include "base/check.h"
#include "patch/params.h"

namespace kelvo {

void guard_loudness(int layer, std::span<float> values, const PatchMeter& meter) {
    KELVO_CHECK(layer == 0 || layer == 1, "layer must be 0 or 1");
    KELVO_CHECK(values.size() == static_cast<std::size_t>(PARAM_COUNT), "values must cover every parameter");
    const auto index = [](int l, ParamId id) { return static_cast<std::size_t>(clap_id_of(l, id)); };
    // The other layer belongs to the user and is not ours to judge: it is muted while measuring, and the
    // split is lifted so every chord note reaches the new layer.
    std::vector<float> solo(values.begin(), values.end());
    solo[index(1 - layer, ParamId::layer_mute)] = 1.0f;
    solo[static_cast<std::size_t>(SPLIT_ON)] = 0.0f;
    if (layer == 1) solo[static_cast<std::size_t>(LAYER2_ON)] = 1.0f;

    const float ceiling = std::pow(10.0f, RANDOM_PEAK_CEILING_DB / 20.0f);
    float& level = values[index(layer, ParamId::layer_level)];
    // Drive, dynamics and the limiter bend the level-to-peak line, so each step is measured again; a little
    // extra cut per step keeps the count of renders low.
    constexpr int MEASUREMENTS = 4;
    for (int round = 0; round < MEASUREMENTS; ++round) {
        solo[index(layer, ParamId::layer_level)] = level;
        const float peak = meter.chord_peak(solo);
        if (!(peak > ceiling)) return;
        level *= 0.97f * ceiling / peak;
    }
}

}  // namespace kelvo
