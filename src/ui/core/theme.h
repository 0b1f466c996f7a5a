// The ten colours panels and dialogs draw with, installed per render. Main thread.
#pragma once

#include <array>
#include <cstdint>

#include "ui/text/colour.h"

namespace kelvo::theme {

using Colours = std::array<Rgba, 10>;

// Panel background, faint lines, text, dim text, secondary text, hover wash, selection, warning, row stripe,
// pressed wash.
inline constexpr Colours DEFAULT = {{
    {24, 24, 27, 255}, {220, 220, 220, 90}, {237, 237, 237, 255}, {237, 237, 237, 96}, {180, 180, 186, 255},
    {255, 255, 255, 18}, {226, 38, 46, 150}, {255, 107, 96, 255}, {255, 255, 255, 14}, {255, 255, 255, 70},
}};

enum Role : std::uint8_t {
    BACKGROUND = 0, FAINT = 1, TEXT = 2, DIM_TEXT = 3, SECONDARY = 4, HOVER = 5, SELECTION = 6, WARNING = 7,
    STRIPE = 8, PRESSED = 9,
};

// The installed colours, or the defaults outside a render.
const Colours& current() noexcept;
inline Rgba colour(Role role) noexcept { return current()[role]; }

// Installs `colours` while `fn` runs, then restores what was installed before.
template <class F>
void with(const Colours& colours, F&& fn);

namespace detail {
const Colours* exchange(const Colours* next) noexcept;
}

template <class F>
void with(const Colours& colours, F&& fn) {
    struct Restore {
        const Colours* previous;
        ~Restore() { detail::exchange(previous); }
    } restore{detail::exchange(&colours)};
    fn();
}

}  // namespace kelvo::theme
