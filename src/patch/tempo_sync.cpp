// Tempo-synced rates and their display.
#include "patch/tempo_sync.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

int subdivision_index(const ParamSpec& spec, float value) noexcept {
    // Normalises the value, clamps it to 0..1 and rounds it onto 18 evenly spaced steps, one per
    // SUBDIVISIONS entry; for example n = 0.5 gives 8.5, which rounds to 9, "1/8".
    const float n = std::clamp(spec.normalize(value), 0.0f, 1.0f);
    return std::min(static_cast<int>(std::round(n * 17.0f)), 17);
}

float lfo_rate_hz(std::span<const float> values, ParamId rate, ParamId sync, float tempo_bpm) noexcept {
    const float r = values[static_cast<std::size_t>(rate)];
    // The negated >= makes a NaN sync value count as off; with sync off, the rate value is already
    // in Hz.
    if (!(values[static_cast<std::size_t>(sync)] >= 0.5f)) return r;
    const ParamSpec& spec = PARAMS[static_cast<std::size_t>(clap_id_of(0, rate))];
    const int i = subdivision_index(spec, r);
    // tempo / 60 is beats per second, divided by the quarter notes in one cycle: at 120 BPM,
    // "1/4." (1.5 beats) gives 2 / 1.5 ≈ 1.33 Hz.
    return tempo_bpm / 60.0f / SUBDIVISIONS[static_cast<std::size_t>(i)].beats;
}

std::optional<int> sync_partner_clap_id(int index) noexcept {
    const auto id = param_id_of(index);
    if (!id) return std::nullopt;
    // Plug-in indices from LAYER_BLOCK up to GLOBAL_FIRST pair with layer 1's switch; all others
    // pair within layer 0.
    const int layer = index >= LAYER_BLOCK && index < GLOBAL_FIRST ? 1 : 0;
    switch (*id) {
        case ParamId::lfo1_rate: return clap_id_of(layer, ParamId::lfo1_sync);
        case ParamId::lfo2_rate: return clap_id_of(layer, ParamId::lfo2_sync);
        case ParamId::delay_time: return clap_id_of(layer, ParamId::delay_sync);
        default: return std::nullopt;
    }
}

std::string sync_aware_display(std::span<const float> values, int index, float value) {
    const auto partner = sync_partner_clap_id(index);
    // The partner index is bounds-checked before it is read, and its value is converted to an
    // engine value before the 0.5 test.
    if (partner && static_cast<std::size_t>(*partner) < values.size() &&
        kelvo_value(*partner, values[static_cast<std::size_t>(*partner)]) >= 0.5f) {
        const int i = subdivision_index(PARAMS[static_cast<std::size_t>(index)], value);
        return std::string(SUBDIVISIONS[static_cast<std::size_t>(i)].label);
    }
    const auto id = param_id_of(index);
    if (!id) return PARAMS[static_cast<std::size_t>(index)].format(value);
    // The engine descriptor speaks engine values: Coarse and Octave steps are offset from the plug-in's.
    return param_desc(*id).display(kelvo_value(index, value));
}

}  // namespace kelvo
