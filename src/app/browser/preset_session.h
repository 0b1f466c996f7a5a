// PresetSession: the editor's current preset and every operation that moves presets in and out of the
// synthesizer (load, step, init, save, import, export, drops), plus the browser's lists without pixels. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_io.h"
#include "presets/preset_store.h"
#include "ui/core/editor_state.h"

namespace kelvo {

// Where the current preset came from.
struct PresetSource {
    enum class Kind : std::uint8_t { None, Factory, User };
    Kind kind = Kind::None;
    std::optional<std::string> folder;  // User: none is the root

    static PresetSource none() { return {}; }
    static PresetSource factory() { return {Kind::Factory, std::nullopt}; }
    static PresetSource user(std::optional<std::string> folder) { return {Kind::User, std::move(folder)}; }
    bool operator==(const PresetSource&) const = default;
};

// One row of the full preset list.
struct PresetEntry {
    std::string name;
    PresetSource source;   // Factory or User
    std::string category;  // Factory only

    // "Factory · {category}" or "User · {folder or Uncategorised}".
    std::string place_label() const;
    // "{name} · {place}", the row text while searching.
    std::string search_label() const;
};

// One row of the browser's places column.
struct PlaceRow {
    enum class Kind : std::uint8_t { Heading, Category, Root, Folder, NewFolder };
    Kind kind = Kind::Heading;
    std::string label;
    std::string target;   // Category: the category; Folder: the folder name
    bool indented = false;
    // Folder: why it could not be listed; its presets are unknown, not absent.
    std::optional<std::string> problem = std::nullopt;
};

struct SaveAsProposal {
    std::string name;
    std::optional<std::string> folder;       // none: the root
    std::vector<std::string> folder_choices;  // existing folders, plus a category folder still to be created; sorted
};

enum class SaveInPlace : std::uint8_t { Saved, NeedsSaveAs };

// "Delete “{}”?", "… and its preset?" or "… and its {} presets?" by the folder's preset count.
std::string delete_folder_question(std::string_view folder, std::size_t presets);
// Entries whose name contains the trimmed search text, ignoring letter case.
std::vector<PresetEntry> filter_entries(const std::vector<PresetEntry>& entries, std::string_view search);

// Name, source, comment and the edited flag live in the editor state's PresetInfo, so they travel with the
// plug-in state; the session adds the category, the flash text and the store, factory and file hooks.
class PresetSession {
public:
    // `editor` must outlive the session. `store` may be absent (no user presets); so may `io` (no file dialogs).
    PresetSession(EditorState& editor, std::optional<SharedStore> store, std::span<const FactoryPreset> factory,
                  std::unique_ptr<PresetIo> io, AppVersion app);

    std::optional<std::string> name() const;
    PresetSource source() const;
    std::optional<std::string> comment() const;
    bool edited() const { return editor_.preset().modified; }
    const std::optional<std::string>& category() const noexcept { return category_; }
    // The randomiser names the kind of patch it made; every preset load clears it.
    void set_category(std::optional<std::string> category) { category_ = std::move(category); }
    const std::optional<std::string>& flash() const noexcept { return flash_; }
    std::optional<std::string> take_flash() { return std::exchange(flash_, std::nullopt); }
    void flash_preset(std::string text) { flash_ = std::move(text); }
    const AppVersion& app() const noexcept { return app_; }
    PresetIo* io() noexcept { return io_.get(); }
    bool has_store() const noexcept { return store_.has_value(); }

    void init_preset();
    // Applies the preset's values as one undoable group; name, comment and edited follow, the source does not.
    void load_preset(const Preset& preset);
    // Loads the next or previous entry of the full list, wrapping. An entry that fails to load is stepped
    // past and its message flashed; only when none loads is the failure returned.
    Status step_preset(bool forward);
    // Loads one entry of the full list (a browser pick) with the same messages as stepping.
    Status load_entry(const PresetEntry& entry);
    Preset capture_preset(std::string name) const;
    std::string current_preset_text() const;
    Status write_user_preset(std::string_view name, const std::optional<std::string>& folder);
    Result<SaveInPlace> save_preset_in_place();
    // Returns the loaded preset's name. A preset with an empty name line takes the base name of
    // `file_name` (the file it came from, when known).
    Result<std::string> import_preset_text(std::string_view text, std::string_view file_name = {});
    // A library bundle or a single preset; the outcome is flashed.
    void import_and_flash(std::string_view text, std::string_view file_name = {});
    // Files dropped on the editor: the importable ones are imported; returns whether any was.
    bool import_drop(std::span<const std::string> paths);

    // Factory presets in table order, then user presets: root first, then folders, names sorted.
    std::vector<PresetEntry> full_list();
    std::vector<PlaceRow> places();

    // Save As: the proposal, the question to ask before replacing, and the confirmed write's status text.
    SaveAsProposal propose_save_as(const std::optional<std::string>& caller_folder);
    std::optional<std::string> replace_question(std::string_view name, const std::optional<std::string>& folder);
    std::string save_as(std::string_view name, const std::optional<std::string>& folder);

    // Export and Import menu actions; the texts returned go to the status line.
    std::optional<std::string> export_current();
    std::optional<std::string> export_all();
    void start_import();
    // Polls the file dialogs once: imports are imported and flashed; the text to show, if any, is returned.
    std::optional<std::string> poll_io();

    // Organising user presets; the session's name and source follow what happens to the current preset.
    // Each returns the status text.
    std::string rename_user_preset(const PresetPath& path, std::string_view new_name);
    std::string move_user_preset(const PresetPath& path, const std::optional<std::string>& folder);
    std::string delete_user_preset(const PresetPath& path);
    std::string rename_folder(std::string_view old_name, std::string_view new_name);
    std::string delete_folder(std::string_view name);
    // The question to ask before deleting a folder, by its preset count; a folder that could not be listed
    // gives its problem instead, so it is never offered for deletion as empty.
    Result<std::string> delete_folder_prompt(std::string_view name);
    Result<std::string> create_folder();

private:
    void set_current(std::optional<std::string> name, const PresetSource& source);
    Status fail_flash(std::string message);

    EditorState& editor_;
    std::optional<SharedStore> store_;
    std::span<const FactoryPreset> factory_;
    std::unique_ptr<PresetIo> io_;
    AppVersion app_;
    std::optional<std::string> category_;
    std::optional<std::string> flash_;
};

}  // namespace kelvo
