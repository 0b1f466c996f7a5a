// Damage bookkeeping and region repainting. Main thread.
#include "ui/core/compositor.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "base/check.h"
#include "ui/core/dot_font.h"
#include "ui/core/image.h"
#include "ui/model/bindings.h"
#include "ui/model/skin.h"

namespace kelvo {
namespace {

// Window colour where no faceplate image is embedded.
constexpr Rgba PLAIN_FACEPLATE = rgb(30, 30, 33);
// BADGE_CELL is the badge's dot size in logical pixels. The dot font is 5 dots tall, so its text
// is 5 * 1.5 = 7.5 high, and in a 13.5 box that leaves (13.5 - 7.5) / 2 = 3 above and below.
constexpr float BADGE_CELL = 1.5f;
constexpr float BADGE_HEIGHT = 13.5f;

// out = (drawn * 102 + background * 154 + 128) / 256 per byte: 40 % of the control over the background.
void dim_blend(std::uint32_t* drawn, const std::uint32_t* background, int count) noexcept {
    // Each of the four bytes is blended on its own, so channel order and alpha stay as stored. The
    // weights sum to 256, so no byte passes 255. For example, drawn 200 over background 50 gives
    // (20400 + 7700 + 128) >> 8 = 110.
    for (int i = 0; i < count; ++i) {
        const std::uint32_t d = drawn[i], b = background[i];
        std::uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const std::uint32_t dc = (d >> shift) & 0xFFu, bc = (b >> shift) & 0xFFu;
            out |= ((dc * 102u + bc * 154u + 128u) >> 8) << shift;
        }
        drawn[i] = out;
    }
}

// Narrows the current clip; callers wrap it in cairo_save/cairo_restore so the clip does not carry
// over to later drawing.
void clip_to(cairo_t* cr, IRect r) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
}

}  // namespace

// Every page group starts on page 0. set_scale then derives the frame size and control rectangles
// and damages the whole frame, so the first render paints everything.
Compositor::Compositor(const Layout& layout, float scale) : layout_(layout), pages_(layout.groups.size(), 0) {
    set_scale(scale);
}

void Compositor::set_scale(float scale) {
    // Zero, negative, NaN and infinite scales stop the program, since every physical size is
    // derived from the scale.
    KELVO_CHECK(scale > 0.0f && std::isfinite(scale), "the editor scale must be positive");
    scale_ = scale;
    drop_other_scales(scale);
    // Rounds to nearest. A 400 x 300 layout at scale 1.25 gives 500 x 375, and a width of 301 at
    // 1.5 gives lround(451.5) = 452.
    frame_ = {static_cast<int>(std::lround(layout_.width * scale)), static_cast<int>(std::lround(layout_.height * scale))};
    const IRect whole{0, 0, frame_.width, frame_.height};
    rects_.clear();
    rects_.reserve(layout_.controls.size());
    // A control lying wholly outside the frame gets an empty rectangle, so it is never damaged or
    // drawn.
    for (const Control& c : layout_.controls) {
        rects_.push_back(to_physical({c.x, c.y, c.width, c.height}, scale).intersect(whole));
    }
    // Old damage is in the previous scale's pixels, so it is replaced by the whole frame.
    damage_all();
}

void Compositor::damage(IRect r) {
    // Clipping first turns off-frame and empty rectangles into no-ops.
    r = r.intersect({0, 0, frame_.width, frame_.height});
    if (r.empty()) return;
    // Keeps the list free of nested rectangles: a rectangle inside an existing one is dropped, and
    // existing ones inside the new one are removed. Rectangles that only overlap both stay.
    for (const IRect& d : damage_) {
        if (d.contains(r)) return;
    }
    std::erase_if(damage_, [&](const IRect& d) { return r.contains(d); });
    damage_.push_back(r);
}

void Compositor::damage_all() {
    damage_.clear();
    // With a zero-sized frame the list stays empty, so render returns at once.
    if (frame_.width > 0 && frame_.height > 0) damage_.push_back({0, 0, frame_.width, frame_.height});
}

