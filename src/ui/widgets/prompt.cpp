// One-line prompt. Main thread.
#include "ui/widgets/prompt.h"

#include <utility>

#include "ui/core/theme.h"
#include "ui/widgets/dialog.h"

namespace kelvo {

Prompt::Prompt(Rect outer, std::string title, std::string text, std::string confirm_label, Answer answer)
    : rect_(dialog::centred_over(WIDTH, HEIGHT, outer)),
      title_(std::move(title)),
      confirm_label_(std::move(confirm_label)),
      answer_(std::move(answer)) {
    // The field sits 32 below the dialog's top, inset 10 on each side and 22 high, under the
    // title.
    field_ = std::make_shared<TextField>(Rect{rect_.x + 10.0f, rect_.y + 32.0f, rect_.width - 20.0f, 22.0f},
                                         std::move(text), std::string(), nullptr);
    field_->select_all();
}

CursorShape Prompt::cursor(Point at) const {
    if (field_->rect().contains(at.x, at.y)) return CursorShape::Text;
    if (confirm_rect().contains(at.x, at.y) || cancel_rect().contains(at.x, at.y)) return CursorShape::Hand;
    return CursorShape::Default;
}

Reply Prompt::answer(EditorState& state) {
    // Without an Answer callback, every answer succeeds; a returned error text keeps the prompt
    // open.
    std::optional<std::string> err = answer_ ? answer_(state, field_->text()) : std::nullopt;
    if (!err) return Reply::close();
    // The error is stored and the field marked until the next edit clears both.
    buttons_.fail(*field_, std::move(*err));
    return Reply::repaint(rect_);
}

Reply Prompt::input(EditorState& state, const RawKind& event) {
    // Routing of keys, hover and button clicks lives in `buttons_`; only confirming comes back
    // here through `answer`.
    return buttons_.input(state, *field_, event, rect_, [this](EditorState& s) { return answer(s); });
}

void Prompt::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::frame(cr, scale, rect_);
    dialog::label(cr, scale, title_, {rect_.x + 10.0f, rect_.y + 8.0f, rect_.width - 20.0f, 18.0f}, colour(TEXT),
                  Align::Left, 12.0f);
    field_->draw(cr, scale);
    // The error line appears 3 below the field in the warning colour, only while there is one.
    if (!buttons_.error().empty()) {
        const Rect f = field_->rect();
        dialog::label(cr, scale, buttons_.error(), {f.x, f.y + f.height + 3.0f, f.width, 14.0f}, colour(WARNING),
                      Align::Left, 10.0f);
    }
    buttons_.draw(cr, scale, rect_, confirm_label_);
}

}  // namespace kelvo
