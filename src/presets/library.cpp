// Preset library bundles: export, parsing and the merging import.
#include "presets/library.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "presets/text.h"

namespace kelvo {
namespace {

// Splits at "\n", dropping a "\r" before it; the caller numbers lines from 1.
std::vector<std::string_view> lines_of(std::string_view text) {
    // "a\r\nb\n" splits into "a", "b" and a final empty piece, which the step below drops, leaving
    // two lines. Empty text gives one empty line.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The test is <= rather than < so that text not ending in "\n" still yields its last line, and
    // text ending in "\n" yields the empty piece after it.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    // A final line end does not start another line.
    if (!text.empty() && text.back() == '\n') out.pop_back();
    return out;
}

// A line starting with "[" is a section header: "[folder/name]", "[name]" or "[folder/]". One that names no
// valid path carries the reason instead, so it can neither pass as preset text nor reach the store.
struct Section {
    PresetPath path;
    bool empty_folder = false;
    std::optional<std::string> problem;
};

std::optional<Section> section_of(std::string_view line) {
    line = trim_end(line);
    if (!line.starts_with('[')) return std::nullopt;
    const auto bad = [&](std::string_view why) {
        return Section{{}, false, cat("section header \"", excerpt(line), "\" ", why)};
    };
    // A lone "[" fails here too, since a one-character line has no room for both brackets.
    if (line.size() < 2 || line.back() != ']') return bad("has no closing \"]\"");
    const std::string_view inside = line.substr(1, line.size() - 2);
    const std::size_t slash = inside.find('/');
    // With no slash the whole inside is a root-level name, so "[Warm]" gives the path {Warm, no
    // folder}.
    if (slash == std::string_view::npos) {
        auto name = valid_name(inside);
        if (!name) return bad(cat("names no preset: ", name.error()));
        return Section{PresetPath{name.value(), std::nullopt}, false, std::nullopt};
    }
    const std::string_view folder = inside.substr(0, slash);
    const std::string_view name = inside.substr(slash + 1);
    // A trailing slash, as in "[Pads/]", marks a folder to create even if it holds no preset. Its
    // path keeps an empty name and the folder, which parse_library reads back.
    if (name.empty()) {
        auto valid = valid_folder_name(folder);
        if (!valid) return bad(cat("names no folder: ", valid.error()));
        return Section{PresetPath{"", valid.value()}, true, std::nullopt};
    }
    // Only the first slash splits. In "[a/b/c]" the folder is "a", and "b/c" goes to valid_path as
    // the name, which decides whether it is accepted.
    auto path = valid_path(PresetPath{std::string(name), std::string(folder)});
    if (!path) return bad(cat("names no preset: ", path.error()));
    return Section{path.value(), false, std::nullopt};
}

std::string entry_failure(const PresetPath& path, std::string_view message) {
    return cat(curly_quoted(path.display()), ": ", message);
}

}  // namespace

// The tree is listed before any text is built, so a listing failure returns no partial bundle. The
// header lines come first, then one section per readable preset in tree order.
Result<LibraryText> export_library(PresetStore& store, const std::optional<AppVersion>& app) {
    auto tree = store.tree();
    if (!tree) return fail(tree.error());
    LibraryText out;
    out.text = cat(LIBRARY_HEADER, "\n");
    if (app) out.text += cat("product = ", one_line(app->product), "\nversion = ", one_line(app->version), "\n");
    out.text += cat("library = ", std::to_string(LIBRARY_VERSION), "\n");
    for (const Folder& folder : tree.value()) {
        // A bundle missing a whole folder would pass for a complete export.
        if (folder.problem) return fail(*folder.problem);
        // Only named folders get a "[folder/]" marker, and only when empty. A folder with presets
        // comes back on import through its presets' sections, and the root has no name to mark.
        if (folder.name && folder.presets.empty()) out.text += cat("\n[", *folder.name, "/]\n");
        for (const std::string& name : folder.presets) {
            const PresetPath path{name, folder.name};
            auto text = store.read(path);
            // An unreadable preset is left out and not counted, so out.presets can be lower than
            // the number of presets in the tree.
            if (!text) continue;
            // Each section follows a blank line, and the preset text goes through trim_end before
            // its one closing "\n".
            out.text += cat("\n[", path.display(), "]\n", trim_end(text.value()), "\n");
            ++out.presets;
        }
    }
    return out;
}

bool is_library(std::string_view text) {
    text = without_bom(text);
    // Only the first line counts. A leading byte order mark and trailing characters that trim_end
    // removes are ignored, and text with no "\n" is compared whole.
    return trim_end(text.substr(0, text.find('\n'))) == LIBRARY_HEADER;
}

// Lines before the first section form a header of key = value pairs. From the first section on,
// each line belongs to the latest accepted entry or is dropped. So `library = ...` must come
// before any section: without it the parse fails even when every section is sound.
Result<ParsedLibrary> parse_library(std::string_view text) {
    if (!is_library(text)) {
        return fail(cat("not a preset library (its first line isn't \"", LIBRARY_HEADER, "\")"));
    }
    const std::vector<std::string_view> lines = lines_of(without_bom(text));
    ParsedLibrary library;
    bool versioned = false;
    bool in_header = true;
    LibraryEntry* current = nullptr;
    // Lower-cased path -> line of its section: the store tells names apart ignoring letter case, so a
    // second section of the same name could never be stored or loaded by its own key.
    std::map<std::string, std::size_t> first_line;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t number = i + 1;
        if (const auto section = section_of(line)) {
            in_header = false;
            // Resetting before any push_back keeps the pointer valid. It is set only right after
            // the single push for an accepted section, and every later push comes after the next
            // reset.
            current = nullptr;  // the lines of a refused section are dropped with it
            const auto problem = [&](std::string_view message) {
                library.problems.push_back(cat("line ", std::to_string(number), ": ", message));
            };
            if (section->problem) {
                problem(*section->problem);
            } else if (section->empty_folder) {
                library.empty_folders.push_back(*section->path.folder);
            } else if (const auto [at, fresh] = first_line.emplace(ascii_lower(section->path.display()), number);
                       !fresh) {
                problem(cat(curly_quoted(section->path.display()), " is already in this library at line ",
                            std::to_string(at->second)));
            } else {
                library.entries.push_back(LibraryEntry{section->path, {}});
                current = &library.entries.back();
            }
            continue;
        }
        if (current != nullptr) {
            // Every line of the section is kept, blank ones included, each with its "\n" restored.
            current->text += cat(line, "\n");
            continue;
        }
        if (!in_header) continue;  // stray lines after an empty-folder marker
        // Only in the header does "#" start a comment running to the end of the line; preset text
        // never passes through here.
        const std::string_view stripped = trim(line.substr(0, line.find('#')));
        if (stripped.empty()) continue;
        const std::size_t eq = stripped.find('=');
        const std::string_view key = eq == std::string_view::npos ? stripped : trim(stripped.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(stripped.substr(eq + 1));
        if (eq != std::string_view::npos && key == "product") {
            library.product = std::string(value);
        } else if (eq != std::string_view::npos && key == "version") {
            library.version = std::string(value);
        } else if (eq != std::string_view::npos && key == "library") {
            const auto v = parse_unsigned(value, std::numeric_limits<std::uint64_t>::max());
            // Any value that doesn't parse, or parses to a number other than LIBRARY_VERSION,
            // fails the whole parse rather than becoming a problem.
            if (!v || *v != static_cast<std::uint64_t>(LIBRARY_VERSION)) {
                return fail(cat("line ", std::to_string(number), ": preset library version \"", value,
                                "\" is not supported (this build reads version ", std::to_string(LIBRARY_VERSION),
                                ")"));
            }
            versioned = true;
        } else {
            // Any other header line fails the whole parse, whether it is a key with no "=" or an
            // unknown key.
            return fail(cat("line ", std::to_string(number), ": expected `library = ", std::to_string(LIBRARY_VERSION),
                            "` or a `[folder/name]` section, found \"", excerpt(line), "\""));
        }
    }
    if (!versioned) return fail("no `library = ...` line");
    return library;
}

// Matching ignores letter case and skips the unnamed root. When nothing matches, the folder is
// created in the store first and appended only if that succeeds, so later calls find it and
// earlier indexes stay valid.
Result<std::size_t> folder_index(PresetStore& store, std::vector<Folder>& folders, std::string_view name) {
    auto valid = valid_folder_name(name);
    if (!valid) return fail(valid.error());
    const std::string lower = ascii_lower(valid.value());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].name && ascii_lower(*folders[i].name) == lower) return i;
    }
    if (Status s = store.add_folder(valid.value()); !s) return fail(s.error());
    folders.push_back(Folder{valid.value(), {}});
    return folders.size() - 1;
}

