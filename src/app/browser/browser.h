// The preset browser panel: places, presets, search, loading, organising user presets and the footer's preset
// commands. State, operations and geometry; main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/browser/browser_dialogs.h"
#include "app/browser/preset_session.h"
#include "ui/core/panel.h"
#include "ui/widgets/text_field.h"

namespace kelvo {

class PresetBrowser final : public std::enable_shared_from_this<PresetBrowser>, public Panel {
public:
    static constexpr float ROW_HEIGHT = 18.0f;
    static constexpr float PAD = 8.0f;
    static constexpr float TOP = 34.0f;     // title and search row
    static constexpr float FOOTER = 34.0f;  // buttons
    static constexpr float STATUS = 18.0f;  // status line above the footer
    static constexpr float DRAG_THRESHOLD = 3.0f;

    enum class Command : std::uint8_t { Random, Init, Save, SaveAs, Export, Import, Share };
    struct FooterButton {
        Command command;
        std::string label;
        Rect rect;
    };

    // `window` is the editor's logical window; the panel sits centred in it. Status texts counted up to
    // `status_serial` are old news.
    PresetBrowser(PresetSession& session, Rect window, std::uint64_t status_serial = 0);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    bool opaque() const override { return true; }
    // The search field has the keys while the browser is open.
    bool takes_text() const override { return true; }
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;
    Reply poll(EditorState& state) override;
    void update(EditorState& state) override;

    // What is shown.
    const std::vector<PlaceRow>& places() const noexcept { return places_; }
    std::size_t selected_place() const noexcept { return selected_place_; }
    const std::vector<PresetEntry>& entries() const noexcept { return entries_; }
    // Row texts: names, or "{name} · {place}" while searching.
    std::vector<std::string> entry_labels() const;
    const TextField& search() const noexcept { return search_; }
    bool searching() const;
    std::optional<std::size_t> current_row() const noexcept { return current_row_; }
    std::optional<std::size_t> highlighted() const noexcept { return highlight_; }
    const std::string& status() const noexcept { return status_; }
    // Why the selected folder could not be listed, if it could not.
    const std::optional<std::string>& place_problem() const noexcept;
    std::size_t first_entry() const noexcept { return first_entry_; }
    std::size_t first_place() const noexcept { return first_place_; }
    // While a user preset row is dragged: where its ghost is and the place it would land on.
    std::optional<Point> ghost() const noexcept { return ghost_; }
    std::optional<std::size_t> drop_target() const noexcept { return drop_target_; }
    // The footer button held down, if any.
    std::optional<std::size_t> pressed_button() const noexcept;

    // Geometry, logical pixels.
    Rect search_rect() const noexcept;
    Rect close_rect() const noexcept;
    Rect places_rect() const noexcept;
    Rect list_rect() const noexcept;
    Rect status_rect() const noexcept;
    std::optional<Rect> place_rect(std::size_t row) const noexcept;
    std::optional<Rect> entry_rect(std::size_t row) const noexcept;
    const std::vector<FooterButton>& footer() const noexcept { return footer_; }
    std::size_t visible_entries() const noexcept;
    std::size_t visible_places() const noexcept;

    // Operations, as the pointer and keys reach them.
    void set_search(std::string_view text);
    Reply select_place(EditorState& state, std::size_t row);
    Reply activate(EditorState& state, std::size_t row);
    Reply run(EditorState& state, Command command);
    // The user folder the places column stands on, for Save As (none: the root or a factory category).
    std::optional<std::string> selected_folder() const;
    // Re-reads the store and the session; keeps the selected place where it still exists.
    void rebuild();

private:
    struct Press {
        enum class On : std::uint8_t { Place, Entry, Footer, Close } on;
        std::size_t index = 0;
        Point at;
    };

    Reply place_menu(std::size_t row, Point at);
    Reply entry_menu(std::size_t row, Point at);
    Reply rename_preset(const PresetPath& path);
    Reply move_menu(const PresetPath& path, Point at);
    Reply delete_preset(const PresetPath& path);
    Reply rename_folder(const std::string& folder);
    Reply delete_folder(const std::string& folder);
    Reply export_menu(Point at);
    Reply done(std::string status);
    void layout_footer();
    void follow_current(bool scroll);
    std::optional<std::size_t> place_at(Point p) const noexcept;
    std::optional<std::size_t> entry_at(Point p) const noexcept;
    std::optional<std::size_t> place_row_of(const std::optional<std::string>& folder) const;
    void scroll_entries_to(std::size_t row) noexcept;

    PresetSession& session_;
    Rect window_;
    Rect rect_;
    std::vector<PlaceRow> places_;
    std::size_t selected_place_ = 0;
    std::vector<PresetEntry> entries_;
    TextField search_;
    std::size_t first_entry_ = 0;
    std::size_t first_place_ = 0;
    std::optional<std::size_t> current_row_;
    std::optional<std::size_t> highlight_;
    std::string status_;
    std::vector<FooterButton> footer_;
    std::optional<Press> press_;
    std::optional<Point> ghost_;
    std::optional<std::size_t> drop_target_;
    // The current preset as last seen, and the editor's status text count, to notice changes behind the panel.
    std::optional<std::string> seen_name_;
    PresetSource seen_source_;
    std::uint64_t seen_status_ = 0;
};

// min(520, window width − 16) × min(320, window height − 16), centred on whole pixels.
Rect browser_rect(Rect window) noexcept;

}  // namespace kelvo
