// Text field editing and drawing. Main thread.
#include "ui/widgets/text_field.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/core/editor_state.h"
#include "ui/core/theme.h"
#include "ui/text/text.h"
#include "ui/widgets/dialog.h"

namespace kelvo {

// Decodes UTF-8 one sequence at a time; each malformed lead byte, stray continuation byte or
// cut-short sequence becomes one U+FFFD, and decoding resumes at the byte that broke the sequence,
// so one bad byte never swallows the valid text after it.
std::u32string to_u32(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4; anything else counts as a 1-byte error.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // 0x7F >> len keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
        // 4. For "é" (C3 A9), ch starts at 0x03 and the loop gives (0x03 << 6) | 0x29 = 0xE9.
        char32_t ch = len == 1 ? (b < 0x80 ? b : U'\uFFFD') : static_cast<char32_t>(b & (0x7F >> len));
        std::size_t k = 1;
        for (; k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; ++k) {
            ch = (ch << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // Advancing by k rather than len re-reads the non-continuation byte as the start of the
        // next character.
        if (k < len) ch = U'\uFFFD';
        out.push_back(ch);
        i += k;
    }
    return out;
}

std::string to_utf8(std::u32string_view chars) {
    std::string out;
    for (char32_t c : chars) {
        // Surrogates and values past U+10FFFF cannot be encoded, so they are written as U+FFFD.
        // Example: U+20AC takes the 3-byte branch and gives E2 82 AC.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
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
    return out;
}

TextField::TextField(Rect rect, std::string text, std::string placeholder, Submit submit, Clipboard clipboard)
    : rect_(rect), placeholder_(std::move(placeholder)), submit_(std::move(submit)), clipboard_(std::move(clipboard)) {
    // Going through set_text keeps chars_, the cached utf8_ and the caret consistent from the
    // start.
    set_text(text);
}

std::shared_ptr<TextField> TextField::ask(Rect rect, std::string placeholder, std::string initial,
                                          std::function<Reply(const std::string&)> answer) {
    auto field = std::make_shared<TextField>(rect, std::move(initial), std::move(placeholder),
                                             [answer = std::move(answer)](const std::string& text) {
                                                 // The prompt's Reply is chained with close, so the
                                                 // prompt goes away after every Enter, whatever
                                                 // answer returns.
                                                 return answer(text).and_then(Reply::close());
                                             });
    // With the initial text all selected, the first typed character replaces it.
    field->select_all();
    return field;
}

// utf8_ is a cache read by text() and passed to submit; every change to chars_ must be followed by
// this call.
void TextField::changed() { utf8_ = to_utf8(chars_); }

void TextField::set_text(std::string_view utf8) {
    chars_ = to_u32(utf8);
    changed();
    // caret equal to anchor means no selection.
    caret_ = anchor_ = chars_.size();
}

std::optional<std::pair<std::size_t, std::size_t>> TextField::selection() const noexcept {
    if (caret_ == anchor_) return std::nullopt;
    // The caret may sit left of the anchor after Shift+Left, so the ends are ordered here.
    return std::make_pair(std::min(caret_, anchor_), std::max(caret_, anchor_));
}

bool TextField::delete_selection() {
    const auto sel = selection();
    // Returning false lets Backspace and Delete fall back to removing a single character.
    if (!sel) return false;
    chars_.erase(sel->first, sel->second - sel->first);
    caret_ = anchor_ = sel->first;
    changed();
    return true;
}

void TextField::insert(std::u32string_view chars) {
    delete_selection();
    std::u32string clean;
    for (char32_t c : chars) {
        // Tab is below 0x20 too, so "a\tb" inserts as "ab".
        if (c >= 0x20 && c != 0x7F) clean.push_back(c);  // one line: no controls, no line breaks
    }
    chars_.insert(caret_, clean);
    caret_ += clean.size();
    anchor_ = caret_;
    changed();
}

void TextField::insert(std::string_view utf8) { insert(to_u32(utf8)); }

void TextField::paste(const Clipboard& fallback) {
    // The field's own clipboard wins over the editor's fallback.
    const Clipboard& source = clipboard_ ? clipboard_ : fallback;
    if (!source) return;
    const auto text = source();
    if (!text || text->empty()) return;
    // Only the text before the first CR or LF is inserted; when there is none, npos makes substr
    // keep the whole text.
    insert(std::string_view(*text).substr(0, text->find_first_of("\r\n")));
}

void TextField::select_all() {
    anchor_ = 0;
    caret_ = chars_.size();
}

void TextField::move_to(std::size_t index, bool extend) {
    caret_ = std::min(index, chars_.size());
    // Without extend the anchor follows the caret and the selection collapses.
    if (!extend) anchor_ = caret_;
}

float TextField::x_of(std::size_t index) const {
    index = std::min(index, chars_.size());
    // Measures the whole prefix rather than adding glyph widths, so spacing between characters is
    // included.
    return Text().width(to_utf8(std::u32string_view(chars_).substr(0, index)), TEXT_SIZE);
}

std::size_t TextField::index_at(float x) const {
    const float local = x - (rect_.x + INSET);
    std::size_t best = 0;
    float best_d = std::fabs(local);
    // Checks every boundary and keeps the nearest; with strict < a tie keeps the earlier boundary.
    for (std::size_t i = 1; i <= chars_.size(); ++i) {
        const float d = std::fabs(x_of(i) - local);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

Reply TextField::input(EditorState& state, const RawKind& event) {
    const Reply repaint = Reply::repaint(rect_);
    if (const auto* k = std::get_if<raw::KeyInput>(&event)) {
        // Only presses act; key releases are ignored.
        if (!k->pressed) return Reply::none();
        const bool command = k->mods.ctrl || k->mods.command;
        using N = Key::Named;
        switch (k->key.named) {
            case N::Char: {
                const char32_t c = k->key.ch;
                if (command) {
                    if (c == U'a' || c == U'A') select_all();
                    else if (c == U'v' || c == U'V') paste(state.hooks().clipboard);
                    else return Reply::none();
                } else {
                    insert(std::u32string_view(&c, 1));
                }
                return repaint;
            }
            case N::Backspace:
                if (!delete_selection() && caret_ > 0) {
                    chars_.erase(--caret_, 1);
                    anchor_ = caret_;
                    changed();
                }
                return repaint;
            case N::Delete:
                if (!delete_selection() && caret_ < chars_.size()) {
                    chars_.erase(caret_, 1);
                    changed();
                }
                return repaint;
            case N::ArrowLeft:
                // With a selection and no Shift, Left collapses it to its start instead of moving
                // the caret.
                if (!k->mods.shift && selection()) move_to(selection()->first, false);
                else move_to(caret_ > 0 ? caret_ - 1 : 0, k->mods.shift);
                return repaint;
            case N::ArrowRight:
                if (!k->mods.shift && selection()) move_to(selection()->second, false);
                else move_to(caret_ + 1, k->mods.shift);
                return repaint;
            case N::ArrowUp:
            // In one line of text, Up behaves as Home and Down behaves as End.
            case N::Home: move_to(0, k->mods.shift); return repaint;
            case N::ArrowDown:
            case N::End: move_to(chars_.size(), k->mods.shift); return repaint;
            case N::Enter: return submit_ ? submit_(utf8_) : Reply::none();
            default: return Reply::none();
        }
    }
    if (const auto* d = std::get_if<raw::ButtonDown>(&event)) {
        // Only the primary button inside the field starts a caret drag; Shift extends the existing
        // selection.
        if (d->button != 0 || !rect_.contains(d->at.x, d->at.y)) return Reply::none();
        move_to(index_at(d->at.x), d->mods.shift);
        // Later Move events extend the selection from this point until ButtonUp or FocusLost
        // clears the flag.
        dragging_ = true;
        return repaint;
    }
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        if (!dragging_) return Reply::none();
        move_to(index_at(m->at.x), true);
        return repaint;
    }
    if (std::holds_alternative<raw::ButtonUp>(event) || std::holds_alternative<raw::FocusLost>(event)) {
        dragging_ = false;
    }
    return Reply::none();
}

void TextField::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::fill_rounded(cr, rect_, colour(BACKGROUND), 3.0f);
    // The hover colour is laid over the background fill.
    dialog::fill_rounded(cr, rect_, colour(HOVER), 3.0f);
    // The error colour takes precedence over the focus colour.
    dialog::outline_in(cr, scale, rect_, error_ ? colour(WARNING) : focused_ ? colour(SECONDARY) : colour(FAINT), 3.0f);
    const Rect inner{rect_.x + INSET, rect_.y, rect_.width - 2.0f * INSET, rect_.height};
    // Long texts scroll so the caret stays in view.
    const float caret_x = x_of(caret_);
    // Scrolls just enough to keep the caret inside the text area. Example: with an inner width of
    // 100 and the caret at 130, the shift is 31, which draws the caret at inner.x + 99.
    const float shift = std::max(caret_x - inner.width + 1.0f, 0.0f);
    cairo_save(cr);
    // The clip is one pixel wider on each side, so a caret at either edge is not cut off.
    cairo_rectangle(cr, inner.x - 1.0f, inner.y, inner.width + 2.0f, inner.height);
    cairo_clip(cr);
    // The selection is only highlighted while the field has focus.
    if (const auto sel = selection(); sel && focused_) {
        set_source(cr, colour(SELECTION));
        const float a = x_of(sel->first) - shift, b = x_of(sel->second) - shift;
        cairo_rectangle(cr, inner.x + a, rect_.y + 3.0f, b - a, rect_.height - 6.0f);
        cairo_fill(cr);
    }
    Text text;
    const float asc = text.ascent(TEXT_SIZE), desc = text.descent(TEXT_SIZE);
    // Centres the ascent-plus-descent box vertically in the field.
    const float baseline = rect_.y + (rect_.height - (asc + desc)) / 2.0f + asc;
    if (chars_.empty()) {
        // The placeholder is never scrolled, because an empty text leaves the caret at 0 and the
        // shift at 0.
        text.draw(cr, scale, placeholder_, colour(DIM_TEXT), inner.x, baseline, TEXT_SIZE);
    } else {
        text.draw(cr, scale, utf8_, colour(TEXT), inner.x - shift, baseline, TEXT_SIZE);
    }
    if (focused_) {
        set_source(cr, colour(TEXT));
        // The caret is snapped to a device pixel and drawn 1/scale logical pixels wide, one device
        // pixel at any scale.
        const float x = std::round((inner.x + caret_x - shift) * scale) / scale;
        cairo_rectangle(cr, x, rect_.y + 4.0f, 1.0f / scale, rect_.height - 8.0f);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

}  // namespace kelvo
