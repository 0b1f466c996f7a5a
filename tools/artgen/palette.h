// The faceplate's colours and shared measures: one dark panel look, light from above, one blue for lit things.
#pragma once

#include "canvas.h"

namespace kelvo::artgen::palette {

inline constexpr Rgba WINDOW = rgb(19, 20, 23);
inline constexpr Rgba HEADER_TOP = rgb(46, 47, 53);
inline constexpr Rgba HEADER_BOTTOM = rgb(33, 34, 38);
inline constexpr Rgba PAGE = rgb(23, 24, 27);
inline constexpr Rgba PANEL_TOP = rgb(43, 44, 50);
inline constexpr Rgba PANEL_BOTTOM = rgb(35, 36, 41);
inline constexpr Rgba EDGE = rgb(9, 9, 11);                 // outlines of raised and recessed things
inline constexpr Rgba HIGHLIGHT = rgb(255, 255, 255, 0.08);  // top edge of raised things, bottom of wells
inline constexpr Rgba RULE = rgb(84, 86, 94);
inline constexpr Rgba WELL = rgb(7, 7, 9);

inline constexpr Rgba TITLE = rgb(238, 239, 242);
inline constexpr Rgba LABEL = rgb(196, 199, 207);
inline constexpr Rgba SCALE = rgb(150, 154, 163);
inline constexpr Rgba FACE = rgb(226, 228, 233);
inline constexpr Rgba BRAND = rgb(242, 243, 246);

inline constexpr Rgba BUTTON_TOP = rgb(74, 76, 83);
inline constexpr Rgba BUTTON_BOTTOM = rgb(54, 55, 61);

// The one blue of every lit element: fader fills, cap lines, lit switches, tab dots, rocker marks.
inline constexpr Rgba BLUE = rgb(46, 150, 255);
inline constexpr Rgba BLUE_LIGHT = rgb(140, 200, 255);

// Corner radii and line weight, in logical pixels.
inline constexpr double PANEL_RADIUS = 4.0;
inline constexpr double BUTTON_RADIUS = 3.0;
inline constexpr double WELL_RADIUS = 2.5;
inline constexpr double LINE = 1.0;

}  // namespace kelvo::artgen::palette
