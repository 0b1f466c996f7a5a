// Platform input, already decoded from the window system, to the editor's raw input events. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/raw_event.h"

namespace kelvo {

// One window-system event in physical window pixels, free of window-system types so translation is testable.
struct PlatformEvent {
    enum class Kind : std::uint8_t {
        ButtonDown, ButtonUp, Move, WheelLines, WheelPixels, Key, Left, FocusLost, DropPaths, Other,
    };
    Kind kind = Kind::Other;
    double x = 0.0;  // physical pixels from the window's top-left corner
    double y = 0.0;
    Modifiers mods;
    std::uint8_t button = 0;  // 0 primary, 1 secondary, 2 middle, 3 any other (told apart by `sub`)
    std::uint16_t sub = 0;
    float dx = 0.0f;  // wheel: lines or pixels; positive dy scrolls up
    float dy = 0.0f;
    std::string key_name;  // Key: a character or a named key ("Enter", "Shift", ...)
    bool pressed = true;   // Key: down or up
    std::vector<std::string> paths;  // DropPaths
};

// Keeps the last pointer position, which buttons and the wheel report as theirs.
class Translator {
public:
    // `scale` is the effective scale (zoom times system scale): physical pixels per logical pixel.
    RawKind translate(const PlatformEvent& event, double scale);
    Point last_pointer() const noexcept { return last_; }

private:
    Point last_;
};

// Pixel wheel deltas become lines at 16 logical pixels a line.
inline constexpr float WHEEL_PIXELS_PER_LINE = 16.0f;

}  // namespace kelvo

namespace kelvo {

// The local file paths of a "text/uri-list" payload (file URIs only, percent-decoded); other URIs are skipped.
std::vector<std::string> file_paths_from_uri_list(std::string_view list);

}  // namespace kelvo
