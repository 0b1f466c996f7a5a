// MemoryStore: the preset tree kept in memory for an instance that has no data directory. Main thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "presets/preset_store.h"

namespace kelvo {

class MemoryStore final : public PresetStore {
public:
    Result<std::vector<Folder>> tree() override;
    Result<std::string> read(const PresetPath& path) override;
    Status write(const PresetPath& path, std::string_view text) override;
    Status remove(const PresetPath& path) override;
    Status add_folder(std::string_view name) override;
    Status remove_folder(std::string_view name) override;
    Status rename_folder(std::string_view old_name, std::string_view new_name) override;

private:
    struct NameOrder {
        bool operator()(const std::string& a, const std::string& b) const { return name_less(a, b); }
    };
    using Presets = std::map<std::string, std::string, NameOrder>;  // name -> text

    Presets* presets_in(const std::optional<std::string>& folder);

    Presets root_;
    std::map<std::string, Presets, NameOrder> folders_;
};

}  // namespace kelvo
