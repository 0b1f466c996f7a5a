// Embedded faceplate images: variant choice by scale, PNG decoding, and the per-thread store of decoded and
// resampled rasters. Main thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/model/skin.h"

typedef struct _cairo_surface cairo_surface_t;

namespace kelvo {

// The variant with the smallest scale >= `scale`, else the one with the largest; null when there are none.
const ImageVariant* choose_variant(std::span<const ImageVariant> variants, float scale) noexcept;

// Decodes an 8-bit RGBA PNG into a premultiplied ARGB32 surface the caller owns; on failure, the decoder's message
// (and a null surface).
struct Decoded {
    cairo_surface_t* surface = nullptr;
    std::string error;
};
Decoded decode_png(std::span<const std::uint8_t> png);

// Physical pixel size of an image of logical size (w, h) at a scale.
int scaled_side(float logical, float scale) noexcept;

// A raster ready to draw at `scale`: the chosen variant, decoded once and, when its size is not exactly the
// logical size times the scale, resampled once (bicubic) to that size. Null when there are no variants. The store
// owns the surface; it stays valid until `drop_other_scales` drops its scale. A corrupt PNG stops the program with
// "faceplate PNG for scale {scale} ({name}) is corrupt: {error}".
cairo_surface_t* raster(std::span<const ImageVariant> variants, float width, float height, float scale,
                        std::string_view name);

// Releases the rasters resampled for any scale but `keep` (decoded images stay).
void drop_other_scales(float keep);

// Empties this thread's store, for images whose bytes change while the program runs (tests, reloaded art).
void forget_assets();

// Counts decodes and resamples done by this thread's store, to show that each happens once.
struct AssetCounts {
    std::size_t decoded = 0;
    std::size_t resampled = 0;
};
AssetCounts asset_counts() noexcept;

}  // namespace kelvo
