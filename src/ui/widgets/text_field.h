// A single-line text field with caret, selection and clipboard paste; a panel on its own or a part of a dialog.
// Main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/core/panel.h"

namespace kelvo {

class TextField : public Panel {
public:
    static constexpr float INSET = 6.0f;  // text starts this far in from the left edge
    static constexpr float TEXT_SIZE = 12.0f;
    using Submit = std::function<Reply(const std::string&)>;
    using Clipboard = std::function<std::optional<std::string>()>;

    // Without its own clipboard source it pastes from the editor's (`EditorHooks::clipboard`).
    TextField(Rect rect, std::string text, std::string placeholder, Submit submit, Clipboard clipboard = {});
    // A one-line prompt over the editor: `answer` gets the text on Enter; the prompt closes after it.
    static std::shared_ptr<TextField> ask(Rect rect, std::string placeholder, std::string initial,
                                          std::function<Reply(const std::string&)> answer);

    Rect rect() const override { return rect_; }
    void set_rect(Rect r) { rect_ = r; }
    void draw(cairo_t* cr, float scale) override;
    CursorShape cursor(Point) const override { return CursorShape::Text; }
    Reply input(EditorState& state, const RawKind& event) override;
    bool takes_text() const override { return true; }

    const std::string& text() const noexcept { return utf8_; }
    void set_text(std::string_view utf8);  // caret to the end, no selection
    // Replaces the selection (or inserts at the caret).
    void insert(std::u32string_view chars);
    void insert(std::string_view utf8);
    // Inserts the clipboard's first line; nothing when there is no clipboard or it is empty.
    void paste(const Clipboard& fallback = {});
    bool delete_selection();
    void select_all();
    // Characters (code points).
    std::size_t len() const noexcept { return chars_.size(); }
    std::size_t caret() const noexcept { return caret_; }
    std::size_t anchor() const noexcept { return anchor_; }
    // [begin, end) of the selection, or none.
    std::optional<std::pair<std::size_t, std::size_t>> selection() const noexcept;
    // Logical offset of a character boundary from the start of the text.
    float x_of(std::size_t index) const;
    // The boundary nearest to a logical x inside the field.
    std::size_t index_at(float x) const;
    void set_focused(bool focused) { focused_ = focused; }
    void set_error(bool error) { error_ = error; }

private:
    void changed();
    void move_to(std::size_t index, bool extend);

    Rect rect_;
    std::u32string chars_;
    std::string utf8_;
    std::string placeholder_;
    Submit submit_;
    Clipboard clipboard_;
    std::size_t caret_ = 0;
    std::size_t anchor_ = 0;
    bool dragging_ = false;
    bool focused_ = true;
    bool error_ = false;
};

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view chars);

}  // namespace kelvo
