// The embedded faceplate images: every background and sprite layer decodes as 8-bit RGBA of its exact size.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <string>

#include "app/faceplate.h"
#include "app/skins.h"

namespace kelvo {
namespace {

struct Decoded {
    bool ok = false;
    std::string error;
    unsigned width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
};

// Decodes the whole image, not just its header, so a truncated or corrupt stream fails too.
Decoded decode(std::span<const std::uint8_t> png) {
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        d.error = image.message;
        return d;
    }
    d.width = image.width;
    d.height = image.height;
    d.bit_depth = PNG_IMAGE_SAMPLE_COMPONENT_SIZE(image.format) * 8;
    d.colour_type = image.format == PNG_FORMAT_RGBA ? PNG_COLOR_TYPE_RGBA : -1;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        d.error = image.message;
        return d;
    }
    d.ok = true;
    return d;
}

void expect_variants(std::span<const ImageVariant> variants, float w, float h, const std::string& what) {
    ASSERT_EQ(variants.size(), SKIN_SCALES.size()) << what;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const ImageVariant& v = variants[i];
        SCOPED_TRACE(what + " at " + std::to_string(v.scale));
        EXPECT_EQ(v.scale, SKIN_SCALES[i]);
        ASSERT_FALSE(v.png.empty());
        const Decoded d = decode(v.png);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, std::lround(w * v.scale));
        EXPECT_EQ(d.height, std::lround(h * v.scale));
        EXPECT_EQ(d.bit_depth, 8);
        EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_RGBA);
    }
}

TEST(FaceplateArt, BackgroundsAreFullWindowRgbaAtEachScale) {
    expect_variants(BASE_FACEPLATE.variants, FACEPLATE_WIDTH, FACEPLATE_HEIGHT, "base");
    for (std::size_t p = 0; p < PAGE_BACKGROUNDS.size(); ++p) {
        EXPECT_EQ(PAGE_BACKGROUNDS[p]->width, FACEPLATE_WIDTH);
        EXPECT_EQ(PAGE_BACKGROUNDS[p]->height, FACEPLATE_HEIGHT);
        expect_variants(PAGE_BACKGROUNDS[p]->variants, FACEPLATE_WIDTH, FACEPLATE_HEIGHT,
                        "page " + std::to_string(p));
    }
    // 1.0 → 1060 × 586, 1.5 → 1590 × 879, 2.0 → 2120 × 1172.
    EXPECT_EQ(decode(BASE_FACEPLATE.variants[1].png).height, 879u);
}

TEST(FaceplateArt, EverySkinLayerHasItsLogicalSizeTimesTheScale) {
    for (const Skin* skin : SKINS) {
        for (std::size_t l = 0; l < skin->layers.size(); ++l) {
            const SkinLayer& layer = skin->layers[l];
            expect_variants(layer.variants, layer.width, layer.height,
                            std::string(skin->name) + " layer " + std::to_string(l));
        }
    }
}

// Variants are found by pixel size, so images of equal size must be equal: the 72-pixel knob frames and the
// 36 × 22 fader caps are shared between their skins.
TEST(FaceplateArt, EqualPixelSizesShareTheirImage) {
    auto same = [](const SkinLayer& a, std::size_t ia, const SkinLayer& b, std::size_t ib) {
        const auto x = a.variants[ia].png, y = b.variants[ib].png;
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
    };
    for (std::size_t l = 0; l < 9; ++l) EXPECT_TRUE(same(KNOB_48.layers[l], 1, KNOB_36.layers[l], 2)) << l;
    for (std::size_t l = 2; l < 4; ++l) EXPECT_TRUE(same(FADER_24X130.layers[l], 1, FADER_18X82.layers[l], 2)) << l;
    // And the body frames differ from one another: together they turn the cap.
    EXPECT_FALSE(same(KNOB_36.layers[1], 0, KNOB_36.layers[2], 0));
}

}  // namespace
}  // namespace kelvo
