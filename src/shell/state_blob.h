// The "WFTL" state blob: parameter values, editor zoom and interface-state entries. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "patch/param_spec.h"
#include "shell/param_ids.h"

namespace kelvo {

inline constexpr std::uint32_t STATE_VERSION = 3;

using UiPairs = std::vector<std::pair<std::string, std::string>>;

struct DecodedState {
    std::vector<std::pair<std::uint32_t, float>> values;  // (parameter index, value) in blob order, unclamped
    std::optional<float> zoom;                             // snapped to a supported level
    std::optional<UiPairs> ui;
};

struct DecodeError {
    enum class Kind : std::uint8_t { BadMagic, UnsupportedVersion, Truncated };
    Kind kind;
    std::uint32_t version = 0;
    std::string text() const;
};

std::vector<std::uint8_t> encode_state(std::span<const ParamSpec> specs, std::span<const float> values,
                                       const UiPairs& ui, float zoom);
std::variant<DecodedState, DecodeError> decode_state(std::span<const std::uint8_t> bytes, const ParamIds& ids);
// The interface-state section starting at `offset` (the count word).
std::variant<UiPairs, DecodeError> decode_ui(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace kelvo
