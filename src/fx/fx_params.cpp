// Effect settings snapshot from the engine values.
#include "fx/fx_params.h"

#include <algorithm>
#include <cmath>

#include "base/check.h"
#include "patch/params.h"
#include "patch/tempo_sync.h"

namespace kelvo {

float synced_delay_time_s(float delay_time_value, float tempo_bpm) noexcept {
    // The same mapping as the displayed division, so what plays is what the knob shows.
    const ParamSpec& spec = PARAMS[static_cast<std::size_t>(clap_id_of(0, ParamId::delay_time))];
    const int index = subdivision_index(spec, delay_time_value);
    // The subdivision's length in beats is divided by beats per second; for example one beat at
    // 120 bpm gives 1 / (120 / 60) = 0.5 s, and one beat at 10 bpm gives 6 s, which the clamp
    // below brings down to 4 s.
    const float seconds = SUBDIVISIONS[static_cast<std::size_t>(index)].beats / (tempo_bpm / 60.0f);
    // A zero or missing tempo gives an infinite or undefined time; both take the cap.
    return std::isnan(seconds) ? 4.0f : std::clamp(seconds, 0.0f, 4.0f);
}

FxParams FxParams::from_params(std::span<const float> values, float tempo_bpm) noexcept {
    // Every read below indexes `values` by ParamId, so the span must hold at least PARAM_ID_COUNT
    // entries.
    KELVO_CHECK(values.size() >= static_cast<std::size_t>(PARAM_ID_COUNT), "effect settings need all engine values");
    auto v = [&](ParamId id) { return values[static_cast<std::size_t>(id)]; };
    // A switch counts as on from 0.5 upward, so 0.49 is off and 0.5 is on.
    auto on = [&](ParamId id) { return v(id) >= 0.5f; };
    FxParams p;
    p.chorus_rate_hz = v(ParamId::chorus_rate);
    p.chorus_depth = v(ParamId::chorus_depth);
    p.chorus_mix = v(ParamId::chorus_mix);
    p.phaser_rate_hz = v(ParamId::phaser_rate);
    p.phaser_depth = v(ParamId::phaser_depth);
    p.phaser_feedback = v(ParamId::phaser_fb);
    p.phaser_mix = v(ParamId::phaser_mix);
    // The offset arrives in degrees and leaves as a fraction of 180°: 90° becomes 0.5.
    p.phaser_stereo = v(ParamId::phaser_stereo) / 180.0f;
    // With sync on, the "Delay Time" value picks a tempo subdivision; otherwise it is already in
    // seconds and passes through unchanged.
    p.delay_time_s = on(ParamId::delay_sync) ? synced_delay_time_s(v(ParamId::delay_time), tempo_bpm)
                                             : v(ParamId::delay_time);
    p.delay_feedback = v(ParamId::delay_feedback);
    p.delay_mix = v(ParamId::delay_mix);
    p.reverb_size = v(ParamId::reverb_size);
    p.reverb_decay_s = v(ParamId::reverb_decay);
    p.reverb_damp = v(ParamId::reverb_damp);
    p.reverb_mix = v(ParamId::reverb_mix);
    p.dyn_threshold_db = v(ParamId::dynamics_threshold);
    p.dyn_ratio = v(ParamId::dynamics_ratio);
    p.dyn_attack_ms = v(ParamId::dynamics_attack);
    p.dyn_release_ms = v(ParamId::dynamics_release);
    p.dyn_makeup_db = v(ParamId::dynamics_makeup);
    p.dyn_drive_db = v(ParamId::dynamics_drive);
    p.dyn_mix = v(ParamId::dynamics_mix);
    // The quality value is rounded to a whole number first, so 0.4 rounds to 0 and stays at base
    // rate, while 0.6 rounds to 1 and asks for high quality.
    p.high_quality = std::nearbyint(v(ParamId::quality)) != 0.0f;
    p.chorus_on = on(ParamId::chorus_on);
    p.phaser_on = on(ParamId::phaser_on);
    p.delay_on = on(ParamId::delay_on);
    p.ping_pong = on(ParamId::delay_pingpong);
    p.reverb_on = on(ParamId::reverb_on);
    p.dynamics_on = on(ParamId::dynamics_on);
    return p;
}

}  // namespace kelvo
