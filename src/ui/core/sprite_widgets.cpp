// Sprite widgets: knob, fader (and selector mode), switch and tab, drawn from a skin's layers. Main thread.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/image.h"
#include "ui/core/widgets.h"
#include "ui/model/skin.h"

namespace kelvo {
namespace {

// NaN and infinities draw as 0 and out-of-range values are pinned, e.g. 1.3 becomes 1.
float clamp01(float v) noexcept { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// The caller must pass an index below skin.layers.size().
cairo_surface_t* layer_raster(const Skin& skin, std::size_t layer, float scale) {
    const SkinLayer& l = skin.layers[layer];
    return raster(l.variants, l.width, l.height, scale, skin.name);
}

class SpriteKnob final : public Widget {
public:
    explicit SpriteKnob(const Skin& skin) : skin_(skin) {}
    void draw(cairo_t* cr, const Control& c, float scale, const ControlDisplay& d) override {
        const int n = static_cast<int>(skin_.layers.size());
        const float v = clamp01(d.value);
        const float angle = knob_angle(v, skin_.sweep_deg);
        const float cx = c.x + c.width / 2.0f, cy = c.y + c.height / 2.0f;
        auto put = [&](int layer, float degrees) {
            if (cairo_surface_t* img = layer_raster(skin_, static_cast<std::size_t>(layer), scale)) {
                draw_image(cr, img, scale, c.x, c.y, degrees, cx, cy);
            }
        };
        // Stepped mode: one of layers 1..n-1, chosen by knob_frame from the angle within a step,
        // is drawn unrotated. Layer 0 is then drawn on top, rotated by the full angle.
        if (skin_.step_deg > 0.0f && n >= 2) {
            put(knob_frame(angle, skin_.step_deg, n), 0.0f);
            put(0, angle);
        } else if (n < 3) {
            put(0, 0.0f);
            if (n == 2) put(1, angle);
        } else {
            // Otherwise the layers are a strip of frames indexed by value, e.g. n = 5 and v = 0.6
            // give round(2.4) = 2.
            put(std::min(static_cast<int>(std::lround(static_cast<float>(n - 1) * v)), n - 1), 0.0f);
        }
    }

private:
    const Skin& skin_;
};

class SpriteFader final : public Widget {
public:
    SpriteFader(const Skin& skin, bool selector) : skin_(skin), selector_(selector), slot_(default_widget(
        selector ? ControlKind::Selector : ControlKind::Fader)) {}
    void draw(cairo_t* cr, const Control& c, float scale, const ControlDisplay& d) override {
        const std::size_t n = skin_.layers.size();
        cairo_surface_t* track = n > 0 ? layer_raster(skin_, 0, scale) : nullptr;
        // Selector mode, a missing track image, or fewer than three layers all fall back to the
        // default widget.
        if (selector_ || !track || n < 3) {
            slot_->draw(cr, c, scale, d);
            return;
        }
        const float v = clamp01(d.value);
        // The cap is the smaller of 60% of the width and 25% of the height, e.g. a 20×100 control
        // gets min(12, 25) = 12.
        const float cap = std::min(0.6f * c.width, 0.25f * c.height);
        // The cap top runs from the bottom at v = 0 to the top at v = 1. With y = 0, height 100,
        // cap 12 and v = 0.25, it sits at 0.75 × 88 = 66.
        const float cap_top = c.y + (1.0f - v) * std::max(c.height - cap, 1.0f);
        // Only a four-layer skin has a dark cap (layer 3). When dimmed, that cap is drawn and the
        // lit fill is skipped.
        const bool dark = n == 4 && d.dimmed;
        draw_image(cr, track, scale, c.x, c.y);
        if (!dark) {
            if (cairo_surface_t* lit = layer_raster(skin_, 1, scale)) {
                cairo_save(cr);
                // The lit layer is clipped from the cap's centre down to the bottom, so the fill
                // grows as the value rises.
                const float from = cap_top + cap / 2.0f;
                cairo_rectangle(cr, c.x, from, c.width, c.y + c.height - from);
                cairo_clip(cr);
                draw_image(cr, lit, scale, c.x, c.y);
                cairo_restore(cr);
            }
        }
        // The cap is layer 3 when dark, otherwise layer 2 (for n = 3 that is n - 1 = 2).
        const std::size_t cap_layer = dark ? 3 : (n >= 4 ? 2 : n - 1);
        if (cairo_surface_t* img = layer_raster(skin_, cap_layer, scale)) draw_image(cr, img, scale, c.x, cap_top);
    }
    bool draws_dimmed() const override { return !selector_ && skin_.layers.size() == 4; }

private:
    const Skin& skin_;
    bool selector_;
    std::unique_ptr<Widget> slot_;
};

class SpriteSwitch final : public Widget {
public:
    explicit SpriteSwitch(const Skin& skin) : skin_(skin) {}
    void draw(cairo_t* cr, const Control& c, float scale, const ControlDisplay& d) override {
        const int n = static_cast<int>(skin_.layers.size());
        if (n == 0) return;
        const float v = clamp01(d.value);
        // Two layers or fewer switch at 0.5. More layers take a frame per value step, e.g. n = 3
        // and v = 0.5 give frame 1. A single layer always shows frame 0.
        const int frame = n <= 2 ? (v >= 0.5f ? std::min(1, n - 1) : 0)
                                 : static_cast<int>(std::lround(static_cast<float>(n - 1) * v));
        if (cairo_surface_t* img = layer_raster(skin_, static_cast<std::size_t>(frame), scale)) {
            draw_image(cr, img, scale, c.x, c.y);
        }
    }

private:
    const Skin& skin_;
};

class SpriteTab final : public Widget {
public:
    explicit SpriteTab(const Skin& skin) : skin_(skin) {}
    void draw(cairo_t* cr, const Control& c, float scale, const ControlDisplay& d) override {
        const int n = static_cast<int>(skin_.layers.size());
        if (n == 0) return;
        // With four or more layers, `active` picks the pair and value >= 0.5 picks within it, so
        // active with value 1 gives frame 3. The clamp keeps small skins in range, so n = 1 always
        // shows frame 0.
        int frame = n < 4 ? (d.active ? 1 : 0) : 2 * (d.active ? 1 : 0) + (d.value >= 0.5f ? 1 : 0);
        frame = std::min(frame, n - 1);
        if (cairo_surface_t* img = layer_raster(skin_, static_cast<std::size_t>(frame), scale)) {
            draw_image(cr, img, scale, c.x, c.y);
        }
    }

private:
    const Skin& skin_;
};

// Every layer needs at least one variant; otherwise widget_for uses the default widget.
bool has_images(const Skin& skin) {
    return !skin.layers.empty() &&
           std::all_of(skin.layers.begin(), skin.layers.end(), [](const SkinLayer& l) { return !l.variants.empty(); });
}

}  // namespace

// Centres the sweep on zero: with a 270° sweep, v = 0 gives -135 and v = 1 gives 135.
float knob_angle(float value, float sweep_deg) noexcept { return (clamp01(value) - 0.5f) * sweep_deg; }

// The angle within one step maps onto bodies 1..layers-1 and wraps. With step 30 and 4 layers, -40
// gives fmod -10, then 20, then round(2.0) = 2, and 2 % 3 + 1 = 3. An angle of 29 rounds to 3 and
// wraps to body 1.
int knob_frame(float angle_deg, float step_deg, int layers) noexcept {
    if (layers < 2 || step_deg <= 0.0f) return 0;
    float a = std::fmod(angle_deg, step_deg);
    if (a < 0.0f) a += step_deg;
    const int bodies = layers - 1;
    return static_cast<int>(std::lround(a / step_deg * static_cast<float>(bodies))) % bodies + 1;
}

void draw_image(cairo_t* cr, cairo_surface_t* image, float scale, float x, float y, float degrees, float cx,
                float cy) {
    cairo_save(cr);
    // The identity matrix makes positions logical × scale in device pixels and ignores any earlier
    // transform. This fits rasters already resampled to device size.
    cairo_identity_matrix(cr);
    // Rotation is about (cx, cy) in device space and is applied before the image is moved to (x,
    // y).
    if (degrees != 0.0f) {
        cairo_translate(cr, cx * scale, cy * scale);
        cairo_rotate(cr, degrees * static_cast<float>(M_PI) / 180.0f);
        cairo_translate(cr, -cx * scale, -cy * scale);
    }
    cairo_translate(cr, x * scale, y * scale);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

std::unique_ptr<Widget> widget_for(const Control& c) {
    // Controls with no skin, a skin lacking images, or a kind with no sprite widget get the
    // default widget.
    if (!c.skin || !has_images(*c.skin)) return default_widget(c.kind);
    switch (c.kind) {
        case ControlKind::Knob: return std::make_unique<SpriteKnob>(*c.skin);
        case ControlKind::Fader: return std::make_unique<SpriteFader>(*c.skin, false);
        case ControlKind::Selector: return std::make_unique<SpriteFader>(*c.skin, true);
        case ControlKind::Toggle:
        case ControlKind::Button:
        case ControlKind::Radio: return std::make_unique<SpriteSwitch>(*c.skin);
        case ControlKind::Tab: return std::make_unique<SpriteTab>(*c.skin);
        default: return default_widget(c.kind);
    }
}

}  // namespace kelvo
