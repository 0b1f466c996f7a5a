// TrueType text in the embedded typeface: advances and pair kerning from its tables, glyphs rasterised once per
// pixel size. Main thread; a `Face` and its glyph cache belong to the thread that made them.
//
// Coordinates are logical pixels; `scale` is physical pixels per logical pixel (the frame's scale). Drawing goes
// through the cairo context's clip but ignores its transform: glyphs land on whole physical pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/colour.h"
#include "ui/text/rect.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace kelvo {

enum class Align : std::uint8_t { Left, Centre, Right };

class Face {
public:
    // Stops the program when the font cannot be loaded: the bytes are part of the build.
    explicit Face(std::span<const std::uint8_t> font);
    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // The embedded Jost Medium, one per thread.
    static Face& embedded();

    struct Glyph {
        std::uint32_t id = 0;
        float x_advance = 0.0f;  // font units, kerning included
    };
    // Shapes one line: glyphs and their advances with the font's pair kerning (no ligatures).
    void shape(std::string_view utf8, std::vector<Glyph>& out);
    float units_per_em() const noexcept { return upem_; }
    float ascender() const noexcept { return ascender_; }  // font units
    float descender() const noexcept { return descender_; }  // font units, positive below the baseline
    // Plain advance of one glyph in font units, without kerning.
    float advance(std::uint32_t glyph) const;
    std::uint32_t glyph_of(char32_t ch) const;

    struct Bitmap {
        cairo_surface_t* surface = nullptr;  // A8 coverage; null for an empty glyph
        int left = 0;                        // physical pixels from the pen to the bitmap's left edge
        int top = 0;                         // physical pixels from the baseline up to the bitmap's top
    };
    // The coverage of a glyph at a pixel size, rasterised on first use and kept.
    const Bitmap& bitmap(std::uint32_t glyph, float pixel_size);
    std::size_t cached_glyphs() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    float upem_ = 1000.0f;
    float ascender_ = 0.0f;
    float descender_ = 0.0f;
};

class Text {
public:
    explicit Text(Face& face = Face::embedded()) : face_(&face) {}

    // Logical width of one line at `size` logical pixels: the sum of advances and pair kerning.
    float width(std::string_view utf8, float size) const;
    // Logical x offset of every character boundary (one more entry than characters), for carets.
    std::vector<float> boundaries(std::string_view utf8, float size) const;
    float ascent(float size) const;
    float descent(float size) const;

    // Baseline at `baseline`, pen starting at `x`.
    void draw(cairo_t* cr, float scale, std::string_view utf8, Rgba colour, float x, float baseline, float size) const;
    // Vertically centred in `box`, aligned horizontally and clipped to it.
    void draw_clipped(cairo_t* cr, float scale, std::string_view utf8, Rgba colour, Rect box, float size,
                      Align align = Align::Left) const;

    Face& face() const noexcept { return *face_; }

private:
    Face* face_;
};

}  // namespace kelvo
