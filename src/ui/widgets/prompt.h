// A one-line question: a title, a text field, "Cancel" and a confirming button. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/core/panel.h"
#include "ui/widgets/field_buttons.h"
#include "ui/widgets/text_field.h"

namespace kelvo {

// Enter or the confirming button answers; an error text keeps the prompt open and shows it.
class Prompt : public Panel {
public:
    static constexpr float WIDTH = 260.0f;
    static constexpr float HEIGHT = 112.0f;
    using Answer = std::function<std::optional<std::string>(EditorState&, const std::string& text)>;

    // Centred over `outer`, the text selected so typing replaces it.
    Prompt(Rect outer, std::string title, std::string text, std::string confirm_label, Answer answer);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;
    bool opaque() const override { return true; }
    bool takes_text() const override { return true; }

    Reply answer(EditorState& state);

    const std::string& title() const noexcept { return title_; }
    TextField& field() noexcept { return *field_; }
    const TextField& field() const noexcept { return *field_; }
    const std::string& confirm_label() const noexcept { return confirm_label_; }
    const std::string& error() const noexcept { return buttons_.error(); }
    Rect cancel_rect() const noexcept { return FieldButtons::cancel_rect(rect_); }
    Rect confirm_rect() const noexcept { return FieldButtons::confirm_rect(rect_); }

private:
    Rect rect_;
    std::string title_;
    std::string confirm_label_;
    std::shared_ptr<TextField> field_;
    Answer answer_;
    FieldButtons buttons_;
};

}  // namespace kelvo
