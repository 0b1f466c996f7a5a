// What the dialogs made of one text field over "Cancel" and a confirming button share. Main thread.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/core/panel.h"
#include "ui/widgets/text_field.h"

namespace kelvo {

// The buttons sit in the dialog's bottom-right corner and act on release inside the button they were pressed
// on. A failed answer shows its error and marks the field until the text is edited.
class FieldButtons {
public:
    static Rect confirm_rect(Rect dialog) noexcept;
    static Rect cancel_rect(Rect dialog) noexcept;

    // Enter or the confirming button runs `confirm`; "Cancel" closes; everything else goes to the field.
    template <class Confirm>
    Reply input(EditorState& state, TextField& field, const RawKind& event, Rect dialog, Confirm&& confirm) {
        switch (act(state, field, event, dialog)) {
            case Act::Repaint: return Reply::repaint(dialog);
            case Act::Confirm: return confirm(state);
            case Act::Cancel: return Reply::close();
            case Act::None: break;
        }
        return Reply::none();
    }

    void fail(TextField& field, std::string error);
    const std::string& error() const noexcept { return error_; }

    void draw(cairo_t* cr, float scale, Rect dialog, std::string_view confirm_label) const;

private:
    enum class Act : std::uint8_t { None, Repaint, Confirm, Cancel };
    Act act(EditorState& state, TextField& field, const RawKind& event, Rect dialog);

    std::string error_;
    int pressed_ = 0;  // 0 none, 1 confirm, 2 cancel
    int hovered_ = 0;
};

}  // namespace kelvo
