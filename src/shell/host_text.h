// What generic host views show of a parameter: value texts with enough digits for the range, note
// divisions for tempo-synced rates, and the module path that groups the 395 parameters into a tree.
// Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "patch/param_spec.h"

namespace kelvo {

// `values` are the current plain values (they decide whether a rate is synced); may be empty.
std::string host_value_text(std::span<const ParamSpec> specs, std::span<const float> values, std::uint32_t index,
                            float value);
// Accepts whatever host_value_text prints, and a note division for a synced rate.
std::optional<float> host_text_value(std::span<const ParamSpec> specs, std::span<const float> values,
                                     std::uint32_t index, std::string_view text);

// "Layer 1/Osc 1", "FX/Delay", "Global/Master"; empty for tables other than the synth's.
std::string_view param_module(std::span<const ParamSpec> specs, std::uint32_t index);

}  // namespace kelvo
