// A table with columns whose cells show text, parameter values (adjusted by drag and wheel) or drop-down menus.
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/panel.h"
#include "ui/text/text.h"

namespace kelvo {

struct Column {
    std::string title;
    float width = 0.0f;  // logical pixels
    Align align = Align::Left;
    Column(std::string t, float w, Align a = Align::Left) : title(std::move(t)), width(w), align(a) {}
};

struct Cell {
    enum class Kind : std::uint8_t { Text, Param, Menu };
    Kind kind = Kind::Text;
    std::string text;        // Text
    std::uint32_t param = 0;  // Param, Menu
    static Cell label(std::string t) { return {Kind::Text, std::move(t), 0}; }
    static Cell value(std::uint32_t p) { return {Kind::Param, {}, p}; }
    static Cell menu(std::uint32_t p) { return {Kind::Menu, {}, p}; }
};

struct Row {
    std::vector<Cell> cells;
    std::function<bool(const Model&)> dim;  // drawn dimmed while it holds
    Row(std::vector<Cell> c) : cells(std::move(c)) {}
    Row&& dim_when(std::function<bool(const Model&)> predicate) && {
        dim = std::move(predicate);
        return std::move(*this);
    }
};

class Table : public Panel {
public:
    static constexpr float HEADER = 20.0f;
    static constexpr float ROW = 18.0f;
    static constexpr float TEXT_SIZE = 11.0f;
    static constexpr float DRAG_PIXELS = 200.0f;  // a drag of this height covers the whole range
    static constexpr float FINE = 0.1f;           // with shift
    static constexpr float WHEEL_STEP = 0.01f;
    // Called after model changes so the owner can rebuild rows (`fill`); may be empty.
    using Refresh = std::function<void(Table&, EditorState&)>;

    Table(Rect rect, std::vector<Column> columns, Refresh refresh = {});

    void fill(std::vector<Row> rows);
    void refresh(EditorState& state);

    Rect rect() const override { return rect_; }
    void draw(cairo_t* cr, float scale) override;
    CursorShape cursor(Point at) const override;
    Reply input(EditorState& state, const RawKind& event) override;
    void update(EditorState& state) override { refresh(state); }
    bool opaque() const override { return true; }

    // What a cell shows: its text, the parameter's formatted value or the menu's current label.
    std::string text(const Model& model, std::size_t row, std::size_t column) const;
    // The parameter of a menu cell.
    std::optional<std::uint32_t> menu(std::size_t row, std::size_t column) const;
    float normalized(const Model& model, std::size_t row, std::size_t column) const;

    std::size_t rows() const noexcept { return rows_.size(); }
    std::optional<std::size_t> selected() const noexcept { return selected_; }
    std::size_t first() const noexcept { return first_; }
    std::size_t visible_rows() const noexcept;
    // (row, column) under a point.
    std::optional<std::pair<std::size_t, std::size_t>> cell_at(Point at) const;
    Rect cell_rect(std::size_t row, std::size_t column) const;

private:
    const Cell* cell(std::size_t row, std::size_t column) const;

    Rect rect_;
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    Refresh refresh_;
    std::optional<std::size_t> selected_;
    std::size_t first_ = 0;
    const Model* model_ = nullptr;  // the model last seen, for drawing values and dimming

    struct Drag {
        std::uint32_t param = 0;
        Point press;
        float start = 0.0f;
        bool moved = false;
    };
    std::optional<Drag> drag_;
};

}  // namespace kelvo
