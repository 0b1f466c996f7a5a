// PNG encoding through libpng into memory. Build-time tool, single thread.
#include "png_out.h"

#include <png.h>

#include <stdexcept>

namespace kelvo::artgen {
namespace {

// libpng write callback: appends each block libpng emits to the vector registered as the I/O
// pointer, so out holds the file in write order.
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Output goes to memory, so there is nothing to flush, but libpng still takes a flush callback.
void no_flush(png_structp) {}

}  // namespace

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba, int width, int height) {
    // An RGBA image needs four bytes per pixel, so 3 × 2 pixels must arrive as exactly 24 bytes.
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw std::runtime_error("pixel buffer does not match the image size");
    }
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        // Frees whichever of the two structures was created before the failure.
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not start");
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    // libpng reports errors by jumping back here with a nonzero result; the structures are freed
    // before throwing.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng could not encode an image");
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Fixed settings so that the same pixels always give the same bytes.
    png_set_compression_level(png, 6);
    png_set_filter(png, 0, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH);
    for (int y = 0; y < height; ++y) {
        // Row y starts y × width × 4 bytes into the buffer; libpng's row type is non-const.
        rows[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4);
    }
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace kelvo::artgen
