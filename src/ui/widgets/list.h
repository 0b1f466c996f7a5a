// A scrolling list of one-line items, also the drop-down menu of a parameter and the pop-up menu of actions.
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/panel.h"

namespace kelvo {

struct ListItem {
    std::string text;
    bool enabled = true;
};

// A pop-up menu's entry: choosing it closes the menu, then its action's reply applies.
struct MenuItem {
    std::string label;
    std::function<Reply()> action;
    bool enabled = true;
};

class List : public Panel {
public:
    static constexpr float ROW = 18.0f;
    static constexpr float TEXT_SIZE = 11.0f;
    static constexpr float BAR = 6.0f;  // scroll bar width
    using Choose = std::function<Reply(std::size_t index)>;

    // Shows as many rows as fit in `rect`'s height (at least one), scrolled so the selected row is visible.
    List(Rect rect, std::vector<ListItem> items, std::optional<std::size_t> selected, Choose choose);
    List(Rect rect, const std::vector<std::string>& items, std::optional<std::size_t> selected, Choose choose);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;
    bool opaque() const override { return true; }

    // As a pop-up: a press outside the list closes it.
    void close_on_outside_press() noexcept { pop_up_ = true; }

    const std::vector<ListItem>& items() const noexcept { return items_; }
    std::size_t size() const noexcept { return items_.size(); }
    std::size_t visible_rows() const noexcept { return rows_; }
    std::size_t first() const noexcept { return first_; }
    std::optional<std::size_t> selected() const noexcept { return selected_; }
    std::optional<std::size_t> row_at(Point at) const;
    // The item's row while it is scrolled into view.
    std::optional<Rect> row_rect(std::size_t index) const;
    void scroll_to(std::size_t index);
    void scroll_by(long rows);
    bool has_bar() const noexcept { return items_.size() > rows_; }
    Rect bar_thumb() const;

private:
    Reply choose(std::size_t index);

    Rect rect_;
    std::vector<ListItem> items_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> hovered_;
    std::optional<std::size_t> pressed_;
    std::size_t first_ = 0;
    std::size_t rows_ = 1;
    Choose choose_;
    std::optional<float> bar_grab_;  // pointer offset into the thumb while dragging the bar
    bool pop_up_ = false;
};

namespace menu {
// A pop-up menu of actions at `at`, moved to stay inside `bounds`: as wide as its widest label plus 26, as many
// rows as fit, `selected` highlighted and scrolled into view.
std::shared_ptr<List> at(Point at, Rect bounds, std::vector<MenuItem> items, std::optional<std::size_t> selected = {});
}  // namespace menu

namespace dropdown {
// The drop-down list of a stepped or toggle parameter next to a control: as wide as its widest label plus 26,
// as many rows as fit in the window, the current value selected; choosing sets the parameter as one undo step.
std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param);
// The same list opening beside any logical rectangle (a table cell, a dialog field).
std::unique_ptr<List> menu_at(EditorState& state, Rect anchor, std::uint32_t param);
}  // namespace dropdown

}  // namespace kelvo
