// Backgrounds: header, panels, wells, printed buttons and tabs, icons, scales and texts. Build-time tool.
#include "page_art.h"

#include <cmath>

#include "palette.h"

namespace kelvo::artgen {
namespace {

namespace pal = palette;

// Edges of flat shapes land on whole device pixels so that they stay sharp at every scale.
struct Snap {
    // The number of device pixels per logical pixel.
    double s;
    // Rounds to the nearest device pixel. For s = 1.5 and v = 10.1, this gives round(15.15) / 1.5
    // = 10.0.
    double operator()(double v) const { return std::round(v * s) / s; }
    Box box(const Box& b) const {
        // Both edges are snapped and the size comes from their difference. Boxes that share an
        // edge therefore still touch after snapping.
        const double x0 = (*this)(b.x), y0 = (*this)(b.y), x1 = (*this)(b.right()), y1 = (*this)(b.bottom());
        return {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
                static_cast<float>(y1 - y0)};
    }
    // A line of the given logical width centred on whole device pixels.
    double line(double v, double width) const {
        // Rounds the stroke width to whole device pixels, at least one. An odd width is centred on
        // a half pixel and an even width on a pixel edge, so the stroke covers whole pixels. At s
        // = 1 a unit line at v = 4.3 sits at 4.5. At s = 1.5 the width becomes 2 and it sits at
        // floor(6.45) / 1.5 = 4.0.
        const double w = std::max(1.0, std::round(width * s));
        return (std::floor(v * s) + (static_cast<int>(w) % 2 ? 0.5 : 0.0)) / s;
    }
};

void vertical_gradient(cairo_t* cr, double y0, double y1, Rgba top, Rgba bottom) {
    // The gradient runs along y from y0 to y1 in user space. The pattern can be destroyed right
    // after set_source because the context keeps its own reference.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(g, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(g, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_set_source(cr, g);
    cairo_pattern_destroy(g);
}

// A raised face: outline, gradient, a highlight along the top edge.
void raised(cairo_t* cr, const Snap& snap, const Box& b0, double radius, Rgba top, Rgba bottom) {
    // Fills the whole snapped box with EDGE, then fills a box inset by one rounded line width with
    // the gradient. This leaves an outline exactly that wide.
    const Box b = snap.box(b0);
    const double px = 1.0 / snap.s;
    rounded_rect(cr, b.x, b.y, b.w, b.h, radius);
    set_colour(cr, pal::EDGE);
    cairo_fill(cr);
    // The line is at least one device pixel, so the outline never vanishes at small scales.
    const double in = std::max(px, std::round(pal::LINE * snap.s) / snap.s);
    rounded_rect(cr, b.x + in, b.y + in, b.w - 2 * in, b.h - 2 * in, radius - in);
    // The gradient spans the outer box rather than the inset one, so the colours meet the
    // outline's extent.
    vertical_gradient(cr, b.y, b.bottom(), top, bottom);
    cairo_fill(cr);
    // The clip restricts the highlight strip just inside the top edge to the inner rounded shape,
    // so it does not spill over the corners.
    cairo_save(cr);
    rounded_rect(cr, b.x + in, b.y + in, b.w - 2 * in, b.h - 2 * in, radius - in);
    cairo_clip(cr);
    set_colour(cr, pal::HIGHLIGHT);
    cairo_rectangle(cr, b.x, b.y + in, b.w, in);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A recessed well: shadowed bezel, dark floor, a faint light line under its bottom edge.
void well(cairo_t* cr, const Snap& snap, const Box& inner, double bezel) {
    // The bezel grows the inner box before snapping.
    const Box b = snap.box(grown(inner, static_cast<float>(bezel)));
    const double in = std::round(pal::LINE * snap.s) / snap.s;
    set_colour(cr, pal::HIGHLIGHT);
    // This highlight shape extends one line below the well. The EDGE fill over the unextended box
    // then covers all of it except a thin strip under the bottom edge.
    rounded_rect(cr, b.x, b.y, b.w, b.h + in, pal::WELL_RADIUS);
    cairo_fill(cr);
    rounded_rect(cr, b.x, b.y, b.w, b.h, pal::WELL_RADIUS);
    set_colour(cr, pal::EDGE);
    cairo_fill(cr);
    rounded_rect(cr, b.x + in, b.y + in, b.w - 2 * in, b.h - 2 * in, pal::WELL_RADIUS - in);
    // The floor fades from near black at the top to WELL at the bottom.
    vertical_gradient(cr, b.y, b.bottom(), rgb(3, 3, 4), pal::WELL);
    cairo_fill(cr);
}

void draw_icon(cairo_t* cr, const IconArt& icon) {
    const Box& b = icon.box;
    const double x0 = b.x, x1 = b.right(), y0 = b.y, y1 = b.bottom(), ym = b.y + b.h / 2;
    const double w = b.w;
    cairo_new_path(cr);
    switch (icon.icon) {
        case Icon::Sine:
            // Samples one full sine period at 25 points. The minus sign makes positive values rise
            // in y-down space.
            for (int i = 0; i <= 24; ++i) {
                const double t = i / 24.0;
                const double y = ym - std::sin(t * 2 * M_PI) * b.h / 2;
                if (i == 0) cairo_move_to(cr, x0 + t * w, y); else cairo_line_to(cr, x0 + t * w, y);
            }
            break;
        case Icon::Triangle:
            cairo_move_to(cr, x0, ym);
            cairo_line_to(cr, x0 + w * 0.25, y0);
            cairo_line_to(cr, x0 + w * 0.75, y1);
            cairo_line_to(cr, x1, ym);
            break;
        case Icon::SawUp:
            cairo_move_to(cr, x0, y1);
            cairo_line_to(cr, x0 + w * 0.5, y0);
            cairo_line_to(cr, x0 + w * 0.5, y1);
            cairo_line_to(cr, x1, y0);
            break;
        case Icon::SawDown:
            cairo_move_to(cr, x0, y0);
            cairo_line_to(cr, x0 + w * 0.5, y1);
            cairo_line_to(cr, x0 + w * 0.5, y0);
            cairo_line_to(cr, x1, y1);
            break;
        case Icon::Pulse:
            cairo_move_to(cr, x0, y1);
            cairo_line_to(cr, x0, y0);
            cairo_line_to(cr, x0 + w * 0.3, y0);
            cairo_line_to(cr, x0 + w * 0.3, y1);
            cairo_line_to(cr, x1, y1);
            cairo_line_to(cr, x1, y0);
            break;
        case Icon::Square:
            cairo_move_to(cr, x0, y1);
            cairo_line_to(cr, x0, y0);
            cairo_line_to(cr, x0 + w * 0.5, y0);
            cairo_line_to(cr, x0 + w * 0.5, y1);
            cairo_line_to(cr, x1, y1);
            cairo_line_to(cr, x1, y0);
            break;
        case Icon::SampleHold: {
            // Each entry is a step's height as a fraction of the box, measured down from its top.
            // The four steps are joined by vertical risers.
            const double steps[] = {0.35, 0.9, 0.1, 0.6};
            for (int i = 0; i < 4; ++i) {
                const double xa = x0 + w * i / 4, xb = x0 + w * (i + 1) / 4;
                const double y = y0 + b.h * steps[i];
                if (i == 0) cairo_move_to(cr, xa, y); else cairo_line_to(cr, xa, y);
                cairo_line_to(cr, xb, y);
            }
            break;
        }
    }
    cairo_set_line_width(cr, 1.2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set_colour(cr, pal::LABEL);
    cairo_stroke(cr);
}

// Spreads the ticks over 270 degrees, from -135 to 135, with zero at the top; sin gives x and -cos
// gives y. The ends and index ticks/2 are major ticks and start one logical pixel further in. With
// 11 ticks the spacing is 27 degrees and the majors fall at 0, 5 and 10.
void draw_knob_scale(cairo_t* cr, const KnobScale& k) {
    for (int i = 0; i < k.ticks; ++i) {
        const double a = (-135.0 + 270.0 * i / (k.ticks - 1)) * M_PI / 180.0;
        const bool major = i == 0 || i == k.ticks - 1 || i == k.ticks / 2;
        const double r0 = major ? k.r_in - 0.5 : k.r_in + 0.5;
        cairo_move_to(cr, k.cx + r0 * std::sin(a), k.cy - r0 * std::cos(a));
        cairo_line_to(cr, k.cx + k.r_out * std::sin(a), k.cy - k.r_out * std::cos(a));
        cairo_set_line_width(cr, major ? 1.2 : 0.9);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        set_colour(cr, major ? pal::LABEL : pal::SCALE);
        cairo_stroke(cr);
    }
}

Rgba text_colour(TextRole role) {
    switch (role) {
        case TextRole::Brand: return pal::BRAND;
        case TextRole::Title: return pal::TITLE;
        case TextRole::Face: return pal::FACE;
        case TextRole::Scale: return pal::SCALE;
        case TextRole::Maker:
        case TextRole::Tagline:
        case TextRole::Label: return pal::LABEL;
    }
    // Reached only for a value outside the enumerators listed in the switch.
    return pal::LABEL;
}

// Fills the snapped header with its gradient. A faint light line is drawn along y 0 and an edge
// line along the header's bottom, each one rounded line thick, running from x 0 across the
// header's width.
void draw_header(cairo_t* cr, const Snap& snap) {
    const Box h = snap.box(HEADER_BOX);
    cairo_rectangle(cr, h.x, h.y, h.w, h.h);
    vertical_gradient(cr, h.y, h.bottom(), pal::HEADER_TOP, pal::HEADER_BOTTOM);
    cairo_fill(cr);
    const double px = std::round(pal::LINE * snap.s) / snap.s;
    set_colour(cr, rgb(255, 255, 255, 0.10));
    cairo_rectangle(cr, 0, 0, h.w, px);
    cairo_fill(cr);
    set_colour(cr, pal::EDGE);
    cairo_rectangle(cr, 0, h.bottom() - px, h.w, px);
    cairo_fill(cr);
    // Screw heads in the four corners of the header, slots at rest angles.
    for (double x : {9.0, 1051.0}) {
        for (double y : {9.0, 77.0}) {
            cairo_arc(cr, x, y, 3.6, 0, 2 * M_PI);
            set_colour(cr, pal::EDGE);
            cairo_fill(cr);
            cairo_pattern_t* g = cairo_pattern_create_linear(x, y - 3, x, y + 3);
            cairo_pattern_add_color_stop_rgb(g, 0, 0.52, 0.53, 0.56);
            cairo_pattern_add_color_stop_rgb(g, 1, 0.24, 0.25, 0.27);
            cairo_set_source(cr, g);
            cairo_pattern_destroy(g);
            cairo_arc(cr, x, y, 2.9, 0, 2 * M_PI);
            cairo_fill(cr);
            // Each corner gets its own slot angle in radians: 0.6 at top left, -0.4 at top right,
            // 1.7 at bottom left and 0.7 at bottom right.
            const double a = (x < 500 ? 0.6 : -0.4) + (y < 40 ? 0.0 : 1.1);
            cairo_move_to(cr, x - 2.2 * std::cos(a), y - 2.2 * std::sin(a));
            cairo_line_to(cr, x + 2.2 * std::cos(a), y + 2.2 * std::sin(a));
            cairo_set_line_width(cr, 0.8);
            set_colour(cr, pal::EDGE);
            cairo_stroke(cr);
        }
    }
}

}  // namespace

// Paints in layers, each later layer over the earlier ones: window, header, page area, panels,
// buttons, tabs, wells, rules, ticks, knob scales, icons, then text. At scale 1.5 the image is
// 1590 × 879 pixels.
std::unique_ptr<Canvas> draw_page(const PagePlan& plan, const Typeface& type, double scale) {
    const int w = static_cast<int>(std::lround(1060 * scale));
    const int h = static_cast<int>(std::lround(586 * scale));
    auto canvas = std::make_unique<Canvas>(w, h, scale, scale);
    cairo_t* cr = canvas->cr();
    const Snap snap{scale};

    set_colour(cr, pal::WINDOW);
    cairo_paint(cr);
    draw_header(cr, snap);
    const Box page = snap.box(PAGE_AREA);
    cairo_rectangle(cr, page.x, page.y, page.w, page.h);
    set_colour(cr, pal::PAGE);
    cairo_fill(cr);

    for (const Panel& p : plan.panels) raised(cr, snap, p.box, pal::PANEL_RADIUS, pal::PANEL_TOP, pal::PANEL_BOTTOM);
    for (const Box& b : plan.buttons) raised(cr, snap, b, pal::BUTTON_RADIUS, pal::BUTTON_TOP, pal::BUTTON_BOTTOM);
    for (const Box& b : plan.tabs) raised(cr, snap, b, pal::BUTTON_RADIUS, rgb(56, 58, 64), rgb(40, 41, 46));
    for (const Well& wl : plan.wells) {
        well(cr, snap, wl.box, wl.kind == WellKind::Meter ? 1.5 : 2.0);
        if (wl.kind == WellKind::Scope) {
            // Graticule: full scale at the edges, zero in the middle, eight divisions across.
            const Box& b = wl.box;
            // One device pixel wide at any scale.
            cairo_set_line_width(cr, 1.0 / scale);
            // Draws the seven interior verticals at eighths of the width. The edges themselves are
            // left to the bezel.
            for (int i = 1; i < 8; ++i) {
                const double x = snap.line(b.x + b.w * i / 8, 1.0 / scale);
                cairo_move_to(cr, x, b.y);
                cairo_line_to(cr, x, b.bottom());
            }
            set_colour(cr, rgb(60, 110, 160, 0.22));
            cairo_stroke(cr);
            // The top and bottom lines sit half a logical pixel inside the box and are stroked
            // brighter than the verticals.
            for (double y : {static_cast<double>(b.y) + 0.5, b.y + b.h / 2.0, b.bottom() - 0.5}) {
                const double yy = snap.line(y, 1.0 / scale);
                cairo_move_to(cr, b.x, yy);
                cairo_line_to(cr, b.right(), yy);
            }
            set_colour(cr, rgb(60, 110, 160, 0.40));
            cairo_stroke(cr);
        }
    }
    for (const Line& r : plan.rules) {
        // Only y is snapped; the ends stay at their planned x. The stroke width uses the same
        // rounding as snap.line, so the line fills whole pixels.
        const double y = snap.line(r.y0, pal::LINE);
        cairo_move_to(cr, r.x0, y);
        cairo_line_to(cr, r.x1, y);
        cairo_set_line_width(cr, std::max(1.0, std::round(pal::LINE * scale)) / scale);
        set_colour(cr, pal::RULE);
        cairo_stroke(cr);
    }
    for (const Line& t : plan.ticks) {
        const double y = snap.line(t.y0, pal::LINE);
        cairo_move_to(cr, t.x0, y);
        cairo_line_to(cr, t.x1, y);
        cairo_set_line_width(cr, std::max(1.0, std::round(pal::LINE * scale)) / scale);
        set_colour(cr, pal::SCALE);
        cairo_stroke(cr);
    }
    for (const KnobScale& k : plan.knob_scales) draw_knob_scale(cr, k);
    for (const IconArt& i : plan.icons) draw_icon(cr, i);
    for (const PrintedText& t : plan.texts) {
        set_colour(cr, text_colour(t.role));
        // The text origin is not snapped. Glyph x positions come straight from shaping, scaled by
        // size.
        type.draw(cr, t.text, t.size, t.tracking, t.x, t.baseline);
    }
    return canvas;
}

}  // namespace kelvo::artgen
