// Drawing surfaces and text for the art generator: a cairo image at one scale, and the typeface shaped with
// HarfBuzz (its kerning lives in GPOS only). Build-time tool, single thread.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "art_plan.h"

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;
typedef struct hb_font_t hb_font_t;

namespace kelvo::artgen {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;  // 0–1, straight alpha
};
constexpr Rgba rgb(int r, int g, int b, double a = 1.0) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

// The typeface, loaded once from the font file. Measures in logical pixels and draws through cairo.
class Typeface final : public TextMeasure {
public:
    explicit Typeface(const std::string& path);  // throws std::runtime_error when the file is not a usable font
    ~Typeface() override;
    Typeface(const Typeface&) = delete;
    Typeface& operator=(const Typeface&) = delete;

    TextInk measure(std::string_view text, float size, float tracking) const override;
    // Draws text with its pen origin at (x, baseline) in the context's user space (logical pixels).
    void draw(cairo_t* cr, std::string_view text, float size, float tracking, double x, double baseline) const;

private:
    struct Shaped {
        std::vector<unsigned> glyphs;
        std::vector<double> pen_x;  // pen position of each glyph, em units
        double advance = 0;         // em units
    };
    Shaped shape(std::string_view text, float tracking) const;

    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    hb_font_t* hb_ = nullptr;
    cairo_font_face_t* cairo_face_ = nullptr;
    double units_per_em_ = 1000;
};

// An ARGB image surface whose user space is in logical pixels, scaled to the image's pixels.
class Canvas {
public:
    Canvas(int width_px, int height_px, double scale_x, double scale_y);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Straight-alpha RGBA rows, top first, as PNG wants them.
    std::vector<std::uint8_t> rgba() const;

private:
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    int width_ = 0, height_ = 0;
};

void set_colour(cairo_t* cr, Rgba c);
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);

}  // namespace kelvo::artgen
