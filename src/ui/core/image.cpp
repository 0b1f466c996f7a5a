// PNG decoding through libpng's simplified reader, resampling through cairo's pixman filters. Main thread.
#include "ui/core/image.h"

#include <cairo.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/check.h"

namespace kelvo {
namespace {

// Lets unique_ptr release a cairo surface by dropping one reference with cairo_surface_destroy.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Rounds a scale to thousandths so that float scales differing only by rounding share a cache key,
// e.g. 1.5f gives 1500 and 1.2499f gives 1250.
std::int32_t scale_key(float scale) noexcept { return static_cast<std::int32_t>(std::lround(scale * 1000.0f)); }

// `decoded` holds one full-size surface per embedded PNG, `scaled` holds the raster drawn for each
// variant at each scale key, and `counts` tallies the work done.
struct Store {
    // Keyed by the embedded bytes: the data lives as long as the program.
    std::map<const std::uint8_t*, SurfacePtr> decoded;
    // Keyed by the variant's address, so a variant must stay at the same address while its entries
    // remain.
    std::map<std::tuple<const ImageVariant*, std::int32_t>, SurfacePtr> scaled;
    AssetCounts counts;
};

// thread_local gives each thread its own store, so surfaces built on one thread are not seen by
// another.
Store& store() {
    thread_local Store s;
    return s;
}

// "%g" drops trailing zeros, so 2.0 prints as "2" and 1.5 as "1.5" in the corrupt-image message.
std::string format_scale(float scale) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(scale));
    return buf;
}

}  // namespace

// One pass tracks both candidates. For variants at scales 1, 2 and 3, scale 1.5 picks 2, and scale
// 4 finds none above and picks 3. The comparisons are strict, so among equal scales the first
// listed wins.
const ImageVariant* choose_variant(std::span<const ImageVariant> variants, float scale) noexcept {
    const ImageVariant* above = nullptr;
    const ImageVariant* largest = nullptr;
    for (const ImageVariant& v : variants) {
        if (v.scale >= scale && (!above || v.scale < above->scale)) above = &v;
        if (!largest || v.scale > largest->scale) largest = &v;
    }
    return above ? above : largest;
}

// Example: a 40.5 logical width at scale 1.5 is 60.75, which rounds to 61.
int scaled_side(float logical, float scale) noexcept {
    return static_cast<int>(std::lround(logical * scale));
}

Decoded decode_png(std::span<const std::uint8_t> png) {
    Decoded out;
    png_image image;
    // The simplified reader needs a zeroed struct with `version` set before begin_read, which
    // fills in width and height from the header.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        out.error = image.message;
        return out;
    }
    // BGRA in memory is cairo's native-endian ARGB word on this little-endian platform.
    image.format = PNG_FORMAT_BGRA;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    // The surface is created first so libpng writes rows straight into cairo's buffer at cairo's
    // stride, which can exceed width times 4.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        png_image_free(&image);
        out.error = "image too large";
        return out;
    }
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    if (!png_image_finish_read(&image, nullptr, data, stride, nullptr)) {
        out.error = image.message;
        cairo_surface_destroy(s);
        return out;
    }
    // libpng gives straight alpha, but cairo's ARGB32 is premultiplied. Each colour byte is scaled
    // by alpha with rounding: 200 at alpha 128 gives (25600 + 127) / 255 = 100. Opaque pixels are
    // unchanged and skipped.
    for (int y = 0; y < h; ++y) {
        unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < w; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>((p[c] * a + 127) / 255);
        }
    }
    // Tells cairo that its pixel memory was written directly.
    cairo_surface_mark_dirty(s);
    out.surface = s;
    return out;
}

cairo_surface_t* raster(std::span<const ImageVariant> variants, float width, float height, float scale,
                        std::string_view name) {
    const ImageVariant* v = choose_variant(variants, scale);
    // Null when there are no variants or the chosen variant has no bytes.
    if (!v || v->png.empty()) return nullptr;
    Store& st = store();
    const auto key = std::make_tuple(v, scale_key(scale));
    if (auto it = st.scaled.find(key); it != st.scaled.end()) return it->second.get();

    // Decoded surfaces are keyed by the byte pointer, so variants sharing the same bytes are
    // decoded once.
    auto dit = st.decoded.find(v->png.data());
    if (dit == st.decoded.end()) {
        Decoded d = decode_png(v->png);
        if (!d.surface) {
            const std::string msg = "faceplate PNG for scale " + format_scale(v->scale) + " (" + std::string(name) +
                                    ") is corrupt: " + d.error;
            check_failed(msg.c_str(), __FILE__, __LINE__);
        }
        ++st.counts.decoded;
        dit = st.decoded.emplace(v->png.data(), SurfacePtr(d.surface)).first;
    }
    cairo_surface_t* src = dit->second.get();
    // Each side is clamped to at least 1 px, so a tiny logical size still gives a non-empty
    // target.
    const int tw = std::max(scaled_side(width, scale), 1), th = std::max(scaled_side(height, scale), 1);
    const int sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
    // At the exact size the decoded surface is shared. The extra reference lets each map own one,
    // so dropping the scaled entry leaves the decoded one alive.
    if (sw == tw && sh == th) {
        cairo_surface_reference(src);
        return st.scaled.emplace(key, SurfacePtr(src)).first->second.get();
    }
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
    cairo_t* cr = cairo_create(dst);
    // Example: a 200×100 decoded image drawn into a 150×75 target scales by 0.75 on both axes.
    cairo_scale(cr, static_cast<double>(tw) / sw, static_cast<double>(th) / sh);
    cairo_set_source_surface(cr, src, 0, 0);
    // BEST is pixman's separable cubic convolution, the filter for a one-off resample.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    // PAD repeats the edge pixels, so the cubic filter does not blend the border with transparent
    // space outside the image.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // SOURCE writes the filtered pixels as they are rather than compositing them over the new
    // surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(dst);
    ++st.counts.resampled;
    return st.scaled.emplace(key, SurfacePtr(dst)).first->second.get();
}

// Decoded images are kept, so returning to a dropped scale costs only a resample, not a decode.
void drop_other_scales(float keep) {
    Store& st = store();
    const std::int32_t k = scale_key(keep);
    std::erase_if(st.scaled, [k](const auto& entry) { return std::get<1>(entry.first) != k; });
}

// Counts are not reset, so asset_counts keeps totalling across clears.
void forget_assets() {
    Store& st = store();
    st.scaled.clear();
    st.decoded.clear();
}

AssetCounts asset_counts() noexcept { return store().counts; }

}  // namespace kelvo
