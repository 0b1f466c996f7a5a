// The 395-entry parameter table, the engine's own identifiers and the maps between them. Read-only, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "patch/param_spec.h"

namespace kelvo {

inline constexpr int PARAM_COUNT = 395;
inline constexpr int LAYER_BLOCK = 75;        // parameters per layer block (0-74, 75-149)
inline constexpr int LAYER_SOUND_PARAMS = 59; // table rows before the 16 slot depths
inline constexpr int GLOBAL_FIRST = 150;
inline constexpr int GLOBAL_COUNT = 35;
inline constexpr int ROUTING_FIRST = 185;
inline constexpr int ROUTING_PER_LAYER = 96;
inline constexpr int ROUTING_FIELDS = 6;
inline constexpr int MATRIX_SLOTS = 16;
inline constexpr int LAYER2_ON = 377;
inline constexpr int SPLIT_ON = 378;
inline constexpr int SPLIT_POINT = 379;
inline constexpr int LFO2_LINK = 380;
inline constexpr int ARP_FIRST = 381;  // Layer 1; Layer 2 at ARP_FIRST + ARP_FIELDS
inline constexpr int ARP_FIELDS = 7;

extern const std::array<ParamSpec, PARAM_COUNT> PARAMS;

// Index of the routing parameter for layer 0/1, slot 0-15 and field 0-5 (On, Source, Dest, Curve, Scale By, Scale Curve).
constexpr int routing_index(int layer, int slot, int field) noexcept {
    return ROUTING_FIRST + layer * ROUTING_PER_LAYER + slot * ROUTING_FIELDS + field;
}

// The engine's numbering of its 110 per-layer and global settings.
enum class ParamId : std::uint8_t {
    osc1_wave, osc1_coarse, osc1_fine, osc1_octave, osc1_level, osc1_pw, osc1_free_run,
    osc2_wave, osc2_coarse, osc2_fine, osc2_octave, osc2_level, osc2_pw, osc2_free_run,
    sub_level, cross_mod_type, cross_mod_amount, noise_level, noise_color,
    cutoff, resonance, drive, filter_mode, filter_slope, hpf_cutoff, filter_key_track, cutoff_tuned,
    env1_attack, env1_decay, env1_sustain, env1_release, env1_shape,
    env2_attack, env2_decay, env2_sustain, env2_release, env2_shape,
    amp_env_bypass, layer_level, layer_mute, layer_pan, layer_detune,
    lfo1_shape, lfo1_rate, lfo1_sync, lfo1_delay_time, lfo1_fade, lfo1_free_run,
    lfo2_shape, lfo2_rate, lfo2_sync,
    pitch_bend_range,
    stack_width, voice_mode, legato, unison_detune, portamento_time, spread, stack_phase, stack_distrib,
    master_tune, master_volume, master_drift, limiter_on, quality,
    chorus_on, chorus_rate, chorus_depth, chorus_mix,
    phaser_on, phaser_rate, phaser_depth, phaser_fb, phaser_mix, phaser_stereo,
    delay_on, delay_time, delay_feedback, delay_mix, delay_sync, delay_pingpong,
    reverb_on, reverb_size, reverb_decay, reverb_damp, reverb_mix,
    dynamics_on, dynamics_threshold, dynamics_ratio, dynamics_attack, dynamics_release, dynamics_makeup,
    dynamics_drive, dynamics_mix,
    matrix_slot0_depth,
    matrix_slot15_depth = matrix_slot0_depth + 15,
};
inline constexpr int PARAM_ID_COUNT = 110;
static_assert(static_cast<int>(ParamId::master_drift) == 62);
static_assert(static_cast<int>(ParamId::matrix_slot15_depth) + 1 == PARAM_ID_COUNT);

constexpr int to_int(ParamId id) noexcept { return static_cast<int>(id); }

enum class EngineKind : std::uint8_t { Linear, Skewed, SymmetricSkewed, Stepped, Toggle, Choice };

// The engine's descriptor of one ParamId.
struct ParamDesc {
    EngineKind kind = EngineKind::Linear;
    std::string_view unit;
    std::string_view key;
    std::string_view name;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    std::span<const std::string_view> labels;  // Choice only

    std::string display(float value) const;
};

extern const std::array<ParamDesc, PARAM_ID_COUNT> PARAM_DESCS;

inline const ParamDesc& param_desc(ParamId id) noexcept { return PARAM_DESCS[static_cast<std::size_t>(id)]; }

// Plug-in layer-block position (0-74) -> ParamId, and global index 150-184 -> ParamId.
extern const std::array<ParamId, LAYER_BLOCK> LAYER_MAP;
extern const std::array<ParamId, GLOBAL_COUNT> GLOBAL_MAP;

// Plug-in index of a ParamId for layer 0 or 1; global ids ignore the layer.
int clap_id_of(int layer, ParamId id) noexcept;
// The ParamId of slot k's depth, k 0-15.
std::optional<ParamId> slot_depth(int k) noexcept;
// ParamId of a plug-in index, when it has one (0-184).
std::optional<ParamId> param_id_of(int index) noexcept;
// The engine's natural value of a plug-in value (Stepped engine kinds are offset by their minimum).
float kelvo_value(int index, float value) noexcept;

// Label lists shared by the table, the engine and the editor.
extern const std::array<std::string_view, 13> SOURCE_LABELS;
extern const std::array<std::string_view, 16> DEST_LABELS;
extern const std::array<std::string_view, 12> CURVE_LABELS;
extern const std::array<std::string_view, 128> NOTE_NAMES;

}  // namespace kelvo
