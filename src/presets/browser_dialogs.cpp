// Question, menu, prompt and Save As panels. Main thread.
#include "presets/browser_dialogs.h"

#include <algorithm>
#include <cmath>

#include "presets/panel_draw.h"
#include "presets/preset_session.h"
#include "presets/preset_store.h"
#include "presets/text.h"
#include "ui/widgets/confirm.h"

namespace kelvo {
namespace {

// Decodes UTF-8 into code points without validating continuation bytes; a byte that is not a valid
// lead byte becomes a one-character code point of its own value.
std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the standard UTF-8 lead-byte prefixes 110, 1110 and
        // 11110; anything else, including a stray continuation byte, is taken as length 1.
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // Keeps only the lead byte's payload bits, for example five bits for a two-byte sequence;
        // "é" (C3 A9) yields 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
        // A sequence cut off by the end of the string uses only the bytes present, and i then
        // steps past the end, which ends the loop.
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Inverse of decode: writes the shortest UTF-8 form for the code point's range.
void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Only button 0 counts, and `at` is written only when the function returns true.
bool primary_down(const RawKind& e, Point& at) {
    const auto* d = std::get_if<raw::ButtonDown>(&e);
    if (!d || d->button != 0) return false;
    at = d->at;
    return true;
}

bool primary_up(const RawKind& e, Point& at) {
    const auto* u = std::get_if<raw::ButtonUp>(&e);
    if (!u || u->button != 0) return false;
    at = u->at;
    return true;
}

bool contains(Rect r, Point p) { return r.contains(p.x, p.y); }

// Releases and repeats with pressed false are ignored, so each keystroke is handled once.
const raw::KeyInput* key_down(const RawKind& e) {
    const auto* k = std::get_if<raw::KeyInput>(&e);
    return k && k->pressed ? k : nullptr;
}

// Two buttons at the bottom right of a dialog: Cancel, then the confirming one.
Rect bottom_button(Rect r, int from_right) {
    // from_right 0 is the rightmost, confirming button and 1 is Cancel left of it; in a 260-wide
    // dialog they sit at x + 178 and x + 100.
    const float x =
        r.x + r.width - DIALOG_MARGIN - BUTTON_WIDTH - static_cast<float>(from_right) * (BUTTON_WIDTH + BUTTON_GAP);
    return {x, r.y + r.height - DIALOG_MARGIN - BUTTON_HEIGHT, BUTTON_WIDTH, BUTTON_HEIGHT};
}

}  // namespace

float panel_text_width(std::string_view text) { return panel_draw::text_width(text); }

// The size is capped to outer's size first, so a 260-wide dialog over a 200-wide window becomes
// 200 wide and starts at outer.x.
Rect centred_over(float width, float height, Rect outer) noexcept {
    const float w = std::min(width, outer.width);
    const float h = std::min(height, outer.height);
    return {std::round(outer.x + (outer.width - w) / 2.0f), std::round(outer.y + (outer.height - h) / 2.0f), w, h};
}

// LineEdit

LineEdit::LineEdit(std::string text) { set_text(text); }

// Puts cursor and anchor at the end, so nothing is selected.
void LineEdit::set_text(std::string_view text) {
    chars_ = decode(text);
    cursor_ = anchor_ = chars_.size();
    rebuild();
}

// Only the selection changes, so text_ needs no rebuild.
void LineEdit::select_all() noexcept {
    anchor_ = 0;
    cursor_ = chars_.size();
}

// text_ is the UTF-8 copy that text() returns, so it must be rebuilt after every change to chars_.
void LineEdit::rebuild() {
    text_.clear();
    for (char32_t c : chars_) encode(c, text_);
}

// Returns false when nothing is selected, which lets Backspace and Delete fall back to removing
// one character.
bool LineEdit::delete_selection() {
    if (cursor_ == anchor_) return false;
    const std::size_t from = std::min(cursor_, anchor_), to = std::max(cursor_, anchor_);
    chars_.erase(from, to - from);
    cursor_ = anchor_ = from;
    return true;
}

// Replaces any selection; the caller rebuilds text_ afterwards.
void LineEdit::insert(char32_t c) {
    delete_selection();
    chars_.insert(chars_.begin() + static_cast<std::ptrdiff_t>(cursor_), c);
    anchor_ = ++cursor_;
}

bool LineEdit::key(const Key& key, const Modifiers& mods) {
    using N = Key::Named;
    // With Shift held the anchor stays put, so movement extends the selection instead of
    // collapsing it.
    const auto move_to = [&](std::size_t at) {
        cursor_ = at;
        if (!mods.shift) anchor_ = cursor_;
    };
    switch (key.named) {
        case N::Char:
            if (mods.ctrl || mods.command) {
                // OR-ing 0x20 matches both 'a' and 'A', so Ctrl+A works with Shift or Caps Lock.
                if ((key.ch | 0x20) == U'a') select_all();
                return true;  // other shortcuts type nothing; pasting needs a clipboard source
            }
            // C0 and C1 control characters and DEL are consumed without typing anything.
            if (key.ch < 32 || (key.ch >= 127 && key.ch < 160)) return true;
            insert(key.ch);
            break;
        case N::Backspace:
            if (!delete_selection() && cursor_ > 0) {
                chars_.erase(--cursor_, 1);
                anchor_ = cursor_;
            }
            break;
        case N::Delete:
            if (!delete_selection() && cursor_ < chars_.size()) chars_.erase(cursor_, 1);
            break;
        // Cursor moves return early because the text is unchanged and needs no rebuild.
        case N::ArrowLeft: move_to(cursor_ > 0 ? cursor_ - 1 : 0); return true;
        case N::ArrowRight: move_to(std::min(cursor_ + 1, chars_.size())); return true;
        case N::ArrowUp:
        case N::Home: move_to(0); return true;
        case N::ArrowDown:
        case N::End: move_to(chars_.size()); return true;
        // False hands the key back to the panel, which may treat it as Enter, Escape and so on.
        default: return false;
    }
    // Reached only by the branches that changed chars_.
    rebuild();
    return true;
}

std::shared_ptr<Panel> question(Rect window, std::string text, std::string confirm_label, PanelAction action) {
    return std::make_shared<Confirm>(centred_over(QUESTION_WIDTH, QUESTION_HEIGHT, window), std::move(text),
                                     std::move(confirm_label), std::move(action));
}

// MenuPanel

MenuPanel::MenuPanel(Point at, Rect bounds, std::vector<MenuItem> items, std::optional<std::size_t> selected)
    : items_(std::move(items)), selected_(selected) {
    // With bounds 100 high and 12 items, fit is 5 rows, so the menu is 90 high and scrolls.
    float widest = 0.0f;
    for (const MenuItem& i : items_) widest = std::max(widest, panel_text_width(i.label));
    const float width = std::min(widest + PADDING, bounds.width);
    const auto fit = static_cast<std::size_t>(std::max(bounds.height / ROW_HEIGHT, 1.0f));
    // At least one row is kept even when there are no items or the bounds are shorter than a row.
    rows_ = std::max<std::size_t>(std::min(fit, items_.size()), 1);
    const float height = static_cast<float>(rows_) * ROW_HEIGHT;
    // Width is capped to bounds.width above, so the upper limit is never below bounds.x; for y,
    // std::max gives the same guarantee when the menu is taller than the bounds.
    const float x = std::clamp(at.x, bounds.x, bounds.x + bounds.width - width);
    const float y = std::clamp(at.y, bounds.y, std::max(bounds.y, bounds.y + bounds.height - height));
    rect_ = {std::round(x), std::round(y), width, height};
    if (selected_ && *selected_ < items_.size()) scroll_to(*selected_);
}

// Scrolls as little as possible: with 5 rows and first_ at 0, item 7 makes first_ 3, showing items
// 3 to 7.
void MenuPanel::scroll_to(std::size_t item) noexcept {
    if (item < first_) first_ = item;
    else if (item >= first_ + rows_) first_ = item + 1 - rows_;
}

std::optional<Rect> MenuPanel::row_rect(std::size_t item) const noexcept {
    if (item < first_ || item >= first_ + rows_ || item >= items_.size()) return std::nullopt;
    return Rect{rect_.x, rect_.y + static_cast<float>(item - first_) * ROW_HEIGHT, rect_.width, ROW_HEIGHT};
}

// The row is derived from the vertical offset plus the scroll position; empty space below the last
// item gives nullopt.
std::optional<std::size_t> MenuPanel::item_at(Point p) const noexcept {
    if (!contains(rect_, p)) return std::nullopt;
    const auto item = first_ + static_cast<std::size_t>((p.y - rect_.y) / ROW_HEIGHT);
    if (item >= items_.size()) return std::nullopt;
    return item;
}

// A disabled or out-of-range item does nothing and leaves the menu open; otherwise the menu closes
// and the item's reply is chained after the close.
Reply MenuPanel::choose(EditorState& state, std::size_t item) {
    if (item >= items_.size() || !items_[item].enabled) return Reply::none();
    const PanelAction action = items_[item].action;
    Reply reply = Reply::close();
    if (action) reply = std::move(reply).and_then(action(state));
    return reply;
}

Reply MenuPanel::input(EditorState& state, const RawKind& event) {
    Point at;
    if (primary_down(event, at)) {
        // A press outside dismisses the menu, as it would any pop-up.
        if (!contains(rect_, at)) return Reply::close();
        pressed_ = item_at(at);
        return Reply::none();
    }
    if (primary_up(event, at)) {
        // Clearing the press on every release means a release without a matching press does
        // nothing.
        const auto was = std::exchange(pressed_, std::nullopt);
        // An item is chosen only when press and release land on the same item.
        if (was && item_at(at) == was) return choose(state, *was);
        return Reply::none();
    }
    if (const auto* w = std::get_if<raw::Wheel>(&event)) {
        // Positive dy scrolls up one row; scrolling stops at either end, but a repaint is still
        // asked for.
        if (w->dy > 0.0f && first_ > 0) --first_;
        else if (w->dy < 0.0f && first_ + rows_ < items_.size()) ++first_;
        return Reply::repaint_panel();
    }
    if (const auto* k = key_down(event)) {
        using N = Key::Named;
        // Guards the size() - 1 below, which would wrap on an empty list.
        if (items_.empty()) return Reply::none();
        // Either arrow with no selection selects the first item; both arrows stop at the ends.
        if (k->key.named == N::ArrowDown) selected_ = selected_ ? std::min(*selected_ + 1, items_.size() - 1) : 0;
        else if (k->key.named == N::ArrowUp) selected_ = selected_ && *selected_ > 0 ? *selected_ - 1 : 0;
        else if (k->key.named == N::Enter) return selected_ ? choose(state, *selected_) : Reply::none();
        else return Reply::none();
        // Keeps the newly selected item visible.
        scroll_to(*selected_);
        return Reply::repaint_panel();
    }
    return Reply::none();
}

// PromptPanel

PromptPanel::PromptPanel(Rect outer, std::string title, std::string text, std::string confirm_label, Submit submit)
    : rect_(centred_over(QUESTION_WIDTH, 96.0f, outer)),
      title_(std::move(title)),
      label_(std::move(confirm_label)),
      field_(std::move(text)),
      submit_(std::move(submit)) {
    // The initial text starts selected, so typing replaces it.
    field_.select_all();
}

Rect PromptPanel::field_rect() const noexcept {
    return {rect_.x + DIALOG_MARGIN, rect_.y + 32.0f, rect_.width - 2.0f * DIALOG_MARGIN, 22.0f};
}
Rect PromptPanel::cancel_rect() const noexcept { return bottom_button(rect_, 1); }
Rect PromptPanel::confirm_rect() const noexcept { return bottom_button(rect_, 0); }

CursorShape PromptPanel::cursor(Point at) const {
    if (contains(field_rect(), at)) return CursorShape::Text;
    return contains(cancel_rect(), at) || contains(confirm_rect(), at) ? CursorShape::Hand : CursorShape::Default;
}

Reply PromptPanel::input(EditorState& state, const RawKind& event) {
    Point at;
    if (const auto* k = key_down(event)) {
        // Enter submits without a mouse press; submit_ decides whether to close or, for example,
        // keep the panel open.
        if (k->key.named == Key::Named::Enter) return submit_(state, field_.text());
        return field_.key(k->key, k->mods) ? Reply::repaint_panel() : Reply::none();
    }
    if (primary_down(event, at)) {
        pressed_.reset();
        if (contains(cancel_rect(), at)) pressed_ = 0;
        else if (contains(confirm_rect(), at)) pressed_ = 1;
        return Reply::repaint_panel();
    }
    if (primary_up(event, at)) {
        const auto was = std::exchange(pressed_, std::nullopt);
        // Releasing away from the pressed button cancels the click and only repaints, clearing the
        // pressed look.
        if (!was || !contains(*was == 0 ? cancel_rect() : confirm_rect(), at)) return Reply::repaint_panel();
        return *was == 0 ? Reply::close() : submit_(state, field_.text());
    }
    return Reply::none();
}

// SaveAsPanel

SaveAsPanel::SaveAsPanel(Rect outer, PresetSession& session, const std::optional<std::string>& caller_folder)
    : rect_(centred_over(WIDTH, HEIGHT, outer)), outer_(outer), session_(session) {
    // The session proposes the name, the folder and the folder list; the name is preselected so
    // typing replaces it.
    SaveAsProposal p = session.propose_save_as(caller_folder);
    name_.set_text(p.name);
    name_.select_all();
    folder_ = std::move(p.folder);
    choices_ = std::move(p.folder_choices);
}

// A disengaged folder_ stands for the root.
std::string SaveAsPanel::folder_label() const { return folder_ ? *folder_ : std::string(ROOT_LABEL); }

Rect SaveAsPanel::name_rect() const noexcept { return {rect_.x + 70.0f, rect_.y + 14.0f, rect_.width - 80.0f, 22.0f}; }
Rect SaveAsPanel::folder_rect() const noexcept {
    return {rect_.x + 70.0f, rect_.y + 44.0f, rect_.width - 80.0f, 22.0f};
}
Rect SaveAsPanel::cancel_rect() const noexcept { return bottom_button(rect_, 1); }
Rect SaveAsPanel::save_rect() const noexcept { return bottom_button(rect_, 0); }

CursorShape SaveAsPanel::cursor(Point at) const {
    if (contains(name_rect(), at)) return CursorShape::Text;
    if (contains(folder_rect(), at) || contains(cancel_rect(), at) || contains(save_rect(), at)) {
        return CursorShape::Hand;
    }
    return CursorShape::Default;
}

// The menu's actions hold a weak pointer, so if this dialog is gone when one runs, it only
// repaints; weak_from_this is empty unless the panel is owned by a shared_ptr, and then no pick
// takes effect.
Reply SaveAsPanel::open_folder_menu() {
    std::vector<MenuItem> items;
    // The root item is always row 0, so it stays selected unless the current folder matches one of
    // the choices.
    std::optional<std::size_t> selected = 0;
    const std::weak_ptr<SaveAsPanel> self = weak_from_this();
    // No optional<string> temporaries here: GCC's TSan build warns falsely about destroying a disengaged one.
    const auto pick = [self](const std::string& folder) {
        return [self, folder](EditorState&) {
            if (auto p = self.lock()) p->set_folder(folder);
            return Reply::repaint_panel();
        };
    };
    items.push_back({std::string(ROOT_LABEL), [self](EditorState&) {
                         if (auto p = self.lock()) p->set_root_folder();
                         return Reply::repaint_panel();
                     }});
    for (const std::string& f : choices_) {
        if (folder_ == f) selected = items.size();
        items.push_back({f, pick(f)});
    }
    const Rect f = folder_rect();
    // Opens directly under the folder field and is kept inside the whole window rather than the
    // dialog.
    return Reply::open(std::make_shared<MenuPanel>(Point{f.x, f.y + f.height}, outer_, std::move(items), selected));
}

// The name is trimmed before writing; on failure the store's message is kept and the dialog stays
// open.
Reply SaveAsPanel::write(EditorState& state) {
    const std::string name(trim(name_.text()));
    if (Status s = session_.write_user_preset(name, folder_); !s) {
        error_ = s.error();
        return Reply::repaint_panel();
    }
    // Prefers the name the session reports after the write, falling back to the trimmed name.
    state.hooks().set_status(cat("Saved ", curly_quoted(session_.name().value_or(name))));
    return Reply::close();
}

Reply SaveAsPanel::save(EditorState& state) {
    // Clears any earlier error so it does not linger after a new attempt.
    error_.reset();
    // An engaged question means the save would replace an existing preset, so the write waits for
    // confirmation.
    if (auto question = session_.replace_question(name_.text(), folder_)) {
        const std::weak_ptr<SaveAsPanel> self = weak_from_this();
        // The write runs only when Replace is confirmed; a failed write closes just the question,
        // leaving the error visible in Save As.
        PanelAction replace = [self](EditorState& s) {
            auto p = self.lock();
            if (!p) return Reply::close();
            Reply written = p->write(s);
            const bool ok = !p->error_;
            // Close the question; on success the Save As dialog under it closes too.
            Reply reply = Reply::close();
            // On success the write's own close is chained, which closes Save As beneath the
            // question.
            if (ok) reply = std::move(reply).and_then(std::move(written));
            return reply;
        };
        return Reply::open(kelvo::question(outer_, std::move(*question), "Replace", std::move(replace)));
    }
    return write(state);
}

Reply SaveAsPanel::input(EditorState& state, const RawKind& event) {
    Point at;
    if (const auto* k = key_down(event)) {
        if (k->key.named == Key::Named::Enter) return save(state);
        return name_.key(k->key, k->mods) ? Reply::repaint_panel() : Reply::none();
    }
    if (primary_down(event, at)) {
        pressed_.reset();
        if (contains(cancel_rect(), at)) pressed_ = 0;
        else if (contains(save_rect(), at)) pressed_ = 1;
        else if (contains(folder_rect(), at)) pressed_ = 2;
        return Reply::repaint_panel();
    }
    if (primary_up(event, at)) {
        const auto was = std::exchange(pressed_, std::nullopt);
        // Unlike the prompt, a release with no press here does not repaint.
        if (!was) return Reply::none();
        // pressed_ 0 is Cancel, 1 is Save and 2 is the folder field; the release must land on the
        // same control.
        const Rect r = *was == 0 ? cancel_rect() : *was == 1 ? save_rect() : folder_rect();
        if (!contains(r, at)) return Reply::repaint_panel();
        if (*was == 0) return Reply::close();
        if (*was == 1) return save(state);
        return open_folder_menu();
    }
    return Reply::none();
}

}  // namespace kelvo
