// Cairo surfaces and HarfBuzz-shaped text for the art generator. Build-time tool, single thread.
#include "canvas.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelvo::artgen {

// Creates a FreeType library and face, then a HarfBuzz font over the same file. A throwing
// constructor runs no destructor, so each failure branch frees what was already made before it
// throws.
Typeface::Typeface(const std::string& path) {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
        FT_Done_FreeType(library_);
        throw std::runtime_error("cannot read the typeface " + path);
    }
    // Every position and extent that shape and measure get from HarfBuzz is divided by this value
    // to turn font units into em fractions.
    units_per_em_ = face_->units_per_EM;
    // HarfBuzz reads the same file with its own OpenType functions, in font units.
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob) {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
        throw std::runtime_error("cannot read the typeface " + path);
    }
    hb_face_t* face = hb_face_create(blob, 0);
    hb_ = hb_font_create(face);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    // Setting the scale to units per em makes HarfBuzz report advances, offsets and extents in raw
    // font units, which the em conversion below relies on.
    hb_font_set_scale(hb_, face_->units_per_EM, face_->units_per_EM);
    cairo_face_ = cairo_ft_font_face_create_for_ft_face(face_, FT_LOAD_NO_HINTING);
}

Typeface::~Typeface() {
    // Released in the reverse order of creation: the cairo face wraps face_, and face_ belongs to
    // library_.
    cairo_font_face_destroy(cairo_face_);
    hb_font_destroy(hb_);
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
}

// Shapes the text left to right as Latin. Tracking is given in em and added to the pen after every
// glyph but the last, so it never widens the run's end. With 1000 units per em, tracking 0.05 and
// two glyphs advancing 600 each, pen_x is 0 and 0.65 and the advance is 1.25 em.
Typeface::Shaped Typeface::shape(std::string_view text, float tracking) const {
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buf, hb_language_from_string("en", -1));
    hb_shape(hb_, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    Shaped s;
    double pen = 0;
    for (unsigned i = 0; i < n; ++i) {
        s.glyphs.push_back(info[i].codepoint);
        // x_offset moves the glyph without moving the pen; y_offset is not used, so every glyph
        // sits on the baseline.
        s.pen_x.push_back((pen + pos[i].x_offset) / units_per_em_);
        pen += pos[i].x_advance + (i + 1 < n ? tracking * units_per_em_ : 0.0);
    }
    s.advance = pen / units_per_em_;
    hb_buffer_destroy(buf);
    return s;
}

// Builds the ink box from HarfBuzz glyph extents, with y pointing down and coordinates scaled by
// size. With y_bearing 700 and height -710 in a 1000-unit font, the top is -0.7 em and the bottom
// 0.01 em.
TextInk Typeface::measure(std::string_view text, float size, float tracking) const {
    const Shaped s = shape(text, tracking);
    TextInk ink;
    ink.advance = static_cast<float>(s.advance * size);
    bool any = false;
    double l = 0, t = 0, r = 0, b = 0;
    for (std::size_t i = 0; i < s.glyphs.size(); ++i) {
        hb_glyph_extents_t e{};
        // Glyphs with no extents or no width, such as spaces, are skipped. If no glyph has ink,
        // the box stays at zero while the advance is still set.
        if (!hb_font_get_glyph_extents(hb_, s.glyphs[i], &e) || e.width == 0) continue;
        const double gl = s.pen_x[i] + e.x_bearing / units_per_em_;
        const double gr = gl + e.width / units_per_em_;
        const double gt = -e.y_bearing / units_per_em_;  // y down
        const double gb = gt - e.height / units_per_em_;
        // The first inked glyph seeds the box, so the min and max on the next line cannot pull it
        // towards the origin.
        if (!any) { l = gl; r = gr; t = gt; b = gb; any = true; }
        l = std::min(l, gl); r = std::max(r, gr); t = std::min(t, gt); b = std::max(b, gb);
    }
    ink.left = static_cast<float>(l * size);
    ink.right = static_cast<float>(r * size);
    ink.top = static_cast<float>(t * size);
    ink.bottom = static_cast<float>(b * size);
    return ink;
}

// Uses the same shape() call as measure, so the drawn text lands inside the measured box. Cairo
// only places the given glyph indices and does not apply its own advances.
void Typeface::draw(cairo_t* cr, std::string_view text, float size, float tracking, double x,
                    double baseline) const {
    const Shaped s = shape(text, tracking);
    std::vector<cairo_glyph_t> glyphs(s.glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        glyphs[i].index = s.glyphs[i];
        glyphs[i].x = x + s.pen_x[i] * size;
        glyphs[i].y = baseline;
    }
    // Save and restore keep the font face, size and options from leaking into the caller's
    // context.
    cairo_save(cr);
    cairo_set_font_face(cr, cairo_face_);
    cairo_set_font_size(cr, size);
    cairo_font_options_t* opt = cairo_font_options_create();
    // Outlines as designed: hinting would move stems differently at each scale.
    cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(opt, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, opt);
    cairo_font_options_destroy(opt);
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    cairo_restore(cr);
}

// The scale makes user space logical pixels, while width_ and height_ stay in device pixels.
Canvas::Canvas(int width_px, int height_px, double scale_x, double scale_y)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_px, height_px)),
      cr_(cairo_create(surface_)),
      width_(width_px),
      height_(height_px) {
    cairo_scale(cr_, scale_x, scale_y);
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

// Flushes so pending drawing reaches the raw data, then walks each row by stride, which can exceed
// width × 4. Each ARGB32 pixel is read as one native 32-bit word: alpha in the top byte, then red,
// green and blue.
std::vector<std::uint8_t> Canvas::rgba() const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    std::size_t o = 0;
    for (int y = 0; y < height_; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            // Cairo stores premultiplied colour; PNG wants it straight.
            auto un = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255u + a / 2) / a); };
            out[o++] = static_cast<std::uint8_t>(un((p >> 16) & 0xff));
            out[o++] = static_cast<std::uint8_t>(un((p >> 8) & 0xff));
            out[o++] = static_cast<std::uint8_t>(un(p & 0xff));
            out[o++] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

void set_colour(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// The radius is clamped to half the shorter side. The corner arcs run clockwise in y-down space,
// starting at the top right. new_sub_path keeps the first arc from joining the current point.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace kelvo::artgen
