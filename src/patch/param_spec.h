// ParamSpec: one parameter's descriptor with its value mapping, display and parsing. Main thread and control rate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

enum class ParamKind : std::uint8_t { Continuous, Stepped, Toggle };
enum class ParamScale : std::uint8_t { Linear, Bipolar, Skewed, SymmetricSkew };

// A display transform and its inverse (value -> shown number -> value).
struct DisplayMap {
    float (*to_display)(float);
    float (*from_display)(float);
};

// Fixed-capacity name so the whole table can be built at compile time.
struct ParamName {
    char text[40] = {};
    std::uint8_t length = 0;
    constexpr std::string_view view() const noexcept { return {text, length}; }
};

inline constexpr std::uint32_t NO_CLAP_ID = 0xFFFFFFFFu;

struct ParamSpec {
    ParamKind kind = ParamKind::Continuous;
    std::span<const std::string_view> labels = {};  // Stepped: one per position; Toggle: {off, on}
    ParamScale scale = ParamScale::Linear;
    float mid = 0.0f;  // plain value at normalised 0.5 for the skewed scales
    ParamName name = {};
    std::string_view unit = {};
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    std::uint32_t clap_id = NO_CLAP_ID;
    bool automatable = true;
    const DisplayMap* display = nullptr;
    std::uint8_t precision = 2;  // digits after the point for Continuous values

    bool discrete() const noexcept { return kind != ParamKind::Continuous; }
    std::string_view name_text() const noexcept { return name.view(); }

    // Clamped to [min, max]; discrete kinds rounded half away from zero. NaN becomes the default.
    float clamp(float x) const noexcept;
    float normalize(float x) const noexcept;
    float denormalize(float n) const noexcept;
    std::string format(float x) const;
    std::optional<float> parse(std::string_view text) const;
};

// Shortest decimal text that reads back as the same float, never with an exponent.
std::string shortest_float_text(float x);

}  // namespace kelvo
