// Vector default widgets for controls without sprites, and the default meter and scope. Main thread.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/widgets.h"

namespace kelvo {
namespace {

using namespace palette;

constexpr float DEG = static_cast<float>(M_PI) / 180.0f;

// Non-finite values become 0, because std::clamp would pass a NaN straight through.
float clamp01(float v) noexcept { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Pointer angles are clockwise from straight up; cairo's are clockwise from +x.
float cairo_angle(float pointer_deg) noexcept { return (pointer_deg - 90.0f) * DEG; }

// Draws a 270° track ring, a lit arc from the origin to the value, a round body with a rim, and a
// pointer line at the value's angle.
class Knob final : public Widget {
public:
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override {
        const float cx = c.x + c.width / 2.0f, cy = c.y + c.height / 2.0f;
        const float r = std::min(c.width, c.height) / 2.0f - 1.0f;
        // r is half the shorter side less one pixel. A control too small to give a radius above
        // one pixel draws nothing.
        if (r <= 1.0f) return;
        const float ring = std::max(r * 0.12f, 1.5f);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, ring);
        set_source(cr, GREY_70);
        // The track runs from −135° to +135° of pointer angle. Its radius is r − ring/2 because
        // the stroke is centred on the path, which keeps the ring inside r.
        cairo_arc(cr, cx, cy, r - ring / 2.0f, cairo_angle(-135.0f), cairo_angle(135.0f));
        cairo_stroke(cr);
        // Both ends come from knob_angle over a 270° sweep. cairo_arc runs toward increasing
        // angles, so the arc goes from the smaller to the larger end. That lets a value on either
        // side of a centred origin light the part between them.
        const float from = knob_angle(d.origin, 270.0f), to = knob_angle(d.value, 270.0f);
        if (from != to) {
            set_source(cr, ACCENT);
            cairo_arc(cr, cx, cy, r - ring / 2.0f, cairo_angle(std::min(from, to)), cairo_angle(std::max(from, to)));
            cairo_stroke(cr);
        }
        // The body sits inside the ring with a gap of 8 % of r, at least one pixel.
        const float body = r - ring - std::max(r * 0.08f, 1.0f);
        set_source(cr, BODY);
        cairo_arc(cr, cx, cy, body, 0.0f, 2.0f * static_cast<float>(M_PI));
        // The circle path is kept so the rim below strokes the same outline.
        cairo_fill_preserve(cr);
        set_source(cr, d.hovered || d.pressed ? GREY_74 : BODY_RIM);
        cairo_set_line_width(cr, 1.0f);
        cairo_stroke(cr);
        const float a = cairo_angle(to);
        set_source(cr, LIGHT);
        cairo_set_line_width(cr, std::max(body * 0.16f, 1.5f));
        // The pointer runs from 30 % to 85 % of the body radius along the value's angle.
        cairo_move_to(cr, cx + std::cos(a) * body * 0.3f, cy + std::sin(a) * body * 0.3f);
        cairo_line_to(cr, cx + std::cos(a) * body * 0.85f, cy + std::sin(a) * body * 0.85f);
        cairo_stroke(cr);
    }
};

// A vertical slot with a lit part below the cap; `ticks` marks the positions of a stepped control.
void draw_slot(cairo_t* cr, const Control& c, const ControlDisplay& d, bool ticks) {
    const float v = clamp01(d.value);
    // The cap is 60 % of the width or 25 % of the height, whichever is smaller. Travel is how far
    // its top can move, at least one pixel.
    const float cap = std::min(0.6f * c.width, 0.25f * c.height);
    const float travel = std::max(c.height - cap, 1.0f);
    // Value 1 puts the cap at the top and 0 at the bottom. For a 20 × 100 control, cap = min(12,
    // 25) = 12 and travel = 88, so value 0.5 puts the cap top 44 px down.
    const float cap_top = c.y + (1.0f - v) * travel;
    const float cx = c.x + c.width / 2.0f;
    const float slot_w = std::max(c.width * 0.18f, 2.0f);
    // The slot runs between the cap's centre at its highest and lowest positions, one pixel past
    // each end.
    const Rect slot{cx - slot_w / 2.0f, c.y + cap / 2.0f - 1.0f, slot_w, travel + 2.0f};
    fill_rounded(cr, GREY_70, slot);
    if (ticks && d.steps > 1) {
        set_source(cr, TICK);
        for (int i = 0; i < d.steps; ++i) {
            // Ticks sit at the cap-centre positions of the steps, spread evenly over the travel.
            // Five steps over 88 px fall every 22 px. They are all collected and filled at once.
            const float y = c.y + cap / 2.0f + travel * static_cast<float>(i) / static_cast<float>(d.steps - 1);
            cairo_rectangle(cr, c.x + c.width - 3.0f, std::round(y) - 0.5f, 3.0f, 1.0f);
        }
        cairo_fill(cr);
    }
    // The lit part runs from the cap's centre down to the slot's bottom end.
    const float lit_top = cap_top + cap / 2.0f;
    set_source(cr, ACCENT);
    cairo_rectangle(cr, slot.x, lit_top, slot.width, slot.y + slot.height - lit_top);
    cairo_fill(cr);
    const Rect capr{c.x + 1.0f, cap_top, c.width - 2.0f, cap};
    fill_rounded(cr, d.hovered || d.pressed ? GREY_74 : GREY_58, capr);
    set_source(cr, GREY_74);
    cairo_set_line_width(cr, 1.0f);
    rounded_rect(cr, {capr.x + 0.5f, capr.y + 0.5f, capr.width - 1.0f, capr.height - 1.0f}, 2.0f);
    cairo_stroke(cr);
    set_source(cr, LIGHT);
    // A light line across the middle of the cap.
    cairo_rectangle(cr, capr.x + 2.0f, cap_top + cap / 2.0f - 0.5f, capr.width - 4.0f, 1.0f);
    cairo_fill(cr);
}

// Fader and Selector share draw_slot and differ only in whether the step ticks are drawn.
class Fader final : public Widget {
public:
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override { draw_slot(cr, c, d, false); }
};

class Selector final : public Widget {
public:
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override { draw_slot(cr, c, d, true); }
};

// A lever switch: a value of 0.5 or more counts as on. Across a wide control, on moves the lever
// to the right half. In a tall one, on keeps it in the top half. An accent dot marks the on lever.
class Bat final : public Widget {
public:
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override {
        const bool on = d.value >= 0.5f;
        const bool across = c.width > c.height;
        const float inset = 2.0f;
        const Rect body{c.x + inset, c.y + inset, c.width - 2 * inset, c.height - 2 * inset};
        fill_rounded(cr, GREY_70, body);
        Rect lever = body;
        if (across) {
            lever.width = body.width / 2.0f;
            if (on) lever.x += body.width / 2.0f;
        } else {
            lever.height = body.height / 2.0f;
            if (!on) lever.y += body.height / 2.0f;
        }
        fill_rounded(cr, d.hovered ? TEXT : LIGHT, {lever.x + 1.0f, lever.y + 1.0f, lever.width - 2.0f, lever.height - 2.0f});
        if (on) {
            set_source(cr, ACCENT);
            cairo_arc(cr, lever.x + lever.width / 2.0f, lever.y + lever.height / 2.0f,
                      std::min(lever.width, lever.height) * 0.18f, 0.0f, 2.0f * static_cast<float>(M_PI));
            cairo_fill(cr);
        }
    }
};

// Dropdowns use this with arrow_ set; preset displays use it without.
class Field final : public Widget {
public:
    explicit Field(bool arrow) : arrow_(arrow) {}
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override {
        const Rect r{c.x, c.y, c.width, c.height};
        fill_rounded(cr, DARK, r);
        set_source(cr, d.hovered ? GREY_96 : DARK_RIM);
        cairo_set_line_width(cr, 1.0f);
        rounded_rect(cr, {r.x + 0.5f, r.y + 0.5f, r.width - 1.0f, r.height - 1.0f}, 3.0f);
        cairo_stroke(cr);
        if (arrow_) {
            // A downward triangle whose size is 22 % of the height, at most 4 px, placed 4 px from
            // the right edge.
            const float s = std::min(c.height * 0.22f, 4.0f);
            const float ax = c.x + c.width - 4.0f - 2.0f * s, ay = c.y + c.height / 2.0f;
            set_source(cr, d.hovered ? TEXT : DIM_TEXT);
            cairo_move_to(cr, ax, ay - s / 2.0f);
            cairo_line_to(cr, ax + 2.0f * s, ay - s / 2.0f);
            cairo_line_to(cr, ax + s, ay + s / 2.0f);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
    }

private:
    bool arrow_;
};

class Push final : public Widget {
public:
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override {
        // Nothing is drawn at rest. Pressed gives a stronger white wash than hovered, with a
        // corner radius of 20 % of the shorter side.
        if (!d.hovered && !d.pressed) return;
        cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, d.pressed ? 0.188 : 0.086);
        rounded_rect(cr, {c.x, c.y, c.width, c.height}, 0.2f * std::min(c.width, c.height));
        cairo_fill(cr);
    }
};

class Blank final : public Widget {
public:
    void draw(cairo_t*, const Control&, float, const ControlDisplay&) override {}
};

class Tab final : public Widget {
public:
    // The active tab gets a lighter fill and a 2-px accent underline. A hovered inactive tab gets
    // a 1-px dim one. A value of 0.5 or more adds a dot near the left edge.
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override {
        const Rect r{c.x, c.y, c.width, c.height};
        fill_rounded(cr, d.active ? GREY_58 : DARK, r);
        set_source(cr, GREY_76);
        cairo_set_line_width(cr, 1.0f);
        rounded_rect(cr, {r.x + 0.5f, r.y + 0.5f, r.width - 1.0f, r.height - 1.0f}, 3.0f);
        cairo_stroke(cr);
        if (d.active) {
            set_source(cr, ACCENT);
            cairo_rectangle(cr, r.x + 4.0f, r.y + r.height - 3.0f, r.width - 8.0f, 2.0f);
            cairo_fill(cr);
        } else if (d.hovered) {
            set_source(cr, DIM_TEXT);
            cairo_rectangle(cr, r.x + 4.0f, r.y + r.height - 3.0f, r.width - 8.0f, 1.0f);
            cairo_fill(cr);
        }
        if (d.value >= 0.5f) {
            set_source(cr, ACCENT);
            cairo_arc(cr, r.x + 7.0f, r.y + r.height / 2.0f, 2.0f, 0.0f, 2.0f * static_cast<float>(M_PI));
            cairo_fill(cr);
        }
    }
};

class Lamp final : public Widget {
public:
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override {
        const Rect r{c.x + 1.0f, c.y + 1.0f, c.width - 2.0f, c.height - 2.0f};
        fill_rounded(cr, d.hovered || d.pressed ? GREY_96 : GREY_76, r);
        // The lamp is a centred square 45 % of the inner area's shorter side, lit by a value of
        // 0.5 or more.
        const float s = std::min(r.width, r.height) * 0.45f;
        const Rect lamp{r.x + (r.width - s) / 2.0f, r.y + (r.height - s) / 2.0f, s, s};
        fill_rounded(cr, d.value >= 0.5f ? ACCENT : BODY, lamp);
    }
};

// Segments from the floor up to the display value (0 = -48 dB, 1 = +6 dB).
class Meter final : public Widget {
public:
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay& d) override {
        set_source(cr, rgb(20, 18, 19));
        cairo_rectangle(cr, c.x, c.y, c.width, c.height);
        cairo_fill(cr);
        // 27 segments of 2 dB each span −48 to +6 dB, the 54 dB range. Segments starting at 0 dB
        // or above are red, those from −6 dB are amber, and the rest are green, so the top three
        // are red and the next three amber.
        constexpr int SEGMENTS = 27;
        constexpr float FLOOR_DB = -48.0f, RANGE_DB = 54.0f;
        const float level_db = FLOOR_DB + clamp01(d.value) * RANGE_DB;
        // The meter is vertical when the control is at least as tall as wide, with a one-pixel
        // margin at each end.
        const bool up = c.height >= c.width;
        const float len = (up ? c.height : c.width) - 2.0f;
        const float seg = len / SEGMENTS;
        for (int i = 0; i < SEGMENTS; ++i) {
            const float bottom_db = FLOOR_DB + 2.0f * static_cast<float>(i);
            // A segment lights when the level is above its lower edge. Value 0.5 gives −48 + 27 =
            // −21 dB, which lights segments 0 to 13 (segment 13 starts at −22). A value of 0 or
            // NaN lights none.
            const bool lit = d.value > 0.0f && level_db > bottom_db;
            Rgba col = bottom_db >= 0.0f ? rgb(226, 38, 46) : bottom_db >= -6.0f ? rgb(242, 165, 26) : rgb(47, 196, 75);
            // Unlit segments keep their colour at 14 % alpha.
            if (!lit) col = with_alpha(col, 0.14f);
            set_source(cr, col);
            // Each segment takes 82 % of its pitch and leaves the rest as a gap. In a vertical
            // meter, positions are measured up from the bottom.
            const float a = 1.0f + static_cast<float>(i) * seg, b = a + seg * (1.0f - 0.18f);
            if (up) {
                cairo_rectangle(cr, c.x + 1.0f, c.y + c.height - b, c.width - 2.0f, b - a);
            } else {
                cairo_rectangle(cr, c.x + a, c.y + 1.0f, b - a, c.height - 2.0f);
            }
            cairo_fill(cr);
        }
    }
};

class Scope final : public Widget {
public:
    // Draws only a background and a centre line; the display values are not used.
    void draw(cairo_t* cr, const Control& c, float, const ControlDisplay&) override {
        fill_rounded(cr, rgb(20, 18, 19), {c.x, c.y, c.width, c.height});
        set_source(cr, GREY_76);
        cairo_rectangle(cr, c.x + 2.0f, c.y + c.height / 2.0f - 0.5f, c.width - 4.0f, 1.0f);
        cairo_fill(cr);
    }
};

}  // namespace

