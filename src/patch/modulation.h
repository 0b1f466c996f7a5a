// Modulation matrix: sources, destinations, curves, routing slots and their compilation into routes.
// Compilation and evaluation run at control rate on the audio thread; glyphs are for the editor.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelvo {

enum class ModSource : std::uint8_t {
    none, env1, env2, lfo1, lfo2, velocity, key, mod_wheel, pitch_wheel, aftertouch, note_rnd, spread, stack_pos,
};
inline constexpr int MOD_SOURCE_COUNT = 12;  // excluding "none"

enum class ModDest : std::uint8_t {
    none, pitch, cross_mod_sweep, pwm_both, cutoff, resonance, amp, cross_mod_amt, pan, osc1_pwm, osc2_pwm,
    env1_scale, env2_scale, lfo1_rate, env1_sustain, env2_sustain,
};
inline constexpr int MOD_DEST_COUNT = 15;  // excluding "none"
inline constexpr int CURVE_COUNT = 12;

// Depth scale of each destination, indexed by dest (0 unused).
inline constexpr std::array<float, 16> DEST_DEPTH_SCALE = {0.0f, 12.0f, 48.0f, 0.5f, 48.0f, 1.0f, 1.0f, 4.0f,
                                                           1.0f, 0.5f, 0.5f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f};

// Sources whose values swing both ways for the scale-mode rule (Key is counted unipolar).
constexpr bool source_is_bipolar(int source) noexcept {
    return source == 3 || source == 4 || source == 8 || source == 11 || source == 12;
}

// One matrix slot as the engine stores it.
struct RoutingSlot {
    float depth = 0.0f;  // -1..+1
    std::uint8_t dest = 0;
    std::uint8_t source = 0;
    std::uint8_t scale_by = 0;
    std::uint8_t curve_family = 0;
    std::uint8_t scale_curve_family = 0;
    std::uint8_t curve_variant = 0;
    std::uint8_t scale_curve_variant = 0;
    std::uint8_t on = 0;
};

// One compiled route.
struct Route {
    float depth = 0.0f;  // scaled by the destination
    std::uint8_t source = 0;       // source index - 1
    std::uint8_t dest = 0;         // dest index - 1
    std::uint8_t curve_family = 0;
    std::uint8_t scale_mode = 0;   // 0-3
    std::uint8_t curve_variant = 0;
    std::uint8_t scale_curve_variant = 0;
    std::uint8_t has_scale = 0;
    std::uint8_t scale_source = 0;  // scale-by index - 1
};

struct RouteList {
    std::array<Route, 16> routes = {};
    int count = 0;

    // audio thread
    static RouteList from_slots(const RoutingSlot* slots, int slot_count) noexcept;
};

// audio thread
// Shapes a source value with curve family 0-3 and variant 0-2.
float curve_value(int family, int variant, float x) noexcept;
// Scale factor of a Scale By value z for scale mode 0-3 and scale-curve variant 0-2.
float scale_factor(int mode, int variant, float z) noexcept;
// The modulation one route contributes for a source value and a scale-by value (ignored without Scale By).
float route_amount(const Route& r, float source_value, float scale_value) noexcept;

// main thread
struct CurveGlyph {
    std::string points;  // "X,Y X,Y ..." in a 100 x 100 box, y up
    float left = 0.0f;   // left edge of the input domain in box units
    float width = 100.0f;
    int curve = 0;
};
// Indices of 12 or more draw curve 0.
CurveGlyph curve_glyph(int index);
std::array<CurveGlyph, CURVE_COUNT> curve_glyphs();

}  // namespace kelvo
