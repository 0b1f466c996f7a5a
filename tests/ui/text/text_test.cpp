// TrueType text: widths from advances and pair kerning, caret boundaries, clipping and the glyph cache.
#include "ui/text/text.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <vector>

namespace kelvo {
namespace {

TEST(Text, WidthIsTheSumOfAdvancesAndPairKerning) {
    Text text;
    Face& face = text.face();
    const float size = 20.0f;
    const float unit = size / face.units_per_em();
    // Without kerning a pair would be exactly its two plain advances; the typeface kerns these pairs tighter.
    for (const char* pair : {"AV", "To", "Ty", "LT"}) {
        SCOPED_TRACE(pair);
        const float plain = (face.advance(face.glyph_of(static_cast<unsigned char>(pair[0]))) +
                             face.advance(face.glyph_of(static_cast<unsigned char>(pair[1])))) * unit;
        EXPECT_LT(text.width(pair, size), plain - 0.1f);
    }
    // Kerning belongs to adjacent pairs only: w(abc) = w(ab) + w(bc) - w(b).
    for (const char* s : {"AVA", "ToT", "xyz", "WAV", "1.5"}) {
        SCOPED_TRACE(s);
        const std::string t = s;
        EXPECT_NEAR(text.width(t, size), text.width(t.substr(0, 2), size) + text.width(t.substr(1), size) -
                                             text.width(t.substr(1, 1), size), 1e-3f);
    }
    // One glyph per character: no ligature swallows "fi".
    std::vector<Face::Glyph> glyphs;
    face.shape("fifl", glyphs);
    EXPECT_EQ(glyphs.size(), 4u);
    EXPECT_NEAR(text.width("Save preset", 22.0f), 2.0f * text.width("Save preset", 11.0f), 1e-3f);
    EXPECT_EQ(text.width("", 11.0f), 0.0f);
}

TEST(Text, BoundariesFollowCharactersNotBytes) {
    Text text;
    const std::string s = "a\xC3\xA9z";  // a, e-acute (two bytes), z
    const auto b = text.boundaries(s, 12.0f);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_LT(b[1], b[2]);
    EXPECT_FLOAT_EQ(b[3], text.width(s, 12.0f));
}

TEST(Text, DrawClippedStaysInsideItsBoxAndGlyphsAreCachedPerSize) {
    Text text;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 30);
    cairo_t* cr = cairo_create(s);
    const Rect box{10, 5, 30, 20};
    const std::size_t before = text.face().cached_glyphs();
    text.draw_clipped(cr, 1.0f, "Wide text overflowing", {255, 255, 255, 255}, box, 14.0f);
    const std::size_t after_first = text.face().cached_glyphs();
    text.draw_clipped(cr, 1.0f, "Wide text overflowing", {255, 255, 255, 255}, box, 14.0f);
    EXPECT_EQ(text.face().cached_glyphs(), after_first) << "the same glyphs at the same size are not rasterised again";
    EXPECT_GT(after_first, before);
    text.draw(cr, 2.0f, "W", {255, 255, 255, 255}, 0, 0, 14.0f);
    EXPECT_EQ(text.face().cached_glyphs(), after_first + 1) << "another pixel size is another glyph";
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
    const int stride = cairo_image_surface_get_stride(s) / 4;
    int inside = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 80; ++x) {
            if (px[y * stride + x] == 0) continue;
            if (box.contains(static_cast<float>(x), static_cast<float>(y))) ++inside;
            else EXPECT_LT(y, 14) << "ink outside the box at " << x << "," << y;  // only the unclipped "W" at the top
        }
    }
    EXPECT_GT(inside, 20);
    cairo_surface_destroy(s);
}

}  // namespace
}  // namespace kelvo
