// UTF-8 checks for untrusted text from hosts and state blobs. Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

bool valid_utf8(std::string_view text) noexcept;
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace kelvo
