// The small modal panels the preset browser and the faceplate open: a yes/no question, a menu, a one-line
// prompt and the Save As dialog. Logic and geometry; main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/panel.h"

namespace kelvo {

class PresetSession;

// What a dialog does when the user confirms or chooses, run against the editor state.
using PanelAction = std::function<Reply(EditorState&)>;

// Width of a text at the panels' 11-pixel size.
float panel_text_width(std::string_view text);

// `inner` centred in `outer`, on whole pixels, kept inside it.
Rect centred_over(float width, float height, Rect outer) noexcept;

// A single-line text being edited: UTF-8 text, cursor and selection anchor in characters.
class LineEdit {
public:
    explicit LineEdit(std::string text = {});
    const std::string& text() const noexcept { return text_; }
    void set_text(std::string_view text);
    std::size_t cursor() const noexcept { return cursor_; }
    std::size_t anchor() const noexcept { return anchor_; }
    std::size_t size() const noexcept { return chars_.size(); }
    void select_all() noexcept;
    // Applies an editing key; false when the key means nothing to a text field (Enter, Escape, Tab, ...).
    bool key(const Key& key, const Modifiers& mods);

private:
    void insert(char32_t c);
    bool delete_selection();
    void rebuild();

    std::u32string chars_;
    std::string text_;
    std::size_t cursor_ = 0;
    std::size_t anchor_ = 0;
};

// Dialog buttons: 72 x 22 at the bottom right, 10 pixels from the edges and 6 apart.
inline constexpr float BUTTON_WIDTH = 72.0f;
inline constexpr float BUTTON_HEIGHT = 22.0f;
inline constexpr float DIALOG_MARGIN = 10.0f;
inline constexpr float BUTTON_GAP = 6.0f;
inline constexpr float QUESTION_WIDTH = 260.0f;
inline constexpr float QUESTION_HEIGHT = 74.0f;

// The yes/no question the browser asks before deleting or replacing, centred in `window`.
std::shared_ptr<Panel> question(Rect window, std::string text, std::string confirm_label, PanelAction action);

struct MenuItem {
    std::string label;
    PanelAction action;  // the menu closes first, then this reply applies
    bool enabled = true;
};

// A list of choices opened next to a point; rows 18 pixels high, scrolled by the wheel and the arrow keys.
class MenuPanel final : public Panel {
public:
    static constexpr float ROW_HEIGHT = 18.0f;
    static constexpr float PADDING = 26.0f;  // added to the widest label

    // Placed at `at` (moved to stay inside `bounds`), showing as many rows as fit; `selected` is highlighted
    // and scrolled into view.
    MenuPanel(Point at, Rect bounds, std::vector<MenuItem> items, std::optional<std::size_t> selected = {});

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    CursorShape cursor(Point) const override { return CursorShape::Hand; }
    Reply input(EditorState& state, const RawKind& event) override;

    const std::vector<MenuItem>& items() const noexcept { return items_; }
    std::optional<std::size_t> selected() const noexcept { return selected_; }
    std::size_t first() const noexcept { return first_; }
    std::size_t visible_rows() const noexcept { return rows_; }
    // The row's rectangle while visible.
    std::optional<Rect> row_rect(std::size_t item) const noexcept;
    std::optional<std::size_t> item_at(Point p) const noexcept;
    std::optional<std::size_t> pressed() const noexcept { return pressed_; }

private:
    Reply choose(EditorState& state, std::size_t item);
    void scroll_to(std::size_t item) noexcept;

    std::vector<MenuItem> items_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> pressed_;
    std::size_t first_ = 0;
    std::size_t rows_ = 1;
    Rect rect_;
};

// A one-line prompt: a label, a text field and a confirming button; Enter or the button submits.
class PromptPanel final : public Panel {
public:
    using Submit = std::function<Reply(EditorState&, const std::string&)>;

    PromptPanel(Rect outer, std::string title, std::string text, std::string confirm_label, Submit submit);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    bool takes_text() const override { return true; }
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;

    const std::string& title() const noexcept { return title_; }
    const LineEdit& field() const noexcept { return field_; }
    LineEdit& field() noexcept { return field_; }
    Rect field_rect() const noexcept;
    Rect cancel_rect() const noexcept;
    Rect confirm_rect() const noexcept;
    const std::string& confirm_label() const noexcept { return label_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    void set_error(std::optional<std::string> error) { error_ = std::move(error); }
    std::optional<int> pressed() const noexcept { return pressed_; }

private:
    Rect rect_;
    std::string title_;
    std::string label_;
    LineEdit field_;
    Submit submit_;
    std::optional<int> pressed_;
    std::optional<std::string> error_;
};

// "Save As…": a name and a folder, "Save" and "Cancel". Saving onto an existing preset asks first; a failed
// write keeps the dialog open with the store's message.
class SaveAsPanel final : public std::enable_shared_from_this<SaveAsPanel>, public Panel {
public:
    static constexpr float WIDTH = 320.0f;
    static constexpr float HEIGHT = 132.0f;

    // `caller_folder` is the folder the caller suggests when nothing better is known (none: the root).
    SaveAsPanel(Rect outer, PresetSession& session, const std::optional<std::string>& caller_folder);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    bool takes_text() const override { return true; }
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;

    LineEdit& name() noexcept { return name_; }
    const LineEdit& name() const noexcept { return name_; }
    const std::optional<std::string>& folder() const noexcept { return folder_; }
    void set_folder(std::string folder) { folder_ = std::move(folder); }
    void set_root_folder() { folder_.reset(); }
    const std::vector<std::string>& folder_choices() const noexcept { return choices_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    // "Uncategorised" for the root.
    std::string folder_label() const;
    std::optional<int> pressed() const noexcept { return pressed_; }

    Rect name_rect() const noexcept;
    Rect folder_rect() const noexcept;
    Rect cancel_rect() const noexcept;
    Rect save_rect() const noexcept;

    // Asks before replacing, else writes; on success the status text shows and the dialog closes.
    Reply save(EditorState& state);

private:
    Reply write(EditorState& state);
    Reply open_folder_menu();

    Rect rect_;
    Rect outer_;
    PresetSession& session_;
    LineEdit name_;
    std::optional<std::string> folder_;
    std::vector<std::string> choices_;
    std::optional<std::string> error_;
    std::optional<int> pressed_;  // 0 Cancel, 1 Save, 2 folder
};

}  // namespace kelvo
