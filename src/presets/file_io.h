// Whole-file text reads and crash-safe replacement writes for presets and exports. Main thread; blocking file I/O.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "presets/result.h"

namespace kelvo {

// Presets and libraries are small; a larger file is refused rather than read into memory.
inline constexpr std::size_t MAX_TEXT_FILE_BYTES = std::size_t{32} << 20;

// Reads a regular file (never a FIFO or device, which could block). Errors are the system's text alone, or
// "not a regular file"; `os_error`, when given, receives the error number behind a failure.
Result<std::string> read_text_file(const std::filesystem::path& path, int* os_error = nullptr);

// The hidden temporary name written beside a file before it replaces it: ".{file name}.tmp", shortened with
// a hash when that would pass the 255-byte file-name limit.
std::string temp_name_for(std::string_view file_name);

// Writes `text` to ".{file name}.tmp" beside `target`, flushes it and renames it over `target`, so a
// failure at any point leaves the old file intact; the temporary file is removed on failure.
// Errors are the system's text alone.
Status replace_file(const std::filesystem::path& target, std::string_view text);

}  // namespace kelvo
