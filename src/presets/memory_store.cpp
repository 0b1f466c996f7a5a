// MemoryStore: the same tree rules as the directory store, without a file system.
#include "presets/memory_store.h"

#include "presets/text.h"

namespace kelvo {

// Returns the root map when no folder is given. For an unknown folder it returns null rather than
// creating one, unlike write.
MemoryStore::Presets* MemoryStore::presets_in(const std::optional<std::string>& folder) {
    if (!folder) return &root_;
    const auto found = folders_.find(*folder);
    return found == folders_.end() ? nullptr : &found->second;
}

// The unnamed root comes first, then each folder in NameOrder. The names inside each list follow
// the same order.
Result<std::vector<Folder>> MemoryStore::tree() {
    const auto names = [](const Presets& presets) {
        std::vector<std::string> out;
        for (const auto& entry : presets) out.push_back(entry.first);
        return out;
    };
    std::vector<Folder> out{Folder{std::nullopt, names(root_)}};
    for (const auto& [name, presets] : folders_) out.push_back(Folder{name, names(presets)});
    return out;
}

Result<std::string> MemoryStore::read(const PresetPath& raw) {
    auto path = valid_path(raw);
    if (!path) return fail(path.error());
    if (const Presets* presets = presets_in(path.value().folder)) {
        const auto preset = presets->find(path.value().name);
        if (preset != presets->end()) return preset->second;
    }
    return fail(cat("no preset \"", path.value().display(), "\""));
}

Status MemoryStore::write(const PresetPath& raw, std::string_view text) {
    auto path = valid_path(raw);
    if (!path) return fail(path.error());
    // operator[] creates a folder that doesn't exist yet, so writing into an unknown folder adds
    // it instead of failing as read and remove do.
    Presets& presets = path.value().folder ? folders_[*path.value().folder] : root_;
    presets[path.value().name] = std::string(text);
    return done();
}

Status MemoryStore::remove(const PresetPath& raw) {
    auto path = valid_path(raw);
    if (!path) return fail(path.error());
    Presets* presets = presets_in(path.value().folder);
    // A missing folder and a missing preset give the same error.
    if (presets == nullptr || presets->erase(path.value().name) == 0) {
        return fail(cat("no preset \"", path.value().display(), "\""));
    }
    return done();
}

Status MemoryStore::add_folder(std::string_view raw) {
    auto name = valid_folder_name(raw);
    if (!name) return fail(name.error());
    if (!folders_.try_emplace(name.value()).second) {
        return fail(cat("a folder called \"", name.value(), "\" already exists"));
    }
    return done();
}

Status MemoryStore::remove_folder(std::string_view raw) {
    auto name = valid_folder_name(raw);
    if (!name) return fail(name.error());
    // Erasing a folder drops its presets with it; nothing checks that it is empty.
    if (folders_.erase(name.value()) == 0) return fail(cat("no folder \"", name.value(), "\""));
    return done();
}

Status MemoryStore::rename_folder(std::string_view old_raw, std::string_view new_raw) {
    auto old_name = valid_folder_name(old_raw);
    if (!old_name) return fail(old_name.error());
    const auto found = folders_.find(old_name.value());
    if (found == folders_.end()) return fail(cat("no folder \"", old_name.value(), "\""));
    auto new_name = valid_folder_name(new_raw);
    if (!new_name) return fail(new_name.error());
    // Renaming to the same name succeeds here; without this step, the contains check below would
    // find the folder itself and fail.
    if (new_name.value() == old_name.value()) return done();
    if (folders_.contains(new_name.value())) return fail(cat("a folder called \"", new_name.value(), "\" already exists"));
    // The presets are moved out before erase, because erasing invalidates found.
    auto presets = std::move(found->second);
    folders_.erase(found);
    folders_.emplace(new_name.value(), std::move(presets));
    return done();
}

}  // namespace kelvo