bool Compositor::hidden_by_overlay(IRect r) const {
    // Only an opaque overlay that fully contains r hides it. Partial cover still counts as
    // visible, and null overlays are skipped.
    auto covers = [&](const std::shared_ptr<Overlay>& o) {
        return o && o->opaque() && to_physical(o->rect(), scale_).contains(r);
    };
    if (covers(top_)) return true;
    return std::any_of(overlays_.begin(), overlays_.end(), covers);
}

void Compositor::damage_control(ControlId control) {
    KELVO_CHECK(control < rects_.size(), "control id out of range");
    const IRect r = rects_[control];
    // A control wholly under an opaque overlay is not damaged. Removing that overlay damages the
    // overlay's rectangle, which repaints the control.
    if (r.empty() || hidden_by_overlay(r)) return;
    damage(r);
}

void Compositor::damage_part(ControlId control, Rect logical) {
    KELVO_CHECK(control < rects_.size(), "control id out of range");
    // A part of a control on a hidden page is ignored.
    if (!shown(control)) return;
    // The part is cut to the control's frame-clipped rectangle, so a part reaching past the
    // control damages only the control's own pixels.
    const IRect r = to_physical(logical, scale_).intersect(rects_[control]);
    if (r.empty() || hidden_by_overlay(r)) return;
    damage(r);
}

void Compositor::show_page(std::uint16_t group, std::uint16_t page) {
    KELVO_CHECK(group < layout_.groups.size(), "page group out of range");
    const PageGroup& g = layout_.groups[group];
    // An out-of-range page stops the program with a message naming the group and the page.
    if (page >= g.pages.size()) {
        const std::string msg = str_cat("page group ", g.name, " has no page ", std::to_string(page));
        check_failed(msg.c_str(), __FILE__, __LINE__);
    }
    if (pages_[group] == page) return;
    pages_[group] = page;
    // Only the group's rectangle is damaged. render then draws just the controls whose page is now
    // shown.
    damage(to_physical({g.x, g.y, g.width, g.height}, scale_));
}

void Compositor::damage_overlay(const Overlay* o) {
    // Accepts null, so an empty top_ can be passed without a check.
    if (o) damage(to_physical(o->rect(), scale_));
}

void Compositor::push_overlay(std::shared_ptr<Overlay> overlay) {
    if (!overlay) return;
    damage_overlay(overlay.get());
    overlays_.push_back(std::move(overlay));
}

void Compositor::pop_overlay() {
    if (overlays_.empty()) return;
    // Damages the overlay while it is still held, so the controls it covered are repainted on the
    // next render.
    damage_overlay(overlays_.back().get());
    overlays_.pop_back();
}

void Compositor::set_overlays(std::vector<std::shared_ptr<Overlay>> overlays) {
    // Both the old and the new overlays are damaged: what the old ones hid and what the new ones
    // cover.
    for (const auto& o : overlays_) damage_overlay(o.get());
    overlays_ = std::move(overlays);
    for (const auto& o : overlays_) damage_overlay(o.get());
}

void Compositor::set_top(std::shared_ptr<Overlay> overlay) {
    // The same pointer changes nothing. A different one damages both the old and the new top
    // rectangles.
    if (overlay == top_) return;
    damage_overlay(top_.get());
    top_ = std::move(overlay);
    damage_overlay(top_.get());
}

IRect Compositor::badge_rect(const std::string& text) const {
    // The width is a 3-pixel margin on each side plus 4 cells per character minus the trailing
    // gap. Five characters give 6 + 19 * 1.5 = 34.5, placed 4 logical pixels from the left and
    // bottom edges.
    const float w = 6.0f + (static_cast<float>(text.size()) * 4.0f - 1.0f) * BADGE_CELL;
    return to_physical({4.0f, layout_.height - 4.0f - BADGE_HEIGHT, w, BADGE_HEIGHT}, scale_);
}

