// Sprite layers drawn with cairo, and brushed-metal knob frames shaded per pixel. Build-time tool.
#include "sprite_art.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/skins.h"
#include "palette.h"

namespace kelvo::artgen {

const std::array<Sheet, 13> SHEETS = {{
    {"FADER_18X82", SheetKind::Fader, &FADER_18X82},
    {"FADER_18X110", SheetKind::Fader, &FADER_18X110},
    {"FADER_20X136", SheetKind::Fader, &FADER_20X136},
    {"FADER_24X130", SheetKind::Fader, &FADER_24X130},
    {"FADER_24X146", SheetKind::Fader, &FADER_24X146},
    {"SWITCH_16X16", SheetKind::Switch, &SWITCH_16X16},
    {"SWITCH_17X17", SheetKind::Switch, &SWITCH_17X17},
    {"ROCKER_23_3X36", SheetKind::RockerVertical, &ROCKER_23_3X36},
    {"ROCKER_36X23_3", SheetKind::RockerHorizontal, &ROCKER_36X23_3},
    {"TAB", SheetKind::Tab, &TAB_L1},
    {"KNOB_36", SheetKind::Knob, &KNOB_36},
    {"KNOB_48", SheetKind::Knob, &KNOB_48},
    {"WAVE", SheetKind::Knob, &WAVE_OSC},
}};

int layer_pixels(float logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

namespace {

namespace pal = palette;

void vertical_gradient(cairo_t* cr, double y0, double y1, std::initializer_list<std::pair<double, Rgba>> stops) {
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y0, 0, y1);
    for (const auto& [at, c] : stops) cairo_pattern_add_color_stop_rgba(g, at, c.r, c.g, c.b, c.a);
    cairo_set_source(cr, g);
    cairo_pattern_destroy(g);
}

// Fader track (layer 0) or lit fill (layer 1) in logical units; w × h is the control.
void fader_track(cairo_t* cr, double w, double h, double cap, bool fill) {
    const double slot_w = std::round(w * 0.2);
    const double x0 = (w - slot_w) / 2;
    const double top = cap / 2 - 1.5, bottom = h - cap / 2 + 1.5;
    if (fill) {
        // A soft glow around the lit slot, then the slot itself.
        rounded_rect(cr, x0 - 1.5, top - 0.5, slot_w + 3, bottom - top + 1, slot_w / 2 + 1.5);
        set_colour(cr, rgb(46, 150, 255, 0.28));
        cairo_fill(cr);
        rounded_rect(cr, x0 + 0.5, top + 0.5, slot_w - 1, bottom - top - 1, slot_w / 2);
        cairo_pattern_t* g = cairo_pattern_create_linear(x0, 0, x0 + slot_w, 0);
        cairo_pattern_add_color_stop_rgba(g, 0, pal::BLUE.r, pal::BLUE.g, pal::BLUE.b, 1);
        cairo_pattern_add_color_stop_rgba(g, 0.5, pal::BLUE_LIGHT.r, pal::BLUE_LIGHT.g, pal::BLUE_LIGHT.b, 1);
        cairo_pattern_add_color_stop_rgba(g, 1, pal::BLUE.r, pal::BLUE.g, pal::BLUE.b, 1);
        cairo_set_source(cr, g);
        cairo_pattern_destroy(g);
        cairo_fill(cr);
        return;
    }
    // Scale ticks where the cap's centre rests at 0, 10, … 100 %.
    const double travel = h - cap;
    for (int i = 0; i <= 10; ++i) {
        const double y = std::round((cap / 2 + travel * i / 10.0) * 2) / 2;
        const bool major = i % 5 == 0;
        const double len = major ? x0 - 1.5 : (x0 - 1.5) * 0.6;
        for (int side = 0; side < 2; ++side) {
            const double xa = side == 0 ? x0 - 1.5 : x0 + slot_w + 1.5;
            const double xb = side == 0 ? xa - len : xa + len;
            cairo_move_to(cr, xa, y);
            cairo_line_to(cr, xb, y);
        }
        cairo_set_line_width(cr, major ? 1.0 : 0.8);
        set_colour(cr, major ? pal::LABEL : pal::SCALE);
        cairo_stroke(cr);
    }
    // The groove: dark, shadowed at its top, a faint light under its bottom edge.
    rounded_rect(cr, x0, top + 0.6, slot_w, bottom - top, slot_w / 2);
    set_colour(cr, pal::HIGHLIGHT);
    cairo_fill(cr);
    rounded_rect(cr, x0, top, slot_w, bottom - top, slot_w / 2);
    vertical_gradient(cr, top, bottom, {{0, rgb(0, 0, 0)}, {0.1, rgb(6, 6, 8)}, {1, rgb(12, 12, 14)}});
    cairo_fill(cr);
}

// Fader cap in a unit space of 18 × 10.8 stretched to the pixel size; dark for the dimmed look.
void fader_cap(cairo_t* cr, bool dark) {
    const double w = 18, h = 10.8;
    rounded_rect(cr, 0.5, 0.3, w - 1, h - 0.6, 1.8);
    set_colour(cr, pal::EDGE);
    cairo_fill(cr);
    rounded_rect(cr, 1.3, 1.0, w - 2.6, h - 2.0, 1.2);
    if (dark) {
        vertical_gradient(cr, 1, h - 1, {{0, rgb(84, 86, 92)}, {0.45, rgb(62, 63, 68)}, {1, rgb(40, 41, 45)}});
    } else {
        vertical_gradient(cr, 1, h - 1,
                          {{0, rgb(226, 228, 232)}, {0.45, rgb(176, 178, 184)}, {0.55, rgb(160, 162, 168)},
                           {1, rgb(104, 106, 112)}});
    }
    cairo_fill(cr);
    // Grip grooves above and below the line.
    for (double y : {2.8, 8.0}) {
        cairo_move_to(cr, 2.6, y);
        cairo_line_to(cr, w - 2.6, y);
    }
    cairo_set_line_width(cr, 0.55);
    set_colour(cr, dark ? rgb(30, 30, 33, 0.8) : rgb(70, 72, 78, 0.7));
    cairo_stroke(cr);
    // The index line across the middle.
    cairo_rectangle(cr, 1.3, h / 2 - 0.75, w - 2.6, 1.5);
    set_colour(cr, dark ? rgb(104, 106, 114) : pal::BLUE);
    cairo_fill(cr);
}

// Square push switch in a unit space of 17 × 17; lit blue face or a grey one. It stays a pixel inside its
// rectangle so that radio buttons stacked at 17-pixel steps read as separate buttons.
void push_switch(cairo_t* cr, bool lit) {
    rounded_rect(cr, 1.0, 1.0, 15, 15, 3.0);
    set_colour(cr, pal::EDGE);
    cairo_fill(cr);
    rounded_rect(cr, 2.0, 2.0, 13, 13, 2.3);
    vertical_gradient(cr, 2.0, 15.0, {{0, rgb(100, 102, 110)}, {1, rgb(56, 57, 63)}});
    cairo_fill(cr);
    rounded_rect(cr, 3.7, 3.7, 9.6, 9.6, 1.7);
    if (lit) {
        cairo_pattern_t* g = cairo_pattern_create_radial(8.5, 7.5, 0.5, 8.5, 8.5, 7.0);
        cairo_pattern_add_color_stop_rgb(g, 0, pal::BLUE_LIGHT.r, pal::BLUE_LIGHT.g, pal::BLUE_LIGHT.b);
        cairo_pattern_add_color_stop_rgb(g, 0.6, pal::BLUE.r, pal::BLUE.g, pal::BLUE.b);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.10, 0.42, 0.80);
        cairo_set_source(cr, g);
        cairo_pattern_destroy(g);
    } else {
        vertical_gradient(cr, 3.7, 13.3, {{0, rgb(66, 68, 74)}, {1, rgb(84, 86, 93)}});
    }
    cairo_fill(cr);
    // Light from above catches the lens's rim.
    rounded_rect(cr, 3.7, 3.7, 9.6, 9.6, 1.7);
    cairo_set_line_width(cr, 0.7);
    set_colour(cr, lit ? rgb(255, 255, 255, 0.25) : rgb(0, 0, 0, 0.45));
    cairo_stroke(cr);
}

// Rocker of w × h logical pixels, split across its long side. `first` means the end nearer the first label
// (top or left) is pressed in: it lies in shadow and carries the blue mark, while the other half stands out.
// Shading always runs top to bottom, so the horizontal rocker shares the light of everything else.
void rocker(cairo_t* cr, double w, double h, bool first) {
    const bool vertical = h > w;
    rounded_rect(cr, 0.5, 0.5, w - 1, h - 1, 3.0);
    set_colour(cr, pal::EDGE);
    cairo_fill(cr);
    rounded_rect(cr, 1.6, 1.6, w - 3.2, h - 3.2, 2.2);
    set_colour(cr, rgb(12, 12, 14));
    cairo_fill(cr);
    const double in = 3.2;
    const Box paddle{static_cast<float>(in), static_cast<float>(in), static_cast<float>(w - 2 * in),
                     static_cast<float>(h - 2 * in)};
    auto half = [&](bool first_half) {
        if (vertical) {
            const double hh = paddle.h / 2.0;
            return Box{paddle.x, static_cast<float>(first_half ? paddle.y : paddle.y + hh), paddle.w,
                       static_cast<float>(hh)};
        }
        const double hw = paddle.w / 2.0;
        return Box{static_cast<float>(first_half ? paddle.x : paddle.x + hw), paddle.y, static_cast<float>(hw),
                   paddle.h};
    };
    const Box pressed = half(first), raised = half(!first);
    rounded_rect(cr, pressed.x, pressed.y, pressed.w, pressed.h, 1.6);
    vertical_gradient(cr, pressed.y, pressed.bottom(), {{0, rgb(44, 45, 50)}, {1, rgb(58, 59, 65)}});
    cairo_fill(cr);
    rounded_rect(cr, raised.x, raised.y, raised.w, raised.h, 1.6);
    vertical_gradient(cr, raised.y, raised.bottom(), {{0, rgb(156, 158, 166)}, {1, rgb(94, 96, 103)}});
    cairo_fill(cr);
    rounded_rect(cr, raised.x + 0.8, raised.y + 0.4, raised.w - 1.6, 0.6, 0.3);
    set_colour(cr, rgb(255, 255, 255, 0.35));
    cairo_fill(cr);
    // A raised top half shades the pressed half just below the pivot.
    if (vertical && !first) {
        const double y = raised.bottom();
        cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + 4);
        cairo_pattern_add_color_stop_rgba(g, 0, 0, 0, 0, 0.55);
        cairo_pattern_add_color_stop_rgba(g, 1, 0, 0, 0, 0);
        cairo_set_source(cr, g);
        cairo_pattern_destroy(g);
        cairo_rectangle(cr, paddle.x, y, paddle.w, 4);
        cairo_fill(cr);
    }
    if (vertical) {
        cairo_move_to(cr, paddle.x, h / 2);
        cairo_line_to(cr, paddle.right(), h / 2);
    } else {
        cairo_move_to(cr, w / 2, paddle.y);
        cairo_line_to(cr, w / 2, paddle.bottom());
    }
    cairo_set_line_width(cr, 0.8);
    set_colour(cr, pal::EDGE);
    cairo_stroke(cr);
    // The blue mark on the pressed end.
    if (vertical) {
        const double my = first ? pressed.y + 3.0 : pressed.bottom() - 4.6;
        rounded_rect(cr, pressed.x + pressed.w * 0.25, my, pressed.w * 0.5, 1.6, 0.8);
    } else {
        const double mx = first ? pressed.x + 3.0 : pressed.right() - 4.6;
        rounded_rect(cr, mx, pressed.y + pressed.h * 0.25, 1.6, pressed.h * 0.5, 0.8);
    }
    set_colour(cr, pal::BLUE);
    cairo_fill(cr);
}

