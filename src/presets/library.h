// Preset library bundles: a whole user preset tree in one text, exported and merged back in. Main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presets/preset.h"
#include "presets/preset_store.h"

namespace kelvo {

inline constexpr std::string_view LIBRARY_HEADER = "# weftline preset library";
inline constexpr int LIBRARY_VERSION = 1;

struct LibraryText {
    std::string text;
    std::size_t presets = 0;  // presets written; unreadable ones are left out
};

struct LibraryEntry {
    PresetPath path;
    std::string text;  // the preset's lines, each ending in "\n"
};

struct ParsedLibrary {
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::vector<LibraryEntry> entries;     // file order
    std::vector<std::string> empty_folders;  // "[folder/]" markers
    // "line N: …" for each malformed section header or repeated path, in file order; neither becomes an entry.
    std::vector<std::string> problems;
};

struct LibraryImport {
    std::size_t imported = 0;
    std::size_t renumbered = 0;
    std::vector<std::string> skipped;  // one reason per skipped folder or preset

    // "Imported 3 presets (1 renamed, 2 skipped: …)".
    std::string summary() const;
};

Result<LibraryText> export_library(PresetStore& store, const std::optional<AppVersion>& app);
bool is_library(std::string_view text);
// Fails only on the header; a bad section is a problem of its own and leaves its neighbours whole.
Result<ParsedLibrary> parse_library(std::string_view text);
// Merges into the store: folders matched ignoring letter case, clashing names numbered, nothing overwritten.
LibraryImport import_library(PresetStore& store, const ParsedLibrary& library, const std::optional<AppVersion>& app);
// Index in `folders` of the folder matching `name` ignoring letter case, created (and appended) when missing.
Result<std::size_t> folder_index(PresetStore& store, std::vector<Folder>& folders, std::string_view name);

}  // namespace kelvo
