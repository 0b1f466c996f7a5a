// Dot font glyphs and drawing. Main thread.
#include "ui/core/dot_font.h"

#include <cairo.h>

#include <array>
#include <cstdint>

namespace kelvo::text {
namespace {

// Glyphs cover the ASCII range from '+' to 'z'.
constexpr char FIRST = '+', LAST = 'z';
using Rows = std::array<std::uint8_t, 5>;  // bit 2 = left dot, bit 0 = right dot

// Built at compile time. Characters in the range that are never set keep all-zero rows and draw
// nothing.
constexpr std::array<Rows, LAST - FIRST + 1> glyphs() {
    std::array<Rows, LAST - FIRST + 1> g{};
    auto set = [&](char c, Rows r) { g[static_cast<std::size_t>(c - FIRST)] = r; };
    set('+', {0, 2, 7, 2, 0}); set(',', {0, 0, 0, 2, 4}); set('-', {0, 0, 7, 0, 0}); set('.', {0, 0, 0, 0, 2});
    set('/', {1, 1, 2, 4, 4});
    set('0', {7, 5, 5, 5, 7}); set('1', {2, 6, 2, 2, 7}); set('2', {7, 1, 7, 4, 7}); set('3', {7, 1, 3, 1, 7});
    set('4', {5, 5, 7, 1, 1}); set('5', {7, 4, 7, 1, 7}); set('6', {7, 4, 7, 5, 7}); set('7', {7, 1, 1, 2, 2});
    set('8', {7, 5, 7, 5, 7}); set('9', {7, 5, 7, 1, 7});
    set(':', {0, 2, 0, 2, 0}); set(';', {0, 2, 0, 2, 4}); set('<', {1, 2, 4, 2, 1}); set('=', {0, 7, 0, 7, 0});
    set('>', {4, 2, 1, 2, 4}); set('?', {7, 1, 2, 0, 2}); set('@', {2, 5, 7, 4, 3});
    set('[', {6, 4, 4, 4, 6}); set('\\', {4, 4, 2, 1, 1}); set(']', {3, 1, 1, 1, 3}); set('^', {2, 5, 0, 0, 0});
    set('_', {0, 0, 0, 0, 7}); set('`', {4, 2, 0, 0, 0});
    set('a', {2, 5, 7, 5, 5}); set('b', {6, 5, 6, 5, 6}); set('c', {3, 4, 4, 4, 3}); set('d', {6, 5, 5, 5, 6});
    set('e', {7, 4, 6, 4, 7}); set('f', {7, 4, 6, 4, 4}); set('g', {3, 4, 5, 5, 3}); set('h', {5, 5, 7, 5, 5});
    set('i', {7, 2, 2, 2, 7}); set('j', {1, 1, 1, 5, 2}); set('k', {5, 5, 6, 5, 5}); set('l', {4, 4, 4, 4, 7});
    set('m', {5, 7, 7, 5, 5}); set('n', {6, 5, 5, 5, 5}); set('o', {2, 5, 5, 5, 2}); set('p', {6, 5, 6, 4, 4});
    set('q', {2, 5, 5, 6, 3}); set('r', {6, 5, 6, 5, 5}); set('s', {3, 4, 2, 1, 6}); set('t', {7, 2, 2, 2, 2});
    set('u', {5, 5, 5, 5, 7}); set('v', {5, 5, 5, 5, 2}); set('w', {5, 5, 7, 7, 5}); set('x', {5, 5, 2, 5, 5});
    set('y', {5, 5, 2, 2, 2}); set('z', {7, 1, 2, 4, 7});
    // Capitals copy their lower-case rows. c - 'A' + 'a' - FIRST is the lower-case letter's slot,
    // already set above.
    for (char c = 'A'; c <= 'Z'; ++c) set(c, g[static_cast<std::size_t>(c - 'A' + 'a' - FIRST)]);
    return g;
}

constexpr auto GLYPHS = glyphs();

}  // namespace

void draw(cairo_t* cr, std::string_view text, Rgba colour, float x, float y, float cell) {
    set_source(cr, colour);
    // The x position comes from the byte index, so skipped characters still advance by 4 cells.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < FIRST || c > LAST) continue;
        const Rows& rows = GLYPHS[static_cast<std::size_t>(c - FIRST)];
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                // Column 0 tests bit 2 (4 >> 0) and column 2 tests bit 0, reading the dots from
                // left to right.
                if (!(rows[static_cast<std::size_t>(row)] & (4 >> col))) continue;
                cairo_rectangle(cr, x + static_cast<float>(4 * i + static_cast<std::size_t>(col)) * cell,
                                y + static_cast<float>(row) * cell, cell, cell);
            }
        }
    }
    // All dots form one path, filled once in the colour set at the start.
    cairo_fill(cr);
}

float dots_width(std::string_view text, float cell) noexcept {
    // Each character takes 4 cells, minus the gap after the last one. Three characters at cell 1.5
    // give (12 - 1) * 1.5 = 16.5; empty text takes 0.
    return text.empty() ? 0.0f : (static_cast<float>(text.size()) * 4.0f - 1.0f) * cell;
}

}  // namespace kelvo::text
