// Tail length and voice numbers.
#include "shell/sound_info.h"

#include <algorithm>
#include <cmath>

#include "engine/voices.h"
#include "patch/params.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

// Only the synth's own table is understood, recognised by the identity of its data pointer. The
// values must cover every entry so that indexing by parameter id stays in range.
bool is_synth_table(std::span<const ParamSpec> specs, std::span<const float> values) noexcept {
    return specs.data() == PARAMS.data() && values.size() >= PARAMS.size();
}

float at(std::span<const float> values, int index) noexcept {
    const float v = values[static_cast<std::size_t>(index)];
    // A NaN or infinite value falls back to the parameter's default, so the estimates stay finite.
    return std::isfinite(v) ? v : PARAMS[static_cast<std::size_t>(index)].default_value;
}

bool on(std::span<const float> values, int index) noexcept { return at(values, index) >= 0.5f; }

// The exponential release falls by e^-5 over its time, so -60 dB takes about 1.4 times as long.
constexpr double RELEASE_TO_SILENCE = 1.4;
constexpr double SILENCE = 0.001;  // -60 dB
constexpr double EFFECTS_MARGIN = 0.05;  // chorus and phaser delay lines
constexpr double MAX_TAIL_S = 600.0;

}  // namespace

double tail_seconds(std::span<const ParamSpec> specs, std::span<const float> values, double tempo_bpm) noexcept {
    if (!is_synth_table(specs, values)) return 0.0;
    double release = 0.0;
    for (int layer = 0; layer < 2; ++layer) {
        // Layer 2's releases count only when Layer 2 is on.
        if (layer == 1 && !on(values, LAYER2_ON)) break;
        for (ParamId id : {ParamId::env1_release, ParamId::env2_release}) {
            release = std::max(release, static_cast<double>(at(values, clap_id_of(layer, id))));
        }
    }
    double tail = release * RELEASE_TO_SILENCE + EFFECTS_MARGIN;

    const int delay_on = clap_id_of(0, ParamId::delay_on);
    if (on(values, delay_on)) {
        const int time_index = clap_id_of(0, ParamId::delay_time);
        double time = at(values, time_index);
        if (on(values, clap_id_of(0, ParamId::delay_sync))) {
            // In sync mode, the time knob picks a subdivision whose beat count becomes seconds at
            // the host tempo; for example, one beat at 120 BPM is 0.5 s. A missing or invalid
            // tempo uses 120.
            const double bpm = std::isfinite(tempo_bpm) && tempo_bpm > 0.0 ? tempo_bpm : 120.0;
            const int i = subdivision_index(PARAMS[static_cast<std::size_t>(time_index)], static_cast<float>(time));
            time = static_cast<double>(SUBDIVISIONS[static_cast<std::size_t>(i)].beats) * 60.0 / bpm;
        }
        // Clamping to 0.99 keeps the logarithm below negative and finite. At feedback 0.5, ln
        // 0.001 / ln 0.5 ≈ 10 repeats, so a 0.5 s delay adds 0.5 × 11 ≈ 5.5 s. Zero feedback adds
        // just the first echo.
        const double feedback = std::clamp(static_cast<double>(at(values, clap_id_of(0, ParamId::delay_feedback))), 0.0, 0.99);
        const double repeats = feedback > 0.0 ? std::log(SILENCE) / std::log(feedback) : 0.0;
        tail += time * (1.0 + repeats);
    }
    if (on(values, clap_id_of(0, ParamId::reverb_on))) {
        tail += static_cast<double>(at(values, clap_id_of(0, ParamId::reverb_decay)));
    }
    return std::min(tail, MAX_TAIL_S);
}

// Capacity counts both layers' voices even when Layer 2 is off. For each active layer, count adds
// one when voice_mode is on; otherwise it adds VOICE_COUNT halved once per stack_width step,
// clamped to 0..5, so step 2 leaves a quarter.
VoiceNumbers voice_numbers(std::span<const ParamSpec> specs, std::span<const float> values) noexcept {
    if (!is_synth_table(specs, values)) return {};
    VoiceNumbers out;
    for (int layer = 0; layer < 2; ++layer) {
        out.capacity += VOICE_COUNT;
        if (layer == 1 && !on(values, LAYER2_ON)) continue;
        if (on(values, clap_id_of(layer, ParamId::voice_mode))) {
            out.count += 1;
            continue;
        }
        const int width_step = std::clamp(static_cast<int>(at(values, clap_id_of(layer, ParamId::stack_width))), 0, 5);
        out.count += static_cast<std::uint32_t>(VOICE_COUNT >> width_step);
    }
    return out;
}

}  // namespace kelvo
