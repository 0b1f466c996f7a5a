// Name rules, sorting and the store operations every store shares.
#include "presets/preset_store.h"

#include <algorithm>

#include "presets/text.h"

namespace kelvo {
namespace {

// Control characters: C0, DEL and C1 (U+0080-U+009F, UTF-8 C2 80-C2 9F).
bool has_control(std::string_view s) {
    // A C1 character is recognised only as a C2 lead byte followed by 80-9F; a lone C2 at the end
    // does not count as a control.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127) return true;
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Names are trimmed first, so "  Pad " is checked and returned as "Pad"; the kind only changes the
// wording of the messages.
Result<std::string> check_name(std::string_view raw, std::string_view kind) {
    const std::string_view name = trim(raw);
    if (name.empty()) return fail(cat("a ", kind, " needs a name"));
    if (name.find_first_of("/\\:") != std::string_view::npos || has_control(name) || name.front() == '.') {
        return fail(cat("\"", excerpt(name), "\" can't be a ", kind, " name (no / \\ : or leading dot)"));
    }
    return std::string(name);
}

}  // namespace

std::string PresetPath::display() const { return folder ? cat(*folder, "/", name) : name; }

Result<std::string> valid_name(std::string_view name) { return check_name(name, "preset"); }

Result<std::string> valid_folder_name(std::string_view name) {
    auto checked = check_name(name, "folder");
    // The root label is refused in any ASCII case, so "uncategorised" fails too.
    if (checked && equal_ignoring_case(checked.value(), ROOT_LABEL)) {
        return fail(cat("\"", checked.value(), "\" is the root's name; choose another"));
    }
    return checked;
}

// The folder is checked before the name, so a bad folder's message is the one reported; the
// returned path holds the trimmed names.
Result<PresetPath> valid_path(const PresetPath& path) {
    PresetPath out;
    if (path.folder) {
        auto folder = valid_folder_name(*path.folder);
        if (!folder) return fail(folder.error());
        out.folder = std::move(folder.value());
    }
    auto name = valid_name(path.name);
    if (!name) return fail(name.error());
    out.name = std::move(name.value());
    return out;
}

// Case is ignored first and the raw bytes only break ties, which gives a strict order: "apple"
// sorts before "Banana", and "Abc" before "abc" because 'A' is below 'a'.
bool name_less(std::string_view a, std::string_view b) {
    const std::string la = ascii_lower(a);
    const std::string lb = ascii_lower(b);
    if (la != lb) return la < lb;
    return a < b;
}

void sort_names(std::vector<std::string>& names) { std::sort(names.begin(), names.end(), name_less); }

bool is_import_file(std::string_view file_name) {
    const std::string lower = ascii_lower(file_name);
    for (const std::string_view ext : {PRESET_EXTENSION, LIBRARY_EXTENSION}) {
        // At least one character must come before the dot, so "x.PRESET" matches while ".preset"
        // and "a.mypreset" do not.
        if (lower.size() > ext.size() + 1 && lower.ends_with(ext) && lower[lower.size() - ext.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

// Any read failure counts as absent, not only a missing preset.
bool PresetStore::exists(const PresetPath& path) { return read(path).ok(); }

std::vector<Status> PresetStore::write_all(std::span<const PresetWrite> writes) {
    std::vector<Status> out;
    out.reserve(writes.size());
    // Keeps going after a failed write, so each status matches the write at the same index.
    for (const PresetWrite& w : writes) out.push_back(write(w.path, w.text));
    return out;
}

Status PresetStore::relocate(const PresetPath& from, const PresetPath& to) {
    // Moving a preset onto itself must not end with removing it.
    auto text = read(from);
    // Reading first means a missing source fails even when from and to are equal.
    if (!text) return fail(text.error());
    if (from == to) return done();
    // A different destination that already reads successfully is refused instead of being
    // replaced.
    if (exists(to)) return fail(cat("a preset called \"", to.name, "\" already exists"));
    if (Status s = write(to, text.value()); !s) return s;
    // The source is removed only after the copy has been written.
    return remove(from);
}

Status PresetStore::rename(const PresetPath& path, std::string_view new_name) {
    // The new name is checked within the same folder before the current path, so a bad new name is
    // the error reported.
    auto to = valid_path(PresetPath{std::string(new_name), path.folder});
    if (!to) return fail(to.error());
    auto from = valid_path(path);
    if (!from) return fail(from.error());
    return relocate(from.value(), to.value());
}

Status PresetStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
    auto to = valid_path(PresetPath{path.name, folder});
    if (!to) return fail(to.error());
    auto from = valid_path(path);
    if (!from) return fail(from.error());
    // Only a named destination folder must already be listed in the tree, and the match is exact,
    // case included; a move to the root skips this check.
    if (to.value().folder) {
        auto folders = tree();
        if (!folders) return fail(folders.error());
        const auto& list = folders.value();
        if (std::none_of(list.begin(), list.end(), [&](const Folder& f) { return f.name == to.value().folder; })) {
            return fail(cat("no folder \"", *to.value().folder, "\""));
        }
    }
    return relocate(from.value(), to.value());
}

Result<std::string> PresetStore::create_folder() {
    auto folders = tree();
    if (!folders) return fail(folders.error());
    // Names are compared ignoring ASCII case, and the root is skipped because its name is absent;
    // with "New Folder" and "new folder 2" taken, the result is "New Folder 3".
    const auto taken = [&](const std::string& candidate) {
        return std::any_of(folders.value().begin(), folders.value().end(), [&](const Folder& f) {
            return f.name && ascii_lower(*f.name) == ascii_lower(candidate);
        });
    };
    std::string name = "New Folder";
    for (int n = 2; taken(name); ++n) name = cat("New Folder ", std::to_string(n));
    if (Status s = add_folder(name); !s) return fail(s.error());
    return name;
}

}  // namespace kelvo