void tab_dot(cairo_t* cr, double h, bool lit) {
    const double cx = 9, cy = h / 2;
    if (lit) {
        cairo_pattern_t* g = cairo_pattern_create_radial(cx, cy, 1.5, cx, cy, 6.5);
        cairo_pattern_add_color_stop_rgba(g, 0, pal::BLUE.r, pal::BLUE.g, pal::BLUE.b, 0.55);
        cairo_pattern_add_color_stop_rgba(g, 1, pal::BLUE.r, pal::BLUE.g, pal::BLUE.b, 0);
        cairo_set_source(cr, g);
        cairo_pattern_destroy(g);
        cairo_arc(cr, cx, cy, 6.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    cairo_arc(cr, cx, cy, 3.4, 0, 2 * M_PI);
    set_colour(cr, pal::EDGE);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, 2.6, 0, 2 * M_PI);
    if (lit) {
        cairo_pattern_t* g = cairo_pattern_create_radial(cx - 0.6, cy - 0.8, 0.2, cx, cy, 2.6);
        cairo_pattern_add_color_stop_rgb(g, 0, pal::BLUE_LIGHT.r, pal::BLUE_LIGHT.g, pal::BLUE_LIGHT.b);
        cairo_pattern_add_color_stop_rgb(g, 1, pal::BLUE.r, pal::BLUE.g, pal::BLUE.b);
        cairo_set_source(cr, g);
        cairo_pattern_destroy(g);
    } else {
        vertical_gradient(cr, cy - 2.6, cy + 2.6, {{0, rgb(20, 20, 23)}, {1, rgb(44, 45, 50)}});
    }
    cairo_fill(cr);
}

// Pointer mark in a unit space of 36 × 36, pointing up; the framework rotates it about the centre.
void knob_pointer(cairo_t* cr) {
    const double c = 18;
    cairo_move_to(cr, c, c - 5.5);
    cairo_line_to(cr, c, c - 11.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3.0);
    set_colour(cr, rgb(0, 0, 0, 0.55));
    cairo_stroke_preserve(cr);
    cairo_set_line_width(cr, 1.7);
    set_colour(cr, rgb(250, 250, 252));
    cairo_stroke(cr);
}

double hash01(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return (x & 0xffffff) / double(0x1000000);
}

// Smooth value noise along the radius: the rings of circular brushing.
double brushing(double r_units) {
    const double t = r_units * 9.0;
    const auto i = static_cast<std::uint32_t>(std::floor(t));
    const double f = t - std::floor(t);
    const double a = hash01(i), b = hash01(i + 1);
    const double s = f * f * (3 - 2 * f);
    return a + (b - a) * s;
}

// One brushed-metal body frame of `px` × `px` pixels; `turn_deg` turns the cap's knurled skirt.
// Light comes from above (slightly left) and stays put while the cap turns, so the highlight is fixed.
std::unique_ptr<Canvas> knob_body(int px, double turn_deg) {
    auto canvas = std::make_unique<Canvas>(px, px, 1.0, 1.0);
    cairo_surface_t* s = canvas->surface();
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const double R = px / 2.0;               // radius of the sprite, pixels
    const double skirt = 0.92, face = 0.70;  // radii as fractions of R
    const double light = -110.0 * M_PI / 180.0;  // screen angle of the light: up and a little left
    const double turn = turn_deg * M_PI / 180.0;
    constexpr int SS = 4;
    for (int y = 0; y < px; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < px; ++x) {
            double acc_r = 0, acc_g = 0, acc_b = 0, acc_a = 0;
            for (int sy = 0; sy < SS; ++sy) {
                for (int sx = 0; sx < SS; ++sx) {
                    const double dx = (x + (sx + 0.5) / SS - R) / R;
                    const double dy = (y + (sy + 0.5) / SS - R) / R;
                    const double r = std::hypot(dx, dy);
                    const double th = std::atan2(dy, dx);
                    double v = 0, a = 0;
                    if (r < face) {
                        // Face: rings of brushing plus the anisotropic glint of circular grain: two bright
                        // wedges across the light's direction.
                        // Fine tool marks that turn with the cap; periodic over the 15-degree step so the
                        // eight frames loop without a jump.
                        const double t = th - turn;
                        const double marks = 0.5 * std::sin(24 * t + 1.3) + 0.3 * std::sin(48 * t + 4.1) +
                                             0.2 * std::sin(96 * t + 2.2);
                        const double grain = brushing(r * 36.0) - 0.5 + 0.35 * marks * (r / face);
                        const double aniso = std::pow(std::abs(std::cos(th - light - M_PI / 2)), 6.0);
                        const double dome = 1.0 - 0.25 * (r / face) * (r / face);
                        v = (0.46 + 0.30 * aniso) * dome + 0.06 * grain;
                        // Bevel at the face edge: lit on the light side.
                        if (r > face - 0.07) v += 0.22 * std::cos(th - light) * ((r - (face - 0.07)) / 0.07);
                        a = 1;
                    } else if (r < skirt) {
                        // Knurled skirt: 24 ridges (one every 15 degrees) that turn with the cap.
                        const double ridge = std::cos((th - turn) * 24.0);
                        const double side = 0.5 + 0.5 * std::cos(th - light);
                        v = 0.16 + 0.10 * side + 0.07 * ridge * (0.4 + 0.6 * side);
                        if (r > skirt - 0.04) v *= 0.6;
                        a = 1;
                    } else if (r < 1.0) {
                        // Soft shadow under the cap, falling away from the light.
                        const double t = (r - skirt) / (1.0 - skirt);
                        const double below = 0.6 + 0.4 * std::max(0.0, -std::cos(th - light));
                        v = 0;
                        a = 0.55 * (1 - t) * (1 - t) * below;
                    }
                    v = std::clamp(v, 0.0, 1.0);
                    // Slightly cool metal.
                    acc_r += v * 0.97 * a;
                    acc_g += v * 0.985 * a;
                    acc_b += v * 1.0 * a;
                    acc_a += a;
                }
            }
            const double n = SS * SS;
            auto ch = [](double c) { return static_cast<std::uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
            row[x] = (ch(acc_a / n) << 24) | (ch(acc_r / n) << 16) | (ch(acc_g / n) << 8) | ch(acc_b / n);
        }
    }
    cairo_surface_mark_dirty(s);
    return canvas;
}

}  // namespace