void Compositor::set_badge(std::optional<std::string> text) {
    // Equal texts, or two empty optionals, change nothing. Otherwise both the old and the new
    // boxes are damaged, so a shorter text clears the old width.
    if (text == badge_) return;
    if (badge_) damage(badge_rect(*badge_));
    badge_ = std::move(text);
    if (badge_) damage(badge_rect(*badge_));
}

std::uint64_t Compositor::damage_mark() const noexcept {
    // Mixes each rectangle's four fields into one word, then folds the words in list order with
    // factor 31. The mark therefore depends on order as well as values, and an empty list gives 0.
    std::uint64_t h = 0;
    for (const IRect& r : damage_) {
        std::uint64_t m = static_cast<std::uint32_t>(r.x);
        m = m * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(r.y);
        m = m * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(r.width);
        m = m * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(r.height);
        h = h * 31 + (m ^ (m >> 29));
    }
    return h;
}

bool Compositor::shown(ControlId control) const {
    const Control& c = layout_.controls[control];
    if (!c.has_page) return true;
    // A page_group beyond pages_ is treated as showing page 0.
    const std::uint16_t page = c.page_group < pages_.size() ? pages_[c.page_group] : 0;
    return page == c.page;
}

bool Compositor::will_draw(ControlId control) const {
    // Out-of-range ids, fully off-frame controls and controls on hidden pages give false instead
    // of stopping.
    if (control >= rects_.size() || rects_[control].empty() || !shown(control)) return false;
    return std::any_of(damage_.begin(), damage_.end(), [&](const IRect& d) { return d.intersects(rects_[control]); });
}

void Compositor::prepare() {
    // Rasters live in the per-thread asset store, prepared on first use at each scale; nothing is stale here.
}

