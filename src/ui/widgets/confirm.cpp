// Confirmation and Save As dialogs. Main thread.
#include "ui/widgets/confirm.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/editor_state.h"
#include "ui/core/theme.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/list.h"

namespace kelvo {
namespace {

// True only for the press, not the release, of that named key.
bool pressed_key(const RawKind& e, Key::Named named) {
    const auto* k = std::get_if<raw::KeyInput>(&e);
    return k && k->pressed && k->key.named == named;
}

}  // namespace

Confirm::Confirm(Rect rect, std::string question, std::string confirm_label, Action action)
    : rect_(rect), question_(std::move(question)), confirm_label_(std::move(confirm_label)), action_(std::move(action)) {}

// Confirm sits 10 px in from the right and bottom edges and Cancel 6 px to its left: for a box at
// x 0 and width 260, Confirm starts at 178 and Cancel at 100.
Rect Confirm::cancel_rect() const noexcept {
    return {rect_.x + rect_.width - 10.0f - 2.0f * BUTTON_W - 6.0f, rect_.y + rect_.height - 10.0f - BUTTON_H, BUTTON_W,
            BUTTON_H};
}

Rect Confirm::confirm_rect() const noexcept {
    return {rect_.x + rect_.width - 10.0f - BUTTON_W, rect_.y + rect_.height - 10.0f - BUTTON_H, BUTTON_W, BUTTON_H};
}

Confirm::Button Confirm::button_at(Point at) const noexcept {
    if (cancel_rect().contains(at.x, at.y)) return Button::Cancel;
    if (confirm_rect().contains(at.x, at.y)) return Button::Confirm;
    return Button::None;
}

CursorShape Confirm::cursor(Point at) const {
    return button_at(at) == Button::None ? CursorShape::Default : CursorShape::Hand;
}

// Enter acts as a click on the confirming button, and a missing action simply closes.
Reply Confirm::input(EditorState& state, const RawKind& event) {
    if (pressed_key(event, Key::Named::Enter)) return action_ ? action_(state) : Reply::close();
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        // Moves repaint only when the hovered button changes.
        const Button now = button_at(m->at);
        if (now == hovered_) return Reply::none();
        hovered_ = now;
        return Reply::repaint(rect_);
    }
    if (const auto* d = std::get_if<raw::ButtonDown>(&event)) {
        if (d->button != 0) return Reply::none();
        // A press anywhere is recorded, even over no button, so a later release knows whether it
        // began on a button.
        pressed_ = button_at(d->at);
        return Reply::repaint(rect_);
    }
    if (const auto* u = std::get_if<raw::ButtonUp>(&event)) {
        const Button pressed = std::exchange(pressed_, Button::None);
        // A click counts only when the left button went down and came up over the same button;
        // anything else just repaints to clear the pressed look.
        if (u->button != 0 || pressed == Button::None || button_at(u->at) != pressed) return Reply::repaint(rect_);
        if (pressed == Button::Cancel) return Reply::close();
        return action_ ? action_(state) : Reply::close();
    }
    return Reply::none();
}

void Confirm::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::frame(cr, scale, rect_);
    dialog::label(cr, scale, question_, {rect_.x + 10.0f, rect_.y + 10.0f, rect_.width - 20.0f, 18.0f}, colour(TEXT),
                  Align::Left, 12.0f);
    // Pressed outranks hovered when both apply to one button.
    auto look = [&](Button b) {
        return pressed_ == b ? dialog::Look::Pressed : hovered_ == b ? dialog::Look::Hovered : dialog::Look::Plain;
    };
    dialog::button(cr, scale, "Cancel", cancel_rect(), look(Button::Cancel));
    dialog::button(cr, scale, confirm_label_, confirm_rect(), look(Button::Confirm));
}

SaveAs::SaveAs(Rect rect, std::string name, std::vector<std::string> folders, std::size_t folder, Save save)
    : rect_(rect), outer_(rect), folders_(std::move(folders)), save_(std::move(save)) {
    // An empty list gets one top-level entry, so folder_ always indexes a real element after the
    // clamp.
    if (folders_.empty()) folders_.emplace_back();
    folder_ = std::min(folder, folders_.size() - 1);
    name_ = std::make_shared<TextField>(Rect{rect_.x + 70.0f, rect_.y + 34.0f, rect_.width - 82.0f, 22.0f},
                                        std::move(name), "Preset name", nullptr);
    // With the whole name selected, typing replaces the suggested name.
    name_->select_all();
}

// The delegated constructor sets outer_ to the centred rect; it is then replaced with the window
// area so popups are placed within the window.
SaveAs::SaveAs(Rect outer, std::string name, std::vector<std::string> folders, Save save)
    : SaveAs(dialog::centred_over(WIDTH, HEIGHT, outer), std::move(name), std::move(folders), 0, std::move(save)) {
    outer_ = outer;
}

const std::string& SaveAs::folder() const { return folders_[folder_]; }
void SaveAs::set_folder(std::size_t index) { folder_ = std::min(index, folders_.size() - 1); }
const std::string& SaveAs::folder_label(std::size_t index) const {
    return folders_[index].empty() ? root_label_ : folders_[index];
}