std::unique_ptr<Canvas> draw_layer(const Sheet& sheet, std::size_t layer, double scale) {
    const SkinLayer& l = sheet.skin->layers[layer];
    const int w = layer_pixels(l.width, scale);
    const int h = layer_pixels(l.height, scale);
    switch (sheet.kind) {
        case SheetKind::Fader: {
            if (layer <= 1) {
                auto c = std::make_unique<Canvas>(w, h, scale, scale);
                const float cap = sheet.skin->layers[2].height;
                fader_track(c->cr(), l.width, l.height, cap, layer == 1);
                return c;
            }
            auto c = std::make_unique<Canvas>(w, h, w / 18.0, h / 10.8);
            fader_cap(c->cr(), layer == 3);
            return c;
        }
        case SheetKind::Switch: {
            auto c = std::make_unique<Canvas>(w, h, w / 17.0, h / 17.0);
            push_switch(c->cr(), layer == 1);
            return c;
        }
        case SheetKind::RockerVertical:
        case SheetKind::RockerHorizontal: {
            auto c = std::make_unique<Canvas>(w, h, scale, scale);
            rocker(c->cr(), l.width, l.height, layer == 0);
            return c;
        }
        case SheetKind::Tab: {
            auto c = std::make_unique<Canvas>(w, h, scale, scale);
            tab_dot(c->cr(), l.height, layer == 1);
            return c;
        }
        case SheetKind::Knob: {
            if (layer == 0) {
                auto c = std::make_unique<Canvas>(w, h, w / 36.0, h / 36.0);
                knob_pointer(c->cr());
                return c;
            }
            return knob_body(w, static_cast<double>(layer - 1) * 15.0 / 8.0);
        }
    }
    return nullptr;
}

}  // namespace kelvo::artgen