void rounded_rect(cairo_t* cr, const Rect& r, float radius) {
    // The radius is capped at half the shorter side so opposite corner arcs cannot overlap. The
    // new sub-path keeps the first arc from being joined to an earlier current point.
    const float rad = std::clamp(radius, 0.0f, std::min(r.width, r.height) / 2.0f);
    const float pi = static_cast<float>(M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - rad, r.y + rad, rad, -pi / 2.0f, 0.0f);
    cairo_arc(cr, r.x + r.width - rad, r.y + r.height - rad, rad, 0.0f, pi / 2.0f);
    cairo_arc(cr, r.x + rad, r.y + r.height - rad, rad, pi / 2.0f, pi);
    cairo_arc(cr, r.x + rad, r.y + rad, rad, pi, 1.5f * pi);
    cairo_close_path(cr);
}

void fill_rounded(cairo_t* cr, Rgba colour, const Rect& r) {
    // Empty or negative rectangles are skipped.
    if (r.width <= 0.0f || r.height <= 0.0f) return;
    set_source(cr, colour);
    rounded_rect(cr, r, std::min(0.3f * std::min(r.width, r.height), 4.0f));
    cairo_fill(cr);
}

// Button and Radio share the lamp. Dropdown and Preset differ only by the arrow, and Toggle draws
// as a lever switch.
std::unique_ptr<Widget> default_widget(ControlKind kind) {
    switch (kind) {
        case ControlKind::Knob: return std::make_unique<Knob>();
        case ControlKind::Fader: return std::make_unique<Fader>();
        case ControlKind::Selector: return std::make_unique<Selector>();
        case ControlKind::Toggle: return std::make_unique<Bat>();
        case ControlKind::Dropdown: return std::make_unique<Field>(true);
        case ControlKind::Preset: return std::make_unique<Field>(false);
        case ControlKind::Action: return std::make_unique<Push>();
        case ControlKind::Scope: return std::make_unique<Scope>();
        case ControlKind::Meter: return std::make_unique<Meter>();
        case ControlKind::Canvas: return std::make_unique<Blank>();
        case ControlKind::Tab: return std::make_unique<Tab>();
        case ControlKind::Button:
        case ControlKind::Radio: return std::make_unique<Lamp>();
    }
    // Reached only for a kind value outside the listed enumerators.
    return std::make_unique<Blank>();
}

}  // namespace kelvo
