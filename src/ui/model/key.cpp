// Platform key names to keys. Main thread.
#include "ui/model/control_event.h"

#include <array>
#include <utility>

namespace kelvo {
namespace {

// The code point of a text that is exactly one UTF-8 character.
std::optional<char32_t> single_code_point(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // The lead byte gives the length: below 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
    // 4. A continuation byte or 0xF8 and above gives 0, which is rejected.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // The text must be exactly one character, so a name such as "Enter" falls through to the named
    // lookup.
    if (len == 0 || s.size() != len) return std::nullopt;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Each following byte must look like 10xxxxxx and adds six bits to the code point.
        if ((b >> 6) != 0x2) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    return cp;
}

}  // namespace

std::optional<Key> Key::from_name(std::string_view name) {
    // Checked first, so any one-character name becomes a Char key.
    if (auto cp = single_code_point(name)) return Key::character(*cp);
    using N = Named;
    static constexpr std::array<std::pair<std::string_view, N>, 13> NAMED = {{
        {"Enter", N::Enter}, {"Escape", N::Escape}, {"Backspace", N::Backspace}, {"Delete", N::Delete},
        {"Tab", N::Tab}, {"ArrowUp", N::ArrowUp}, {"ArrowDown", N::ArrowDown}, {"ArrowLeft", N::ArrowLeft},
        {"ArrowRight", N::ArrowRight}, {"Home", N::Home}, {"End", N::End}, {"PageUp", N::PageUp},
        {"PageDown", N::PageDown},
    }};
    for (const auto& [text, named] : NAMED) {
        if (name == text) return Key{named, 0};
    }
    static constexpr std::array<std::string_view, 7> MODIFIERS = {"Alt", "AltGraph", "CapsLock", "Control",
                                                                  "Fn", "Meta", "Shift"};
    for (std::string_view m : MODIFIERS) {
        // Modifier keys yield no key; any other unrecognised name becomes Other.
        if (name == m) return std::nullopt;
    }
    return Key{Named::Other, 0};
}

}  // namespace kelvo
