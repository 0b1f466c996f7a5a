// PresetStore: the user's preset tree (a root and one level of folders), its names and the shared handle. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "presets/result.h"

namespace kelvo {

inline constexpr std::string_view PRESET_EXTENSION = "preset";
inline constexpr std::string_view LIBRARY_EXTENSION = "presetbank";
inline constexpr std::string_view ROOT_LABEL = "Uncategorised";

struct PresetPath {
    std::string name;
    std::optional<std::string> folder;  // none: the root

    // "folder/name", or the name alone for the root.
    std::string display() const;
    bool operator==(const PresetPath&) const = default;
};

struct Folder {
    std::optional<std::string> name;  // none: the root
    std::vector<std::string> presets;  // sorted with sort_names
    // Why the folder could not be listed ("{path}: {reason}"); its presets are then unknown, not absent.
    std::optional<std::string> problem = std::nullopt;
};

// One preset of a batch write.
struct PresetWrite {
    PresetPath path;
    std::string_view text;
};

// Every operation reports failure as a user-facing message and leaves the store as it was.
class PresetStore {
public:
    virtual ~PresetStore() = default;

    // The root first, then the folders; names sorted. A missing store gives just an empty root. A root that
    // cannot be listed fails; a folder that cannot be listed comes with its problem.
    virtual Result<std::vector<Folder>> tree() = 0;
    virtual Result<std::string> read(const PresetPath& path) = 0;
    // Creates or replaces; creates the folder when needed.
    virtual Status write(const PresetPath& path, std::string_view text) = 0;
    virtual Status remove(const PresetPath& path) = 0;
    // Writes every preset as `write` does, one status per write in order. A store may make the whole batch
    // durable at once; each write reported done is complete and durable when this returns.
    virtual std::vector<Status> write_all(std::span<const PresetWrite> writes);
    virtual Status rename(const PresetPath& path, std::string_view new_name);
    virtual Status move_to(const PresetPath& path, const std::optional<std::string>& folder);
    virtual bool exists(const PresetPath& path);
    virtual Status add_folder(std::string_view name) = 0;
    virtual Status remove_folder(std::string_view name) = 0;
    virtual Status rename_folder(std::string_view old_name, std::string_view new_name) = 0;
    // Why the store is unusable, if it is.
    virtual std::optional<std::string> problem() const { return std::nullopt; }
    // The file a host can load the preset from, when the store keeps presets as files.
    virtual std::optional<std::string> file_of(const PresetPath&) const { return std::nullopt; }

    // Adds "New Folder", or "New Folder 2", 3, ... when taken; returns the name.
    Result<std::string> create_folder();

protected:
    // read, refuse a different existing destination, write, remove the source.
    Status relocate(const PresetPath& from, const PresetPath& to);
};

// Main-thread handle shared by the instance and the editor; never handed to the audio thread.
class SharedStore {
public:
    explicit SharedStore(std::shared_ptr<PresetStore> store) : store_(std::move(store)) {}
    PresetStore& operator*() const noexcept { return *store_; }
    PresetStore* operator->() const noexcept { return store_.get(); }

private:
    std::shared_ptr<PresetStore> store_;
};

// The trimmed name, or why it cannot name a preset.
Result<std::string> valid_name(std::string_view name);
// As valid_name, and the root's own label is refused.
Result<std::string> valid_folder_name(std::string_view name);
Result<PresetPath> valid_path(const PresetPath& path);
// Lower-cased byte order; ties broken by the unchanged bytes.
void sort_names(std::vector<std::string>& names);
bool name_less(std::string_view a, std::string_view b);
// Whether a file name looks like a preset or a library (any letter case).
bool is_import_file(std::string_view file_name);

}  // namespace kelvo
