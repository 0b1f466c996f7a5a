// The confirmation dialog and the Save As dialog. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/panel.h"
#include "ui/widgets/field_buttons.h"
#include "ui/widgets/text_field.h"

namespace kelvo {

// A question with "Cancel" and a confirming button. Enter confirms; Escape (through the view) closes.
class Confirm : public Panel {
public:
    static constexpr float BUTTON_W = 72.0f;
    static constexpr float BUTTON_H = 22.0f;
    using Action = std::function<Reply(EditorState&)>;

    // The action's reply normally closes the dialog.
    Confirm(Rect rect, std::string question, std::string confirm_label, Action action);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;
    bool opaque() const override { return true; }

    Rect cancel_rect() const noexcept;
    Rect confirm_rect() const noexcept;
    const std::string& question() const noexcept { return question_; }
    const std::string& confirm_label() const noexcept { return confirm_label_; }

private:
    enum class Button : std::uint8_t { None, Cancel, Confirm };
    Button button_at(Point at) const noexcept;

    Rect rect_;
    std::string question_;
    std::string confirm_label_;
    Action action_;
    Button pressed_ = Button::None;
    Button hovered_ = Button::None;
};

// Name, folder, "Save" and "Cancel". Takes text while open. Folders are names, the empty one standing for the
// top level.
class SaveAs : public std::enable_shared_from_this<SaveAs>, public Panel {
public:
    static constexpr float WIDTH = 320.0f;
    static constexpr float HEIGHT = 132.0f;
    // Saves the current sound; an error text keeps the dialog open and shows it.
    using Save = std::function<std::optional<std::string>(EditorState&, const std::string& name, const std::string& folder)>;
    // A question to confirm before saving (overwriting, say); none saves at once.
    using Ask =
        std::function<std::optional<std::string>(EditorState&, const std::string& name, const std::string& folder)>;

    SaveAs(Rect rect, std::string name, std::vector<std::string> folders, std::size_t folder, Save save);
    // Centred over `outer` with the standard size.
    SaveAs(Rect outer, std::string name, std::vector<std::string> folders, Save save);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;
    bool opaque() const override { return true; }
    bool takes_text() const override { return true; }

    // Shown for the empty folder name.
    void set_root_label(std::string label) { root_label_ = std::move(label); }
    // Asked on Save; a question opens over the dialog with "Replace", and saving waits for it.
    void ask_first(Ask ask) { ask_ = std::move(ask); }

    // Asks first when there is a question, else saves under the current name and folder; closes on success.
    Reply save(EditorState& state);

    TextField& name_field() noexcept { return *name_; }
    const std::string& folder() const;
    void set_folder(std::size_t index);
    const std::vector<std::string>& folders() const noexcept { return folders_; }
    // The folder as shown: the root label for the top level.
    const std::string& folder_label(std::size_t index) const;
    const std::string& error() const noexcept { return buttons_.error(); }
    Rect folder_rect() const noexcept;
    Rect save_rect() const noexcept { return FieldButtons::confirm_rect(rect_); }
    Rect cancel_rect() const noexcept { return FieldButtons::cancel_rect(rect_); }

private:
    Reply write(EditorState& state);
    Reply open_folder_menu();

    Rect rect_;
    Rect outer_;
    std::shared_ptr<TextField> name_;
    std::vector<std::string> folders_;
    std::size_t folder_ = 0;
    Save save_;
    Ask ask_;
    std::string root_label_ = "(top level)";
    FieldButtons buttons_;
};

}  // namespace kelvo