void Compositor::paint_backgrounds(cairo_t* cr, IRect region) {
    cairo_save(cr);
    clip_to(cr, region);
    // SOURCE replaces the region's pixels instead of blending, so repeated repaints never build up
    // over the previous content.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_surface_t* base =
        layout_.base ? raster(layout_.base->variants, layout_.base->width, layout_.base->height, scale_, "faceplate")
                     : nullptr;
    // Without a faceplate image or raster, the plain colour fills the region.
    if (base) {
        cairo_set_source_surface(cr, base, 0, 0);
    } else {
        set_source(cr, PLAIN_FACEPLATE);
    }
    cairo_paint(cr);
    for (std::size_t g = 0; g < layout_.groups.size(); ++g) {
        const PageGroup& group = layout_.groups[g];
        const std::uint16_t page = pages_[g];
        // Out-of-range pages and pages without an image leave the faceplate showing.
        if (page >= group.pages.size() || !group.pages[page]) continue;
        const Faceplate& f = *group.pages[page];
        cairo_surface_t* img = raster(f.variants, f.width, f.height, scale_, group.name);
        if (!img) continue;
        const IRect area = to_physical({group.x, group.y, group.width, group.height}, scale_).intersect(region);
        if (area.empty()) continue;
        cairo_save(cr);
        clip_to(cr, area);
        // The page image is placed at the frame origin, so its pixels are in frame coordinates and
        // the clip picks out the group's area.
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

void Compositor::paint_region(cairo_t* cr, Frame& target, IRect region, std::span<const ControlDisplay> displays,
                              std::span<const std::unique_ptr<Widget>> widgets) {
    // Paint order is backgrounds, controls in layout order, overlays bottom first, the top
    // overlay, then the badge. Later items cover earlier ones within the region.
    paint_backgrounds(cr, region);
    const std::size_t count = layout_.controls.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto id = static_cast<ControlId>(i);
        if (!rects_[i].intersects(region)) continue;
        const IRect r = rects_[i].intersect(region);
        // A control is drawn only if its page is shown and it has a widget, clipped to its overlap
        // with the region.
        if (r.empty() || !shown(id) || !widgets[i]) continue;
        const ControlDisplay& d = displays[i];
        // The compositor dims a control itself only when the display asks for dimming and the
        // widget does not dim its own drawing.
        const bool blend = d.dimmed && !widgets[i]->draws_dimmed();
        if (blend) {
            // Flushing before direct pixel access puts pending cairo drawing into memory. The
            // just-painted background under r is then copied row by row into scratch_.
            cairo_surface_flush(target.surface());
            scratch_.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
            for (int y = 0; y < r.height; ++y) {
                std::copy_n(target.row(r.y + y) + r.x, r.width, scratch_.data() + static_cast<std::ptrdiff_t>(y) * r.width);
            }
        }
        cairo_save(cr);
        clip_to(cr, r);
        // Widgets draw in logical units. The clip was set before scaling, so it stays in physical
        // pixels.
        cairo_scale(cr, scale_, scale_);
        widgets[i]->draw(cr, layout_.controls[i], scale_, d);
        cairo_restore(cr);
        if (blend) {
            // Flushes again so the widget's pixels are in the rows before they are blended with
            // the saved background.
            cairo_surface_flush(target.surface());
            for (int y = 0; y < r.height; ++y) {
                dim_blend(target.row(r.y + y) + r.x, scratch_.data() + static_cast<std::ptrdiff_t>(y) * r.width, r.width);
            }
            // Tells cairo the pixels were changed outside it.
            cairo_surface_mark_dirty_rectangle(target.surface(), r.x, r.y, r.width, r.height);
        }
    }
    auto draw_overlay = [&](Overlay& o) {
        const IRect orect = to_physical(o.rect(), scale_);
        // Overlays are clipped to the region, not to their own rectangles; those not meeting the
        // region are skipped.
        if (!orect.intersects(region)) return;
        cairo_save(cr);
        clip_to(cr, region);
        cairo_scale(cr, scale_, scale_);
        o.draw(cr, scale_);
        cairo_restore(cr);
    };
    for (const auto& o : overlays_) draw_overlay(*o);
    if (top_) draw_overlay(*top_);
    if (badge_) {
        const IRect br = badge_rect(*badge_);
        if (br.intersects(region)) {
            cairo_save(cr);
            clip_to(cr, region);
            cairo_scale(cr, scale_, scale_);
            // Same geometry as badge_rect in logical units: a 78 % black box with light text inset
            // 3.
            const float y = layout_.height - 4.0f - BADGE_HEIGHT;
            const float w = 6.0f + (static_cast<float>(badge_->size()) * 4.0f - 1.0f) * BADGE_CELL;
            cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.78);
            cairo_rectangle(cr, 4.0f, y, w, BADGE_HEIGHT);
            cairo_fill(cr);
            text::draw(cr, *badge_, {230, 230, 230, 255}, 4.0f + 3.0f, y + (BADGE_HEIGHT - 5.0f * BADGE_CELL) / 2.0f,
                       BADGE_CELL);
            cairo_restore(cr);
        }
    }
}

std::vector<IRect> Compositor::render(Frame& target, std::span<const ControlDisplay> displays,
                                      std::span<const std::unique_ptr<Widget>> widgets) {
    // Any mismatch in size or count stops the program.
    KELVO_CHECK(target.size() == frame_, "render target must match Compositor::frame_size()");
    KELVO_CHECK(displays.size() == layout_.controls.size(), "one state per control");
    KELVO_CHECK(widgets.size() == layout_.controls.size(), "one widget per control is required");
    std::vector<IRect> repainted;
    // With nothing damaged, no cairo context is created and an empty list is returned.
    if (damage_.empty()) return repainted;
    const IRect whole{0, 0, frame_.width, frame_.height};
    cairo_t* cr = cairo_create(target.surface());
    for (const IRect& d : damage_) {
        // One pixel of margin catches antialiased edges that straddle the damaged rectangle.
        const IRect region = d.grown(1).intersect(whole);
        // Each rectangle is painted on its own, so pixels shared by grown rectangles are painted
        // again from the background up.
        paint_region(cr, target, region, displays, widgets);
        repainted.push_back(region);
    }
    cairo_destroy(cr);
    target.flush();
    // The next render paints only damage reported after this point.
    damage_.clear();
    return repainted;
}

}  // namespace kelvo