Rect SaveAs::folder_rect() const noexcept { return {rect_.x + 70.0f, rect_.y + 62.0f, rect_.width - 82.0f, 22.0f}; }
CursorShape SaveAs::cursor(Point at) const {
    if (name_->rect().contains(at.x, at.y)) return CursorShape::Text;
    if (folder_rect().contains(at.x, at.y) || save_rect().contains(at.x, at.y) || cancel_rect().contains(at.x, at.y)) {
        return CursorShape::Hand;
    }
    return CursorShape::Default;
}

// With no save callback the dialog counts as saved and closes; an error text keeps it open and is
// shown through the buttons.
Reply SaveAs::write(EditorState& state) {
    std::optional<std::string> err = save_ ? save_(state, name_->text(), folder()) : std::nullopt;
    if (!err) return Reply::close();
    buttons_.fail(*name_, std::move(*err));
    return Reply::repaint(rect_);
}

Reply SaveAs::save(EditorState& state) {
    std::optional<std::string> question = ask_ ? ask_(state, name_->text(), folder()) : std::nullopt;
    if (!question) return write(state);
    // The question holds only a weak reference, so it does not keep this dialog alive; if the
    // dialog is gone, confirming just closes the question.
    const std::weak_ptr<SaveAs> self = weak_from_this();
    Confirm::Action replace = [self](EditorState& s) {
        // The question closes; a successful write closes this dialog under it too.
        Reply reply = Reply::close();
        if (auto dialog = self.lock()) reply = std::move(reply).and_then(dialog->write(s));
        return reply;
    };
    return Reply::open(std::make_shared<Confirm>(dialog::centred_over(260.0f, 74.0f, outer_), std::move(*question),
                                                 "Replace", std::move(replace)));
}

Reply SaveAs::open_folder_menu() {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < folders_.size(); ++i) labels.push_back(folder_label(i));
    const Rect f = folder_rect();
    // Below the field while there is room in the window, else above it.
    const float rows = std::min(static_cast<float>(labels.size()), 8.0f);
    const float room_below = outer_.y + outer_.height - (f.y + f.height);
    const float shown = std::max(std::min(rows, std::floor(std::max(room_below, f.y - outer_.y) / List::ROW)), 1.0f);
    const float h = shown * List::ROW;
    const float y = h <= room_below ? f.y + f.height : f.y - h;
    const std::weak_ptr<SaveAs> self = weak_from_this();
    // Picking a folder closes the list and repaints the dialog, if it still exists, to show the
    // new choice.
    auto list = std::make_shared<List>(Rect{f.x, y, f.width, h}, labels, folder_, [self](std::size_t i) {
        Reply reply = Reply::close();
        if (auto dialog = self.lock()) {
            dialog->set_folder(i);
            reply = std::move(reply).and_then(Reply::repaint(dialog->rect()));
        }
        return reply;
    });
    list->close_on_outside_press();
    return Reply::open(std::move(list));
}

Reply SaveAs::input(EditorState& state, const RawKind& event) {
    // The folder menu opens only for a left press on its field when there is more than one folder
    // to choose from; all other input goes to the name field and buttons, with save as the
    // confirming action.
    if (const auto* d = std::get_if<raw::ButtonDown>(&event);
        d && d->button == 0 && folders_.size() > 1 && folder_rect().contains(d->at.x, d->at.y)) {
        return open_folder_menu();
    }
    return buttons_.input(state, *name_, event, rect_, [this](EditorState& s) { return save(s); });
}

void SaveAs::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::frame(cr, scale, rect_);
    dialog::label(cr, scale, "Save preset as", {rect_.x + 12.0f, rect_.y + 8.0f, rect_.width - 24.0f, 20.0f},
                  colour(TEXT), Align::Left, 13.0f);
    dialog::label(cr, scale, "Name", {rect_.x + 12.0f, name_->rect().y, 54.0f, 22.0f}, colour(SECONDARY));
    name_->draw(cr, scale);
    const Rect f = folder_rect();
    dialog::label(cr, scale, "Folder", {rect_.x + 12.0f, f.y, 54.0f, 22.0f}, colour(SECONDARY));
    dialog::fill_rounded(cr, f, colour(HOVER), 3.0f);
    dialog::outline_in(cr, scale, f, colour(FAINT), 3.0f);
    dialog::label(cr, scale, folder_label(folder_), {f.x + 6.0f, f.y, f.width - 24.0f, f.height}, colour(TEXT));
    if (folders_.size() > 1) dialog::menu_mark(cr, f, colour(SECONDARY));
    // The error line sits just under the folder field and is drawn only while an error is set.
    if (!buttons_.error().empty()) {
        dialog::label(cr, scale, buttons_.error(), {rect_.x + 12.0f, f.y + f.height + 2.0f, rect_.width - 24.0f, 14.0f},
                      colour(WARNING), Align::Left, 10.0f);
    }
    buttons_.draw(cr, scale, rect_, "Save");
}

}  // namespace kelvo
