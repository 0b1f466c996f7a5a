// Small text helpers shared by the preset format, the stores and the browser.
#include "presets/text.h"

namespace kelvo {
namespace {

// Length of the Unicode white-space character starting at `s[i]`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // Callers pass i < s.size(); the range 0x09-0x0D covers tab, line feed, vertical tab, form
    // feed and carriage return.
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // C2 85 is NEL and C2 A0 is the no-break space.
    if (c == 0xC2 && i + 1 < s.size() && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
    // Every remaining space is three bytes long, so fewer than three bytes left means there is
    // none.
    if (i + 2 >= s.size()) return 0;
    const unsigned b1 = byte(i + 1);
    const unsigned b2 = byte(i + 2);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                 // U+1680
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                 // U+205F
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                 // U+3000
    return 0;
}

// Length of a white-space character ending just before `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) noexcept {
    // The character must end exactly at end, so space_at has to return len: a C2 just before end
    // followed by an A0 after it returns 2 for length 1 and is not taken.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return len;
    }
    return 0;
}

}  // namespace

std::string_view without_bom(std::string_view text) noexcept {
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    return text.starts_with(BOM) ? text.substr(BOM.size()) : text;
}

std::string_view trim_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    // Removes whole characters from the end until one is not a space, so "hi" followed by U+3000
    // and a space becomes "hi".
    while (end > 0) {
        const std::size_t n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t n = space_at(text, start);
        if (n == 0) break;
        start += n;
    }
    // Leading spaces are skipped first and trim_end handles the rest; text made only of spaces
    // gives an empty view.
    return trim_end(text.substr(start));
}

// Only A-Z change; every other byte, including the bytes of UTF-8 letters, is copied unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) noexcept {
    // A '-' or a space is refused, but leading zeros are accepted, so "007" reads as 7.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Keeps value * 10 + digit within max without overflow. With max 255 and value 25, digit 6
        // fails because (255 - 6) / 10 is 24, while digit 5 passes and gives 255.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string curly_quoted(std::string_view text) {
    std::string out = "\u201C";
    out += text;
    out += "\u201D";
    return out;
}

std::string excerpt(std::string_view line) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool continuation = (byte & 0xC0) == 0x80;
        // Characters are counted by their lead bytes, so the cut falls on a character boundary. It
        // happens when character 201 begins, so a line of exactly 200 characters gets no ellipsis.
        if (!continuation && chars++ == EXCERPT_CHARS) return out + "\u2026";
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char HEX[] = "0123456789abcdef";
            // Each control byte becomes four characters with lower-case hex digits, so 0x1B is
            // written as "\x1b".
            out += {'\\', 'x', HEX[byte >> 4], HEX[byte & 0xF]};
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace kelvo
