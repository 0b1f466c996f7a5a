// The input script of kelvo2-shot: raw editor input, one step per line, applied before the picture. Main thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/core/raw_event.h"
#include "ui/model/layout.h"

namespace kelvo::shot {

// Lets the clock run for a while (the editor ticks every 16 ms meanwhile), so holds and tooltips happen.
struct Wait {
    double ms = 0.0;
};
// Opens a parameter's drop-down menu beside a control, as a binding's menu request does.
struct OpenMenu {
    ControlId control = 0;
    std::uint32_t param = 0;
};
// Holds the chord on the engine for a while (the editor ticks every 16 ms meanwhile), so scope and meters move.
struct Play {
    double ms = 0.0;
};
using Step = std::variant<RawKind, Wait, OpenMenu, Play>;

struct Script {
    std::vector<Step> steps;
    std::string error;  // "line {n}: {problem}" when the script cannot be read
};

// `params` is the number of parameters a menu step may name.
Script parse_script(std::string_view text, const Layout& layout, std::size_t params);

inline constexpr std::string_view SCRIPT_HELP = R"(Events file: one step per line; '#' starts a comment. A position is X Y in logical faceplate pixels
(1060 x 586) or @NAME for the centre of a control, optionally followed by +DX +DY. Modifiers are any of shift, ctrl,
alt written after the step; buttons are left (default), right or middle.
  move POS [MODS]              pointer move
  press [BUTTON] [MODS]        button down at the pointer      release [BUTTON] [MODS]   button up
  click POS [BUTTON] [MODS]    move, press and release          dclick POS                double click
  drag POS POS [MODS]          press at the first, move in steps to the second, release
  wheel DY [DX] [MODS]         wheel lines at the pointer (positive DY is up)
  key NAME [MODS]              key down and up: one character or Enter, Escape, Backspace, Delete, Tab, ArrowUp,
                               ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown
  text STRING                  types the rest of the line, one key per character
  leave | focuslost            pointer left the window / window lost focus
  wait MS                      lets MS milliseconds pass (a hover of 500 ms shows a tooltip)
  menu @NAME INDEX             opens parameter INDEX's drop-down menu beside the control, as a menu request does
  play MS                      holds the chord on the engine for MS milliseconds of audio (ticking the editor)
)";

}  // namespace kelvo::shot
