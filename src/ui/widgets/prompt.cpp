// One-line prompt. Main thread.
#include "ui/widgets/prompt.h"

#include <utility>

#include "ui/core/theme.h"
#include "ui/widgets/confirm.h"
#include "ui/widgets/dialog.h"

namespace kelvo {

Prompt::Prompt(Rect outer, std::string title, std::string text, std::string confirm_label, Answer answer)
    : rect_(dialog::centred_over(WIDTH, HEIGHT, outer)),
      title_(std::move(title)),
      confirm_label_(std::move(confirm_label)),
      answer_(std::move(answer)) {
    field_ = std::make_shared<TextField>(Rect{rect_.x + 10.0f, rect_.y + 32.0f, rect_.width - 20.0f, 22.0f},
                                         std::move(text), std::string(), nullptr);
    field_->select_all();
}

Rect Prompt::confirm_rect() const noexcept {
    return {rect_.x + rect_.width - 10.0f - Confirm::BUTTON_W, rect_.y + rect_.height - 10.0f - Confirm::BUTTON_H,
            Confirm::BUTTON_W, Confirm::BUTTON_H};
}

Rect Prompt::cancel_rect() const noexcept {
    const Rect c = confirm_rect();
    return {c.x - 6.0f - Confirm::BUTTON_W, c.y, Confirm::BUTTON_W, Confirm::BUTTON_H};
}

CursorShape Prompt::cursor(Point at) const {
    if (field_->rect().contains(at.x, at.y)) return CursorShape::Text;
    if (confirm_rect().contains(at.x, at.y) || cancel_rect().contains(at.x, at.y)) return CursorShape::Hand;
    return CursorShape::Default;
}

Reply Prompt::answer(EditorState& state) {
    std::optional<std::string> err = answer_ ? answer_(state, field_->text()) : std::nullopt;
    if (!err) return Reply::close();
    error_ = std::move(*err);
    field_->set_error(true);
    return Reply::repaint(rect_);
}

Reply Prompt::input(EditorState& state, const RawKind& event) {
    if (const auto* k = std::get_if<raw::KeyInput>(&event)) {
        if (k->pressed && k->key.named == Key::Named::Enter) return answer(state);
        const Reply r = field_->input(state, event);
        if (r.empty()) return r;
        if (!error_.empty()) {
            error_.clear();
            field_->set_error(false);
        }
        return Reply::repaint(rect_);
    }
    auto which = [&](Point at) {
        return confirm_rect().contains(at.x, at.y) ? 1 : cancel_rect().contains(at.x, at.y) ? 2 : 0;
    };
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        const Reply r = field_->input(state, event);
        const int now = which(m->at);
        if (now == hovered_ && r.empty()) return Reply::none();
        hovered_ = now;
        return Reply::repaint(rect_);
    }
    if (const auto* d = std::get_if<raw::ButtonDown>(&event)) {
        if (d->button != 0) return Reply::none();
        if (field_->rect().contains(d->at.x, d->at.y)) {
            field_->input(state, event);
            return Reply::repaint(rect_);
        }
        pressed_ = which(d->at);
        return Reply::repaint(rect_);
    }
    if (const auto* u = std::get_if<raw::ButtonUp>(&event)) {
        field_->input(state, event);
        const int pressed = std::exchange(pressed_, 0);
        if (u->button != 0 || pressed == 0 || which(u->at) != pressed) return Reply::repaint(rect_);
        return pressed == 1 ? answer(state) : Reply::close();
    }
    return Reply::none();
}

void Prompt::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::frame(cr, scale, rect_);
    dialog::label(cr, scale, title_, {rect_.x + 10.0f, rect_.y + 8.0f, rect_.width - 20.0f, 18.0f}, colour(TEXT),
                  Align::Left, 12.0f);
    field_->draw(cr, scale);
    if (!error_.empty()) {
        const Rect f = field_->rect();
        dialog::label(cr, scale, error_, {f.x, f.y + f.height + 3.0f, f.width, 14.0f}, colour(WARNING), Align::Left,
                      10.0f);
    }
    auto look = [&](int b) {
        return pressed_ == b ? dialog::Look::Pressed : hovered_ == b ? dialog::Look::Hovered : dialog::Look::Plain;
    };
    dialog::button(cr, scale, "Cancel", cancel_rect(), look(2));
    dialog::button(cr, scale, confirm_label_, confirm_rect(), look(1));
}

}  // namespace kelvo
