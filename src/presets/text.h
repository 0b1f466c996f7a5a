// Small text helpers shared by the preset format, the stores and the browser. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// Strips Unicode white space (UTF-8) from both ends.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;

std::string ascii_lower(std::string_view text);
bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept;

// Unsigned decimal with an optional leading "+"; none when empty, not all digits or above `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) noexcept;

// Concatenates texts. Built by appending, which also sidesteps GCC 12's false -Wrestrict on `"x" + str` chains.
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

// The text without a leading UTF-8 byte-order mark, which some editors put at the start of a file.
std::string_view without_bom(std::string_view text) noexcept;

// Curly-quoted text for user messages: “text”.
std::string curly_quoted(std::string_view text);

// An untrusted line made safe to quote in a one-line message: its first 200 characters, control bytes
// written as \xNN (so a NUL or an escape sequence cannot cut or restyle the message), "…" when cut.
inline constexpr std::size_t EXCERPT_CHARS = 200;
std::string excerpt(std::string_view line);

}  // namespace kelvo
