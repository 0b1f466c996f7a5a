// The framework's widgets: sprite widgets for skinned controls and vector defaults for the rest. Main thread.
#pragma once

#include <memory>

#include "ui/core/widget.h"
#include "ui/text/colour.h"

namespace kelvo {

// Sprite widget by kind for a control whose skin has images; the vector default otherwise.
std::unique_ptr<Widget> widget_for(const Control& control);
std::unique_ptr<Widget> default_widget(ControlKind kind);

// Path of a rounded rectangle in the context's current (logical) coordinates.
void rounded_rect(cairo_t* cr, const Rect& r, float radius);
// Radius min(0.3 * min(w, h), 4).
void fill_rounded(cairo_t* cr, Rgba colour, const Rect& r);

// Draws `image` with its top-left at logical (x, y), one image pixel to one frame pixel, optionally rotated by
// `degrees` (clockwise) about the logical point (cx, cy). Bilinear, source-over.
void draw_image(cairo_t* cr, cairo_surface_t* image, float scale, float x, float y, float degrees = 0.0f,
                float cx = 0.0f, float cy = 0.0f);

namespace palette {
inline constexpr Rgba ACCENT = rgb(255, 154, 46);
inline constexpr Rgba LIGHT = rgb(236, 236, 236);
inline constexpr Rgba GREY_70 = rgb(70, 70, 74);
inline constexpr Rgba GREY_58 = rgb(58, 58, 64);
inline constexpr Rgba GREY_74 = rgb(74, 74, 82);
inline constexpr Rgba BODY = rgb(38, 38, 42);
inline constexpr Rgba BODY_RIM = rgb(52, 52, 58);
inline constexpr Rgba TICK = rgb(150, 150, 158);
inline constexpr Rgba GREY_76 = rgb(70, 70, 76);
inline constexpr Rgba GREY_96 = rgb(88, 88, 96);
inline constexpr Rgba DARK = rgb(24, 24, 27);
inline constexpr Rgba DARK_RIM = rgb(36, 36, 40);
inline constexpr Rgba TEXT = rgb(237, 237, 237);
inline constexpr Rgba DIM_TEXT = {220, 220, 220, 89};
}  // namespace palette

// Knob pointer angle in degrees clockwise from straight up, for a normalized value and a sweep.
float knob_angle(float value, float sweep_deg) noexcept;
// The body frame (1..N-1) a stepped sprite knob shows at an angle.
int knob_frame(float angle_deg, float step_deg, int layers) noexcept;

}  // namespace kelvo
