// Text field dialogs' buttons and error text. Main thread.
#include "ui/widgets/field_buttons.h"

#include <utility>

#include "ui/widgets/confirm.h"
#include "ui/widgets/dialog.h"

namespace kelvo {

Rect FieldButtons::confirm_rect(Rect dialog) noexcept {
    // Confirm is inset 10 from the dialog's right and bottom edges.
    return {dialog.x + dialog.width - 10.0f - Confirm::BUTTON_W, dialog.y + dialog.height - 10.0f - Confirm::BUTTON_H,
            Confirm::BUTTON_W, Confirm::BUTTON_H};
}

Rect FieldButtons::cancel_rect(Rect dialog) noexcept {
    const Rect c = confirm_rect(dialog);
    // Cancel sits 6 to the left of confirm, on the same baseline.
    return {c.x - 6.0f - Confirm::BUTTON_W, c.y, Confirm::BUTTON_W, Confirm::BUTTON_H};
}

void FieldButtons::fail(TextField& field, std::string error) {
    error_ = std::move(error);
    field.set_error(true);
}

FieldButtons::Act FieldButtons::act(EditorState& state, TextField& field, const RawKind& event, Rect dialog) {
    if (const auto* k = std::get_if<raw::KeyInput>(&event)) {
        // Enter is caught before the field sees it, so the field never receives Enter presses.
        if (k->pressed && k->key.named == Key::Named::Enter) return Act::Confirm;
        // An empty reply means the field ignored the key. Only a key that changed something clears
        // a shown error.
        if (field.input(state, event).empty()) return Act::None;
        if (!error_.empty()) {
            error_.clear();
            field.set_error(false);
        }
        return Act::Repaint;
    }
    const Rect confirm = confirm_rect(dialog), cancel = cancel_rect(dialog);
    auto which = [&](Point at) { return confirm.contains(at.x, at.y) ? 1 : cancel.contains(at.x, at.y) ? 2 : 0; };
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        // Moves also go to the field, for example to extend a selection. A repaint is needed when
        // either the hovered button or the field changed.
        const bool field_changed = !field.input(state, event).empty();
        const int now = which(m->at);
        if (now == hovered_ && !field_changed) return Act::None;
        hovered_ = now;
        return Act::Repaint;
    }
    if (const auto* d = std::get_if<raw::ButtonDown>(&event)) {
        if (d->button != 0) return Act::None;
        // A press inside the field goes only to the field and leaves `pressed_` alone.
        if (field.rect().contains(d->at.x, d->at.y)) {
            field.input(state, event);
            return Act::Repaint;
        }
        // A press elsewhere records which button it hit; 0 means neither. Nothing is activated
        // until release.
        pressed_ = which(d->at);
        return Act::Repaint;
    }
    if (const auto* u = std::get_if<raw::ButtonUp>(&event)) {
        field.input(state, event);
        // Every release clears `pressed_`, so an earlier press can never fire on a later release.
        // Activation needs the primary button released over the same button it was pressed on.
        const int pressed = std::exchange(pressed_, 0);
        if (u->button != 0 || pressed == 0 || which(u->at) != pressed) return Act::Repaint;
        return pressed == 1 ? Act::Confirm : Act::Cancel;
    }
    return Act::None;
}

void FieldButtons::draw(cairo_t* cr, float scale, Rect dialog, std::string_view confirm_label) const {
    auto look = [&](int b) {
        // Pressed takes precedence over hovered when both name the same button.
        return pressed_ == b ? dialog::Look::Pressed : hovered_ == b ? dialog::Look::Hovered : dialog::Look::Plain;
    };
    dialog::button(cr, scale, "Cancel", cancel_rect(dialog), look(2));
    dialog::button(cr, scale, confirm_label, confirm_rect(dialog), look(1));
}

}  // namespace kelvo
