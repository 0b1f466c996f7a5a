// Tempo sync: note subdivisions, synced LFO rates and the sync-aware display. Control rate and main thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "patch/params.h"

namespace kelvo {

struct Subdivision {
    std::string_view label;
    float beats;  // quarter notes
};

inline constexpr std::array<Subdivision, 18> SUBDIVISIONS = {{
    {"1/1", 4.0f},      {"1/1.", 6.0f},       {"1/1T", 8.0f / 3.0f},  {"1/2", 2.0f},
    {"1/2.", 3.0f},     {"1/2T", 4.0f / 3.0f}, {"1/4", 1.0f},          {"1/4.", 1.5f},
    {"1/4T", 2.0f / 3.0f}, {"1/8", 0.5f},     {"1/8.", 0.75f},        {"1/8T", 1.0f / 3.0f},
    {"1/16", 0.25f},    {"1/16.", 0.375f},    {"1/16T", 1.0f / 6.0f}, {"1/32", 0.125f},
    {"1/32.", 0.1875f}, {"1/32T", 1.0f / 12.0f},
}};

// Subdivision selected by a rate value, from its normalised position in the parameter's range.
int subdivision_index(const ParamSpec& spec, float value) noexcept;

// Frequency of an LFO in Hz: the rate itself, or one cycle per subdivision when its sync is on.
// `values` are a layer's engine values; tempo in beats per minute.
float lfo_rate_hz(std::span<const float> values, ParamId rate, ParamId sync, float tempo_bpm) noexcept;

// Display text of plug-in parameter `index` at `value`, given the current plug-in values (395).
std::string sync_aware_display(std::span<const float> values, int index, float value);

// Plug-in index of the sync switch of a rate parameter, in the same layer.
std::optional<int> sync_partner_clap_id(int index) noexcept;

}  // namespace kelvo
