// Per-block snapshot of the global effect settings. Built on the audio thread from the engine values.
#pragma once

#include <span>

namespace kelvo {

struct FxParams {
    float chorus_rate_hz = 0.6f;
    float chorus_depth = 0.5f;
    float chorus_mix = 0.4f;
    float phaser_rate_hz = 0.5f;
    float phaser_depth = 0.7f;
    float phaser_feedback = 0.0f;
    float phaser_mix = 0.5f;
    float phaser_stereo = 1.0f;  // 0–1 of 180°
    float delay_time_s = 0.35f;  // synced time already resolved
    float delay_feedback = 0.4f;
    float delay_mix = 0.25f;
    float reverb_size = 0.5f;
    float reverb_decay_s = 2.5f;
    float reverb_damp = 0.4f;
    float reverb_mix = 0.3f;
    float dyn_threshold_db = -12.0f;
    float dyn_ratio = 4.0f;
    float dyn_attack_ms = 10.0f;
    float dyn_release_ms = 100.0f;
    float dyn_makeup_db = 0.0f;
    float dyn_drive_db = 0.0f;
    float dyn_mix = 1.0f;
    bool high_quality = false;
    bool chorus_on = false;
    bool phaser_on = false;
    bool delay_on = false;
    bool ping_pong = false;
    bool reverb_on = false;
    bool dynamics_on = false;

    // `values` are a layer's engine values indexed by ParamId (the globals are stored in both layers);
    // tempo in beats per minute, used when "Delay Sync" is on.
    static FxParams from_params(std::span<const float> values, float tempo_bpm) noexcept;

    friend bool operator==(const FxParams&, const FxParams&) = default;
};

// Delay time in seconds for a "Delay Time" value (0.01–2 s) read as a tempo subdivision: the bottom of
// the range is the longest ("1/1"), the top the shortest ("1/32T"); capped at 4 s.
float synced_delay_time_s(float delay_time_value, float tempo_bpm) noexcept;

}  // namespace kelvo
