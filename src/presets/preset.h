// Preset: the text form of a sound (key = value lines) and the product/version gate. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patch/param_spec.h"
#include "presets/result.h"

namespace kelvo {

inline constexpr std::string_view PRESET_HEADER = "# weftline preset";
inline constexpr int PRESET_FORMAT = 1;

struct PresetValue {
    std::uint32_t id = 0;  // parameter CLAP id; may match no parameter
    float value = 0.0f;
};

struct Preset {
    std::string name;
    std::vector<PresetValue> values;  // file order; repeated ids are kept
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> category;
    std::optional<std::string> author;
    std::optional<std::string> comment;

    std::string to_text(std::span<const ParamSpec> specs) const;
    // Stops at the first bad line; out-of-range values and unknown ids are accepted.
    static Result<Preset> parse(std::string_view text);
    // One value per parameter, in table order: the first pair with its id, clamped and rounded, else its default.
    std::vector<float> values_for(std::span<const ParamSpec> specs) const;
    static Preset capture(std::string name, std::span<const ParamSpec> specs, std::span<const float> values);
};

struct AppVersion {
    std::string product;
    std::string version;

    // Whether a preset stamped with `product` and `version` (either may be absent) may be loaded.
    Status accepts(const std::optional<std::string>& preset_product,
                   const std::optional<std::string>& preset_version) const;
};

AppVersion this_build();

// Joins the non-empty trimmed lines of `text` with single spaces.
std::string one_line(std::string_view text);

}  // namespace kelvo