// The skipped list starts with the parse problems. Folders are resolved and created first; then
// each entry is checked and given a free name, and all surviving presets go to the store in one
// write_all call.
LibraryImport import_library(PresetStore& store, const ParsedLibrary& library, const std::optional<AppVersion>& app) {
    LibraryImport result;
    result.skipped = library.problems;
    auto listed = store.tree();
    // When the tree can't be listed, a lone default Folder stands at index 0 for root entries, and
    // there are no existing names for entries to clash with.
    std::vector<Folder> folders = listed ? std::move(listed.value()) : std::vector<Folder>{Folder{}};

    // Bundle folder name -> index in `folders`, or the reason it could not be had.
    std::map<std::string, Result<std::size_t>> resolved;
    // Results are cached by the bundle's exact spelling, so folder_index runs once per spelling
    // and a failure is reported once as a folder. The returned reference stays valid because
    // std::map never moves its elements on insert.
    const auto resolve = [&](const std::string& name) -> const Result<std::size_t>& {
        auto found = resolved.find(name);
        if (found == resolved.end()) {
            found = resolved.emplace(name, folder_index(store, folders, name)).first;
            if (!found->second) result.skipped.push_back(cat("folder ", curly_quoted(name), ": ", found->second.error()));
        }
        return found->second;
    };
    // Folders are resolved before any entry is checked, so markers and entry folders are created
    // even if every preset in them is later skipped.
    for (const std::string& name : library.empty_folders) (void)resolve(name);
    for (const LibraryEntry& entry : library.entries) {
        if (entry.path.folder) (void)resolve(*entry.path.folder);
    }

    // Known names per folder index, lower-cased, so clashes ignore letter case.
    std::map<std::size_t, std::set<std::string>> known;
    // Built lazily from the listed tree, then extended with every name this import assigns, so two
    // bundle entries with the same name in one folder are numbered too.
    const auto names_in = [&](std::size_t index) -> std::set<std::string>& {
        auto found = known.find(index);
        if (found == known.end()) {
            std::set<std::string> names;
            for (const std::string& n : folders[index].presets) names.insert(ascii_lower(n));
            found = known.emplace(index, std::move(names)).first;
        }
        return found->second;
    };

    struct Batched {
        const LibraryEntry* entry;
        bool renumbered;
    };
    std::vector<PresetWrite> batch;
    std::vector<Batched> batch_entries;
    for (const LibraryEntry& entry : library.entries) {
        // Root entries use index 0, which is where MemoryStore::tree and the fallback list both
        // put the unnamed root.
        std::size_t index = 0;
        if (entry.path.folder) {
            const Result<std::size_t>& folder = resolve(*entry.path.folder);
            if (!folder) {
                // Each entry in a folder that couldn't be had is skipped on its own, in addition
                // to the folder's single reason, so skipped counts both.
                result.skipped.push_back(entry_failure(entry.path, folder.error()));
                continue;
            }
            index = folder.value();
            // Its names are unknown, so a clash could not be seen and numbered.
            if (folders[index].problem) {
                result.skipped.push_back(entry_failure(entry.path, *folders[index].problem));
                continue;
            }
        }
        auto name = valid_name(entry.path.name);
        if (!name) {
            result.skipped.push_back(entry_failure(entry.path, name.error()));
            continue;
        }
        const auto preset = Preset::parse(entry.text);
        if (!preset) {
            result.skipped.push_back(entry_failure(entry.path, preset.error()));
            continue;
        }
        if (app) {
            if (Status s = app->accepts(preset.value().product, preset.value().version); !s) {
                result.skipped.push_back(entry_failure(entry.path, s.error()));
                continue;
            }
        }
        std::set<std::string>& names = names_in(index);
        std::string target = name.value();
        if (names.contains(ascii_lower(target))) {
            // Numbering starts at 2 after a space. If the folder holds "warm" and "Warm 2", an
            // entry "Warm" tries "Warm 2", finds it taken ignoring case, and is stored as "Warm
            // 3".
            for (int n = 2;; ++n) {
                target = cat(name.value(), " ", std::to_string(n));
                if (!names.contains(ascii_lower(target))) break;
            }
        }
        names.insert(ascii_lower(target));
        // The store's own spelling of the folder is used, so a bundle folder "pads" lands in an
        // existing "Pads".
        batch.push_back(PresetWrite{PresetPath{target, folders[index].name}, entry.text});
        batch_entries.push_back({&entry, target != name.value()});
    }
    // One batch, so a store can make the whole import durable with one flush instead of one per preset.
    const std::vector<Status> written = store.write_all(batch);
    // Statuses are paired with batch_entries by position. Only a successful write counts as
    // imported or renamed; a failed one adds its reason under the bundle's own path.
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (!written[i]) {
            result.skipped.push_back(entry_failure(batch_entries[i].entry->path, written[i].error()));
            continue;
        }
        if (batch_entries[i].renumbered) ++result.renumbered;
        ++result.imported;
    }
    return result;
}

std::string LibraryImport::summary() const {
    // With one import and nothing else, the result is "Imported 1 preset", with no parentheses.
    std::string out = cat("Imported ", std::to_string(imported), " preset", imported == 1 ? "" : "s");
    std::vector<std::string> notes;
    if (renumbered > 0) notes.push_back(cat(std::to_string(renumbered), " renamed"));
    // Only the first reason is shown, after the total count of skipped folders and presets.
    if (!skipped.empty()) notes.push_back(cat(std::to_string(skipped.size()), " skipped: ", skipped.front()));
    if (!notes.empty()) {
        out += " (";
        for (std::size_t i = 0; i < notes.size(); ++i) out += cat(i > 0 ? ", " : "", notes[i]);
        out += ")";
    }
    return out;
}

}  // namespace kelvo
