// Repaints damaged parts of the frame: faceplate and page backgrounds, controls through their widgets (with the
// dimmed blend), overlays and the badge. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/core/damage_sink.h"
#include "ui/core/frame.h"
#include "ui/core/widget.h"
#include "ui/model/binding.h"
#include "ui/model/layout.h"

namespace kelvo {

class Compositor final : public DamageSink {
public:
    // `layout` must outlive the compositor. Starts with everything damaged.
    explicit Compositor(const Layout& layout, float scale = 1.0f);

    // Physical pixels: round(logical size * scale).
    Size frame_size() const noexcept { return frame_; }
    float scale() const noexcept { return scale_; }
    // Drops cached rasters, recomputes the frame size and damages everything.
    void set_scale(float scale);

    void damage(IRect physical);
    void damage_all() override;
    void damage_control(ControlId control) override;
    void damage_rect(Rect logical) override { damage(to_physical(logical, scale_)); }
    void damage_part(ControlId control, Rect logical) override;
    void show_page(std::uint16_t group, std::uint16_t page) override;
    void push_overlay(std::shared_ptr<Overlay> overlay) override;
    void pop_overlay() override;
    void set_overlays(std::vector<std::shared_ptr<Overlay>> overlays);
    void set_top(std::shared_ptr<Overlay> overlay) override;
    void set_badge(std::optional<std::string> text);

    const std::vector<IRect>& damage_list() const noexcept { return damage_; }
    // Hash of the damage list, to notice whether anything new was damaged.
    std::uint64_t damage_mark() const noexcept;
    // The control is on a shown page and meets a damaged rectangle.
    bool will_draw(ControlId control) const;
    bool shown(ControlId control) const;
    IRect control_rect(ControlId control) const { return rects_[control]; }
    std::uint16_t shown_page(std::uint16_t group) const { return pages_[group]; }

    void prepare();
    // Repaints the damaged rectangles into `target` (of `frame_size()`) with one display and one widget per control,
    // empties the damage list and returns the rectangles repainted.
    std::vector<IRect> render(Frame& target, std::span<const ControlDisplay> displays,
                              std::span<const std::unique_ptr<Widget>> widgets);

private:
    void paint_region(cairo_t* cr, Frame& target, IRect region, std::span<const ControlDisplay> displays,
                      std::span<const std::unique_ptr<Widget>> widgets);
    void paint_backgrounds(cairo_t* cr, IRect region);
    bool hidden_by_overlay(IRect r) const;
    IRect badge_rect(const std::string& text) const;
    void damage_overlay(const Overlay* o);

    const Layout& layout_;
    float scale_ = 1.0f;
    Size frame_;
    std::vector<IRect> damage_;
    std::vector<IRect> rects_;  // per control, clipped to the frame
    std::vector<std::uint16_t> pages_;
    std::vector<std::shared_ptr<Overlay>> overlays_;
    std::shared_ptr<Overlay> top_;
    std::optional<std::string> badge_;
    std::vector<std::uint32_t> scratch_;  // background under a dimmed control
};

}  // namespace kelvo
