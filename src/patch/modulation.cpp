// Route compilation, curve and scale maths, and the editor's curve glyphs.
#include "patch/modulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelvo {

RouteList RouteList::from_slots(const RoutingSlot* slots, int slot_count) noexcept {
    RouteList list;
    // At most 16 slots are read. count grows only for kept routes, so routes are packed without
    // gaps.
    const int n = std::min(slot_count, 16);
    for (int i = 0; i < n; ++i) {
        const RoutingSlot& s = slots[i];
        // A NaN depth passes `!= 0` on purpose: it is not silently dropped.
        if (!s.on || s.source == 0 || s.dest == 0 || !(s.depth != 0.0f)) continue;
        // Out-of-range indices would read past DEST_DEPTH_SCALE.
        if (s.source > MOD_SOURCE_COUNT || s.dest > MOD_DEST_COUNT) continue;
        Route r;
        // Pitch depth is cubed for finer control near zero. For example, 0.5 becomes 0.125, and ×
        // 12 gives 1.5.
        const float d = s.dest == static_cast<std::uint8_t>(ModDest::pitch) ? s.depth * s.depth * s.depth : s.depth;
        r.depth = d * DEST_DEPTH_SCALE[s.dest];
        r.source = static_cast<std::uint8_t>(s.source - 1);
        r.dest = static_cast<std::uint8_t>(s.dest - 1);
        r.curve_family = s.curve_family;
        r.curve_variant = s.curve_variant;
        r.scale_curve_variant = s.scale_curve_variant;
        const bool has_scale = s.scale_by >= 1 && s.scale_by <= MOD_SOURCE_COUNT;
        r.has_scale = has_scale ? 1 : 0;
        r.scale_source = has_scale ? static_cast<std::uint8_t>(s.scale_by - 1) : 0;
        // Families 1–3 map to modes 3–1. Without an explicit family, a bipolar scale source such
        // as lfo1 (3) gets mode 1, which maps −1..1 to 0..1.
        switch (s.scale_curve_family) {
            case 1: r.scale_mode = 3; break;
            case 2: r.scale_mode = 2; break;
            case 3: r.scale_mode = 1; break;
            default: r.scale_mode = (has_scale && source_is_bipolar(s.scale_by)) ? 1 : 0; break;
        }
        list.routes[static_cast<std::size_t>(list.count++)] = r;
    }
    return list;
}

float curve_value(int family, int variant, float x) noexcept {
    // Family 1 maps 0..1 to −1..1, 2 rectifies, and 3 maps −1..1 to 0..1. Variant 1 squares while
    // keeping the sign; 2 takes a signed square root. For example, family 1 with variant 1 maps x
    // = 0.25 to y = −0.5, then −0.25.
    float y = x;
    switch (family) {
        case 1: y = 2.0f * x - 1.0f; break;
        case 2: y = std::fabs(x); break;
        case 3: y = (x + 1.0f) * 0.5f; break;
        default: break;
    }
    switch (variant) {
        case 1: return y * std::fabs(y);
        case 2: return std::copysign(std::sqrt(std::fabs(y)), y);
        default: return y;
    }
}

float scale_factor(int mode, int variant, float z) noexcept {
    float s = 0.0f;
    switch (mode) {
        case 1: s = (z + 1.0f) * 0.5f; break;
        case 2: s = std::fabs(z); break;
        case 3: s = 2.0f * z - 1.0f; break;
        default: s = z; break;
    }
    // The clamp means scaling can only attenuate. For example, mode 1 with z = −0.2 gives 0.4, and
    // variant 1 turns that into 0.16.
    s = std::clamp(s, 0.0f, 1.0f);
    if (variant == 1) return s * s;
    if (variant == 2) return std::sqrt(s);
    return s;
}

float route_amount(const Route& r, float source_value, float scale_value) noexcept {
    const float s = r.has_scale ? scale_factor(r.scale_mode, r.scale_curve_variant, scale_value) : 1.0f;
    return r.depth * s * curve_value(r.curve_family, r.curve_variant, source_value);
}

CurveGlyph curve_glyph(int index) {
    const int curve = (index < 0 || index >= CURVE_COUNT) ? 0 : index;
    // Index = family × 3 + variant.
    const int family = curve / 3;
    const int variant = curve % 3;
    // Family 1 takes its input over 0..1, so its glyph starts mid-box: left = 50, width = 50.
    const double start = family == 1 ? 0.0 : -1.0;
    CurveGlyph g;
    g.curve = curve;
    g.left = static_cast<float>((start + 1.0) * 50.0);
    g.width = 100.0f - g.left;
    char buf[32];
    for (int k = 0; k <= 96; ++k) {
        const double x = start + (k / 96.0) * (1.0 - start);
        const double y = curve_value(family, variant, static_cast<float>(x));
        // Ninety-seven points across the domain. Box x = (x + 1) × 50 and box y = (1 − y) × 50, so
        // y = 1 lands at 0 and y = −1 at 100.
        std::snprintf(buf, sizeof buf, "%s%.1f,%.1f", k == 0 ? "" : " ", (x + 1.0) * 50.0, (1.0 - y) * 50.0);
        g.points += buf;
    }
    return g;
}

std::array<CurveGlyph, CURVE_COUNT> curve_glyphs() {
    std::array<CurveGlyph, CURVE_COUNT> out;
    for (int i = 0; i < CURVE_COUNT; ++i) out[static_cast<std::size_t>(i)] = curve_glyph(i);
    return out;
}

}  // namespace kelvo
