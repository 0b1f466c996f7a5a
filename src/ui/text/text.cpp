// Shaping with HarfBuzz (advances and GPOS pair kerning), glyph coverage with FreeType, drawing with cairo.
// Main thread.
#include "ui/text/text.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/check.h"
#include "embedded/kelvo_font.h"

namespace kelvo {

// Holds the FreeType and HarfBuzz handles for one face plus the rasterised glyph cache; ft_size_64
// starts at -1 so the first bitmap request always sets the FreeType size.
struct Face::Impl {
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb_font = nullptr;
    hb_buffer_t* buffer = nullptr;
    float ft_size_64 = -1.0f;
    std::unordered_map<std::uint64_t, Bitmap> bitmaps;

    // Cached surfaces go first, then the HarfBuzz objects in reverse order of creation, and the
    // FreeType face before the library that owns it.
    ~Impl() {
        for (auto& [key, b] : bitmaps) {
            if (b.surface) cairo_surface_destroy(b.surface);
        }
        if (buffer) hb_buffer_destroy(buffer);
        if (hb_font) hb_font_destroy(hb_font);
        if (hb_face) hb_face_destroy(hb_face);
        if (blob) hb_blob_destroy(blob);
        if (ft) FT_Done_Face(ft);
        if (library) FT_Done_FreeType(library);
    }
};

// Neither FreeType's memory face nor the read-only blob copies the bytes, so the font span must
// outlive the Face.
Face::Face(std::span<const std::uint8_t> font) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    KELVO_CHECK(FT_Init_FreeType(&m.library) == 0, "FreeType could not start");
    KELVO_CHECK(FT_New_Memory_Face(m.library, font.data(), static_cast<FT_Long>(font.size()), 0, &m.ft) == 0,
                "the embedded font is not a usable TrueType face");
    m.blob = hb_blob_create(reinterpret_cast<const char*>(font.data()), static_cast<unsigned>(font.size()),
                            HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    m.hb_face = hb_face_create(m.blob, 0);
    m.hb_font = hb_font_create(m.hb_face);
    upem_ = static_cast<float>(hb_face_get_upem(m.hb_face));
    // Unscaled font units: sizes are applied by the caller, so one shaping serves every size.
    hb_font_set_scale(m.hb_font, static_cast<int>(upem_), static_cast<int>(upem_));
    hb_font_extents_t extents{};
    hb_font_get_h_extents(m.hb_font, &extents);
    ascender_ = static_cast<float>(extents.ascender);
    // HarfBuzz reports the descender as negative; negating it makes it a positive distance below
    // the baseline.
    descender_ = static_cast<float>(-extents.descender);
    m.buffer = hb_buffer_create();
}

Face::~Face() = default;

// Each thread builds its own Face on first call, which keeps every glyph cache on the thread that
// uses it.
Face& Face::embedded() {
    thread_local Face face(fonts::jost_medium());
    return face;
}

// Reuses the one HarfBuzz buffer, so calls must not overlap; empty text yields no glyphs without
// shaping.
void Face::shape(std::string_view utf8, std::vector<Glyph>& out) {
    out.clear();
    if (utf8.empty()) return;
    hb_buffer_t* buf = impl_->buffer;
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, utf8.data(), static_cast<int>(utf8.size()), 0, static_cast<int>(utf8.size()));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buf, hb_language_from_string("en", -1));
    // Pair kerning only: one glyph per character keeps caret positions simple.
    static const hb_feature_t FEATURES[] = {
        {HB_TAG('k', 'e', 'r', 'n'), 1, 0, ~0u}, {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
        {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}, {HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u},
    };
    hb_shape(impl_->hb_font, buf, FEATURES, 4);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) out.push_back({info[i].codepoint, static_cast<float>(pos[i].x_advance)});
}

float Face::advance(std::uint32_t glyph) const {
    return static_cast<float>(hb_font_get_glyph_h_advance(impl_->hb_font, glyph));
}

std::uint32_t Face::glyph_of(char32_t ch) const {
    hb_codepoint_t g = 0;
    hb_font_get_nominal_glyph(impl_->hb_font, ch, &g);
    return g;
}

