// DirStore: user presets as files under the data directory, every path kept inside the canonical root. Main thread.
#pragma once

#include <filesystem>
#include <optional>

#include "presets/preset_store.h"

namespace kelvo {

class DirStore final : public PresetStore {
public:
    // `root` need not exist; it is created (with its parents) when an operation needs it.
    explicit DirStore(std::filesystem::path root) : root_(std::move(root)) {}

    // "$XDG_DATA_HOME/kelvo-2/presets" when the variable is set (even empty), else
    // "$HOME/.local/share/kelvo-2/presets"; none without either.
    static std::optional<std::filesystem::path> default_root();

    const std::filesystem::path& root() const noexcept { return root_; }

    Result<std::vector<Folder>> tree() override;
    Result<std::string> read(const PresetPath& path) override;
    Status write(const PresetPath& path, std::string_view text) override;
    Status remove(const PresetPath& path) override;
    // Writes every temporary file, flushes the file system once, renames them all and flushes again: the
    // same guarantee as `write` without a flush per preset.
    std::vector<Status> write_all(std::span<const PresetWrite> writes) override;
    Status rename(const PresetPath& path, std::string_view new_name) override;
    Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override;
    bool exists(const PresetPath& path) override;
    std::optional<std::string> file_of(const PresetPath& path) const override;
    Status add_folder(std::string_view name) override;
    Status remove_folder(std::string_view name) override;
    Status rename_folder(std::string_view old_name, std::string_view new_name) override;

private:
    Result<std::filesystem::path> make_root();
    Status move_file(const PresetPath& from, const PresetPath& to);

    std::filesystem::path root_;
};

// The instance's store: a DirStore at the default root, or an empty MemoryStore when there is none.
SharedStore make_user_store();

}  // namespace kelvo
