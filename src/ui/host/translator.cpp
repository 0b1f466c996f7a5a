// Platform input to raw input events. Main thread.
#include "ui/host/translator.h"

namespace kelvo {

// Physical pixels are divided by scale to get logical ones: x = 300 at scale 1.5 gives 200. Only
// Move and DropPaths compute a position. Buttons and wheels reuse last_, so a press before any
// Move reports the default Point.
RawKind Translator::translate(const PlatformEvent& e, double scale) {
    using K = PlatformEvent::Kind;
    const auto logical = [&] {
        return Point{static_cast<float>(e.x / scale), static_cast<float>(e.y / scale)};
    };
    switch (e.kind) {
    case K::Move:
        last_ = logical();
        return raw::Move{e.mods, last_};
    case K::ButtonDown:
        return raw::ButtonDown{e.mods, last_, e.button, e.sub};
    case K::ButtonUp:
        return raw::ButtonUp{e.mods, last_, e.button, e.sub};
    case K::WheelLines:
        return raw::Wheel{e.mods, last_, e.dx, e.dy};
    case K::WheelPixels: {
        // A line is 16 logical pixels, which is 16 × scale physical pixels. At scale 2, dy = 64
        // becomes 2 lines.
        const auto per_line = static_cast<float>(WHEEL_PIXELS_PER_LINE * scale);
        return raw::Wheel{e.mods, last_, e.dx / per_line, e.dy / per_line};
    }
    case K::Key:
        // A key name that Key::from_name does not recognise produces Nothing rather than a key
        // event.
        if (auto key = Key::from_name(e.key_name)) return raw::KeyInput{*key, e.mods, e.pressed};
        return raw::Nothing{};
    case K::Left:
        return raw::Left{};
    case K::FocusLost:
        return raw::FocusLost{};
    case K::DropPaths:
        // The drop carries its own position and leaves last_ unchanged.
        return raw::DropPaths{e.paths, logical()};
    case K::Other:
        break;
    }
    return raw::Nothing{};
}

}  // namespace kelvo

namespace kelvo {
namespace {

// Returns the digit's value, or -1 for anything that is not a hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<std::string> file_paths_from_uri_list(std::string_view list) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
        constexpr std::string_view SCHEME = "file://";
        if (line.empty() || line.front() == '#' || line.substr(0, SCHEME.size()) != SCHEME) continue;
        line.remove_prefix(SCHEME.size());
        // An authority (usually empty or "localhost") precedes the absolute path.
        const std::size_t slash = line.find('/');
        if (slash == std::string_view::npos) continue;
        line.remove_prefix(slash);
        std::string path;
        bool ok = true;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '%') {
                path += line[i];
                continue;
            }
            // Both digits must exist inside the line, so "%2" at the end is malformed. A malformed
            // escape discards the whole line, not just the escape.
            const int hi = i + 2 < line.size() ? hex_value(line[i + 1]) : -1;
            const int lo = i + 2 < line.size() ? hex_value(line[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                ok = false;
                break;
            }
            // The high digit counts sixteens: "%2F" gives 2 × 16 + 15 = 47, the character '/'.
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A decoded NUL would cut the path short wherever it is used.
        if (ok && !path.empty() && path.find('\0') == std::string::npos) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace kelvo
