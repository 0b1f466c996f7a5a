// The tooltip overlay: a one-line text in a small rounded box beside the control it describes. Main thread.
#pragma once

#include <string>

#include "ui/core/widget.h"

namespace kelvo {

class Tip final : public Overlay {
public:
    static constexpr float TEXT_SIZE = 11.0f;
    static constexpr float INSET = 4.0f;

    // Placed under the control (above it when there is no room), kept inside `bounds`.
    Tip(std::string text, Rect control, Rect bounds);
    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
    Rect rect_;
};

}  // namespace kelvo