// The key puts the glyph id in the upper 32 bits and the size in 26.6 fixed point in the lower: 12
// px becomes 768, and 12.01 px rounds to 769, so sizes closer than 1/64 px share an entry. At 72
// dpi the char size in points equals pixels.
const Face::Bitmap& Face::bitmap(std::uint32_t glyph, float pixel_size) {
    Impl& m = *impl_;
    const float size_64 = std::round(pixel_size * 64.0f);
    const std::uint64_t key = (static_cast<std::uint64_t>(glyph) << 32) | static_cast<std::uint32_t>(size_64);
    if (auto it = m.bitmaps.find(key); it != m.bitmaps.end()) return it->second;
    Bitmap b;
    if (m.ft_size_64 != size_64) {
        FT_Set_Char_Size(m.ft, 0, static_cast<FT_F26Dot6>(size_64), 72, 72);
        m.ft_size_64 = size_64;
    }
    // Light hinting snaps only vertically, so horizontal placement keeps the shaped advances.
    if (FT_Load_Glyph(m.ft, glyph, FT_LOAD_TARGET_LIGHT) == 0 && FT_Render_Glyph(m.ft->glyph, FT_RENDER_MODE_LIGHT) == 0) {
        const FT_Bitmap& bm = m.ft->glyph->bitmap;
        b.left = m.ft->glyph->bitmap_left;
        b.top = m.ft->glyph->bitmap_top;
        // Glyphs that fail to load or render, are blank, or are not 8-bit grey are still cached
        // with a null surface, so they are skipped when drawing and never retried.
        if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
            b.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
            unsigned char* dst = cairo_image_surface_get_data(b.surface);
            const int stride = cairo_image_surface_get_stride(b.surface);
            // Rows are copied one at a time because FreeType's pitch and cairo's stride can
            // differ; mark_dirty tells cairo its data was written directly.
            for (int y = 0; y < h; ++y) std::memcpy(dst + y * stride, bm.buffer + y * bm.pitch, static_cast<std::size_t>(w));
            cairo_surface_mark_dirty(b.surface);
        }
    }
    return m.bitmaps.emplace(key, b).first->second;
}

std::size_t Face::cached_glyphs() const noexcept { return impl_->bitmaps.size(); }

namespace {
// One scratch glyph list per thread, refilled by every shape call from width and draw.
thread_local std::vector<Face::Glyph> SHAPED;
}  // namespace

// For example, 2000 font units of advance at size 12 with 1000 units per em gives 24 logical
// pixels.
float Text::width(std::string_view utf8, float size) const {
    face_->shape(utf8, SHAPED);
    float units = 0.0f;
    for (const auto& g : SHAPED) units += g.x_advance;
    return units * size / face_->units_per_em();
}

// Each boundary reshapes the whole prefix, so kerning across the boundary is included. For
// example, "aé" is three bytes: boundaries come at byte 1 and byte 3, giving three entries.
std::vector<float> Text::boundaries(std::string_view utf8, float size) const {
    std::vector<float> out{0.0f};
    for (std::size_t i = 1; i <= utf8.size(); ++i) {
        // A boundary sits before every byte that does not continue a UTF-8 sequence.
        if (i == utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) out.push_back(width(utf8.substr(0, i), size));
    }
    return out;
}

float Text::ascent(float size) const { return face_->ascender() * size / face_->units_per_em(); }
float Text::descent(float size) const { return face_->descender() * size / face_->units_per_em(); }

void Text::draw(cairo_t* cr, float scale, std::string_view utf8, Rgba colour, float x, float baseline,
                float size) const {
    if (utf8.empty() || colour.a == 0) return;
    face_->shape(utf8, SHAPED);
    // The loop works on its own copy, not on the shared thread-local buffer.
    const std::vector<Face::Glyph> glyphs = SHAPED;
    const float px = size * scale;
    const float unit = px / face_->units_per_em();
    cairo_save(cr);
    // Positions are computed in physical pixels here: the pen keeps fractional advances but each
    // glyph is placed at the rounded pen, and the baseline is rounded once.
    cairo_identity_matrix(cr);
    set_source(cr, colour);
    float pen = x * scale;
    const float base = std::round(baseline * scale);
    for (const auto& g : glyphs) {
        const Face::Bitmap& b = face_->bitmap(g.id, px);
        if (b.surface) {
            cairo_mask_surface(cr, b.surface, std::round(pen) + b.left, base - static_cast<float>(b.top));
        }
        pen += g.x_advance * unit;
    }
    cairo_restore(cr);
}

void Text::draw_clipped(cairo_t* cr, float scale, std::string_view utf8, Rgba colour, Rect box, float size,
                        Align align) const {
    // Slack goes negative when the text is wider than the box, so centred or right-aligned text
    // starts left of the box and the clip trims it.
    if (box.width <= 0.0f || box.height <= 0.0f) return;
    float x = box.x;
    if (align != Align::Left) {
        const float slack = box.width - width(utf8, size);
        x += align == Align::Centre ? slack / 2.0f : slack;
    }
    const float asc = ascent(size), desc = descent(size);
    // Centres the ascent-plus-descent band: a box at y 0, height 20, with ascent 10 and descent 4
    // puts the baseline at 3 + 10 = 13.
    const float baseline = box.y + (box.height - (asc + desc)) / 2.0f + asc;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    // The clip is widened outward to whole physical pixels so edge pixels of the box are not cut.
    cairo_rectangle(cr, std::floor(box.x * scale), std::floor(box.y * scale),
                    std::ceil((box.x + box.width) * scale) - std::floor(box.x * scale),
                    std::ceil((box.y + box.height) * scale) - std::floor(box.y * scale));
    cairo_clip(cr);
    draw(cr, scale, utf8, colour, x, baseline, size);
    cairo_restore(cr);
}

}  // namespace kelvo
