// PresetSession: loading, stepping, saving, importing and exporting presets for the editor.
#include "app/browser/preset_session.h"

#include <algorithm>
#include <bit>
#include <filesystem>

#include "presets/file_io.h"
#include "presets/library.h"
#include "presets/text.h"

namespace kelvo {
namespace {

// Prefixes of the saved place string. decode_place only tests them with starts_with, so a place
// read back keeps just the kind and the user folder.
constexpr std::string_view FACTORY_PLACE = "factory:";
constexpr std::string_view USER_PLACE = "user:";
constexpr std::string_view INIT_NAME = "Init";

// The saved-state form of the current preset's place: "factory:{name}" or "user:{path}".
std::string encode_place(const std::optional<std::string>& name, const PresetSource& source) {
    // With no name there is no place: the empty string, which decodes as none.
    if (!name) return {};
    switch (source.kind) {
        case PresetSource::Kind::Factory: return cat(FACTORY_PLACE, *name);
        // decode_place takes the text before the first '/' of a user place as its folder.
        case PresetSource::Kind::User: return cat(USER_PLACE, PresetPath{*name, source.folder}.display());
        case PresetSource::Kind::None: break;
    }
    return {};
}

// Saved state comes from outside; anything unrecognised reads as no source.
PresetSource decode_place(std::string_view place) {
    // A factory source carries no category, so the text after the prefix is ignored.
    if (place.starts_with(FACTORY_PLACE)) return PresetSource::factory();
    if (place.starts_with(USER_PLACE)) {
        const std::string_view path = place.substr(USER_PLACE.size());
        const std::size_t slash = path.find('/');
        // No slash means a preset at the user root. Example: "user:Pads/Warm" decodes to folder
        // "Pads", and "user:Warm" decodes to the root.
        if (slash == std::string_view::npos) return PresetSource::user(std::nullopt);
        return PresetSource::user(std::string(path.substr(0, slash)));
    }
    return PresetSource::none();
}

std::string saved_text(std::string_view name) { return cat("Saved ", curly_quoted(name)); }
std::string deleted_text(std::string_view name) { return cat("Deleted ", curly_quoted(name)); }

// A row is current only when both its name and its full source match. With no current name,
// nothing matches.
bool is_current(const PresetEntry& entry, const std::optional<std::string>& name, const PresetSource& source) {
    return name && entry.name == *name && entry.source == source;
}

}  // namespace

// Example labels: "Factory · Bass", or "User · " followed by the folder, or the root label when
// the folder is none.
std::string PresetEntry::place_label() const {
    if (source.kind == PresetSource::Kind::Factory) return cat("Factory \u00B7 ", category);
    return cat("User \u00B7 ", source.folder ? std::string_view(*source.folder) : ROOT_LABEL);
}

std::string PresetEntry::search_label() const { return cat(name, " \u00B7 ", place_label()); }

// The wording follows the count: 0 gives "Delete “X”?", 1 gives "… and its preset?", and 3 gives
// "… and its 3 presets?".
std::string delete_folder_question(std::string_view folder, std::size_t presets) {
    if (presets == 0) return cat("Delete ", curly_quoted(folder), "?");
    if (presets == 1) return cat("Delete ", curly_quoted(folder), " and its preset?");
    return cat("Delete ", curly_quoted(folder), " and its ", std::to_string(presets), " presets?");
}

// Matches the trimmed search as an ASCII case-insensitive substring of the name only, keeping the
// input order. An empty or all-space search keeps every entry, because find of an empty string
// returns 0.
std::vector<PresetEntry> filter_entries(const std::vector<PresetEntry>& entries, std::string_view search) {
    const std::string needle = ascii_lower(trim(search));
    std::vector<PresetEntry> out;
    for (const PresetEntry& e : entries) {
        if (ascii_lower(e.name).find(needle) != std::string::npos) out.push_back(e);
    }
    return out;
}

PresetSession::PresetSession(EditorState& editor, std::optional<SharedStore> store,
                             std::span<const FactoryPreset> factory, std::unique_ptr<PresetIo> io, AppVersion app)
    : editor_(editor), store_(std::move(store)), factory_(factory), io_(std::move(io)), app_(std::move(app)) {}

// The editor's preset info stores "no name" as the empty string; this turns it back into none.
std::optional<std::string> PresetSession::name() const {
    const std::string& n = editor_.preset().name;
    return n.empty() ? std::nullopt : std::optional<std::string>(n);
}

PresetSource PresetSession::source() const {
    // Without a name, any stored place is ignored and the source is none.
    return name() ? decode_place(editor_.preset().place) : PresetSource::none();
}

std::optional<std::string> PresetSession::comment() const {
    const std::string& c = editor_.preset().comment;
    return c.empty() ? std::nullopt : std::optional<std::string>(c);
}

// The place is encoded from the same optional, so clearing the name also clears the place.
void PresetSession::set_current(std::optional<std::string> name, const PresetSource& source) {
    editor_.preset().place = encode_place(name, source);
    editor_.preset().name = name.value_or("");
}

// Records the message for take_flash and also returns it as the failure, so the user sees it even
// when a caller drops the status.
Status PresetSession::fail_flash(std::string message) {
    flash_ = message;
    return fail(std::move(message));
}

// load_preset stores the name Init, and set_current then clears both name and place, so after Init
// there is no current preset.
void PresetSession::init_preset() {
    Preset init;
    init.name = std::string(INIT_NAME);
    load_preset(init);
    set_current(std::nullopt, PresetSource::none());
}

void PresetSession::load_preset(const Preset& preset) {
    Model& model = editor_.model();
    // Maps the preset onto the model's specs, one value per parameter index.
    const std::vector<float> values = preset.values_for(model.specs());
    PresetInfo& info = editor_.preset();
    // The flag is raised only around the engine load and the edit group below.
    info.loading = true;
    // The engine takes the whole set at once; the marker drops anything queued before it, and the
    // changes that follow reach the host as ordinary edits.
    editor_.link().load(values);
    editor_.link().send(EngineEvent::marker());
    editor_.edit_group([&](Edit& edit) {
        for (std::uint32_t i = 0; i < values.size(); ++i) {
            // Compares bit patterns so that only truly changed parameters become edits. Unlike
            // float ==, this treats a NaN as equal to itself and -0 as different from 0.
            if (std::bit_cast<std::uint32_t>(model.get(i)) == std::bit_cast<std::uint32_t>(values[i])) continue;
            // Each changed parameter gets its own begin, set and end inside the one group.
            edit.begin(i);
            edit.set(i, values[i]);
            edit.end(i);
        }
    });
    info.loading = false;
    info.comment = preset.comment.value_or("");
    info.name = preset.name;
    // Cleared after the edits, so the freshly loaded preset starts out unmodified.
    info.modified = false;
    // Any remembered category, which propose_save_as prefers as the Save As folder, is dropped on
    // every load.
    category_.reset();
}

// Order: factory presets in array order, then user presets folder by folder in tree order;
// step_preset cycles through this order. A failed tree read leaves only the factory presets.
std::vector<PresetEntry> PresetSession::full_list() {
    std::vector<PresetEntry> out;
    for (const FactoryPreset& f : factory_) {
        out.push_back(PresetEntry{std::string(f.name), PresetSource::factory(), std::string(f.category)});
    }
    if (store_) {
        if (auto tree = (*store_)->tree()) {
            for (const Folder& folder : tree.value()) {
                for (const std::string& name : folder.presets) {
                    // A folder name of none is the root. User entries carry an empty category.
                    out.push_back(PresetEntry{name, PresetSource::user(folder.name), {}});
                }
            }
        }
    }
    return out;
}

// Rows in order: a FACTORY heading with each distinct category (only when factory presets exist),
// then USER, the root, each named folder, and "+ New Folder" last.
std::vector<PlaceRow> PresetSession::places() {
    std::vector<PlaceRow> rows;
    if (!factory_.empty()) {
        rows.push_back({PlaceRow::Kind::Heading, "FACTORY", {}, false});
        for (std::size_t i = 0; i < factory_.size(); ++i) {
            const std::string_view c = factory_[i].category;
            // A category is added only at its first appearance, checked against the presets before
            // i. Example: categories Bass, Pad, Bass give the rows Bass and Pad.
            const bool seen = std::any_of(factory_.begin(), factory_.begin() + static_cast<std::ptrdiff_t>(i),
                                          [&](const FactoryPreset& f) { return f.category == c; });
            if (!seen) rows.push_back({PlaceRow::Kind::Category, std::string(c), std::string(c), true});
        }
    }
    rows.push_back({PlaceRow::Kind::Heading, "USER", {}, false});
    rows.push_back({PlaceRow::Kind::Root, std::string(ROOT_LABEL), {}, true});
    if (store_) {
        if (auto tree = (*store_)->tree()) {
            for (const Folder& folder : tree.value()) {
                // The unnamed folder is the root, which already has its row. Any problem is
                // carried along so the row can be drawn as a warning.
                if (folder.name) rows.push_back({PlaceRow::Kind::Folder, *folder.name, *folder.name, true, folder.problem});
            }
        }
    }
    rows.push_back({PlaceRow::Kind::NewFolder, "+ New Folder", {}, true});
    return rows;
}

Status PresetSession::load_entry(const PresetEntry& entry) {
    // Factory entries are found by name, and the first match wins. User entries are read from the
    // store by name and folder.
    if (entry.source.kind == PresetSource::Kind::Factory) {
        for (const FactoryPreset& f : factory_) {
            if (f.name != entry.name) continue;
            auto preset = Preset::parse(f.text);
            if (!preset) return fail_flash(cat(curly_quoted(entry.name), ": ", preset.error()));
            load_preset(preset.value());
            set_current(entry.name, PresetSource::factory());
            // A factory origin is recorded by name, with no file.
            editor_.note_preset_loaded(PresetOrigin{true, {}, entry.name});
            return done();
        }
        // No factory preset has that name any more.
        return fail_flash(cat(curly_quoted(entry.name), " has gone"));
    }
    if (!store_) return fail_flash("no presets");
    const PresetPath path{entry.name, entry.source.folder};
    auto text = (*store_)->read(path);
    if (!text) {
        // Deleted by other software since the list was made.
        if (!(*store_)->exists(path)) return fail_flash(cat(curly_quoted(entry.name), " has gone"));
        // The file is still there, so the store's own read error is shown.
        return fail_flash(text.error());
    }
    auto preset = Preset::parse(text.value());
    if (!preset) return fail_flash(cat(curly_quoted(entry.name), ": ", preset.error()));
    load_preset(preset.value());
    // The stored file name, not its name line, identifies a user preset.
    set_current(entry.name, entry.source);
    // The origin is recorded only when the store can name the preset's file.
    if (auto file = (*store_)->file_of(path)) editor_.note_preset_loaded(PresetOrigin{false, std::move(*file), {}});
    return done();
}

Status PresetSession::step_preset(bool forward) {
    const std::vector<PresetEntry> list = full_list();
    if (list.empty()) return fail_flash("No presets yet");
    const std::optional<std::string> current = name();
    const PresetSource from = source();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const PresetEntry& e) { return is_current(e, current, from); });
    const std::size_t n = list.size();
    const auto next = [&](std::size_t i) { return forward ? (i + 1) % n : (i + n - 1) % n; };
    // With no current match, forward starts at the first entry and backward at the last; otherwise
    // the neighbour is chosen, wrapping. Example: with n=4, forward from index 3 gives 0, and
    // backward from 0 gives 3.
    std::size_t index = found == list.end() ? (forward ? 0 : n - 1) : next(static_cast<std::size_t>(found - list.begin()));
    // A broken user file must not trap the buttons: go on to the next preset that loads and show the
    // first failure once, so the user still learns what was skipped.
    std::optional<std::string> skipped;
    // n tries reach every entry once, the current one coming last, so a list where only the
    // current preset loads reloads it.
    for (std::size_t tries = 0; tries < n; ++tries, index = next(index)) {
        Status loaded = load_entry(list[index]);
        if (loaded) {
            // Each failed load_entry left its own flash. This restores the first failure, so that
            // is the one the user sees.
            if (skipped) flash_ = skipped;
            return done();
        }
        if (!skipped) skipped = loaded.error();
    }
    // Every entry failed. n is above zero and each failure records the first error, so skipped is
    // set.
    return fail_flash(*skipped);
}

// Tags the captured values with the app's product and version and keeps the current comment.
Preset PresetSession::capture_preset(std::string preset_name) const {
    Preset p = Preset::capture(std::move(preset_name), editor_.model().specs(), editor_.model().values());
    p.product = app_.product;
    p.version = app_.version;
    p.comment = comment();
    return p;
}

std::string PresetSession::current_preset_text() const {
    // An unnamed sound is written under the name Init.
    return capture_preset(name().value_or(std::string(INIT_NAME))).to_text(editor_.model().specs());
}

Status PresetSession::write_user_preset(std::string_view preset_name, const std::optional<std::string>& folder) {
    if (!store_) return fail("no presets");
    // The validated path can differ from the input, and its name is the one that is written and
    // made current. Errors here return without a flash, unlike loading.
    auto path = valid_path(PresetPath{std::string(preset_name), folder});
    if (!path) return fail(path.error());
    const std::string text = capture_preset(path.value().name).to_text(editor_.model().specs());
    if (Status s = (*store_)->write(path.value(), text); !s) return s;
    // After a successful write, the current preset is the user preset just written.
    set_current(path.value().name, PresetSource::user(path.value().folder));
    // What is on disk now matches the sound.
    editor_.preset().modified = false;
    return done();
}

Result<SaveInPlace> PresetSession::save_preset_in_place() {
    const PresetSource from = source();
    const std::optional<std::string> current = name();
    // Only a named user preset can be overwritten in place. Factory, imported and Init sounds need
    // Save As.
    if (from.kind != PresetSource::Kind::User || !current) return SaveInPlace::NeedsSaveAs;
    if (Status s = write_user_preset(*current, from.folder); !s) return fail(s.error());
    return SaveInPlace::Saved;
}

Result<std::string> PresetSession::import_preset_text(std::string_view text, std::string_view file_name) {
    auto preset = Preset::parse(text);
    if (!preset) return fail(preset.error());
    // A blank name line falls back to the file's stem. Example: "dir/Warm Pad.x" gives "Warm Pad".
    if (trim(preset.value().name).empty() && !file_name.empty()) {
        preset.value().name = std::filesystem::path(file_name).stem().native();
    }
    // The product and version are checked before loading, so a rejected preset leaves the sound
    // untouched.
    if (Status s = app_.accepts(preset.value().product, preset.value().version); !s) return fail(s.error());
    load_preset(preset.value());
    // An imported preset has no place until it is saved; keep its name line as the shown name.
    set_current(preset.value().name.empty() ? std::nullopt : std::optional<std::string>(preset.value().name),
                PresetSource::none());
    // The returned name can be empty when both the name line and the file name were empty.
    return preset.value().name;
}

void PresetSession::import_and_flash(std::string_view text, std::string_view file_name) {
    // A library goes whole into the user store, while a single preset is loaded into the editor.
    // Every path ends with flash_ set.
    if (is_library(text)) {
        if (!store_) {
            flash_ = "this editor keeps no user presets";
            return;
        }
        auto library = parse_library(text);
        if (!library) {
            flash_ = cat("Couldn't import: ", library.error());
            return;
        }
        flash_ = import_library(**store_, library.value(), app_).summary();
        return;
    }
    auto imported = import_preset_text(text, file_name);
    flash_ = imported ? cat("Imported ", curly_quoted(imported.value())) : cat("Couldn't import: ", imported.error());
}

bool PresetSession::import_drop(std::span<const std::string> paths) {
    bool handled = false;
    for (const std::string& path : paths) {
        // Only files recognised by name are imported. Others are skipped and do not count as
        // handled.
        if (!is_import_file(std::filesystem::path(path).filename().native())) continue;
        handled = true;
        // Reads through the platform io when one is present, and directly from the file otherwise.
        auto text = io_ ? io_->import_dropped(path) : read_text_file(path);
        if (!text) {
            flash_ = cat("Couldn't import: ", text.error());
            continue;
        }
        // With several files, each import overwrites flash_, so only the last outcome is flashed.
        import_and_flash(text.value(), path);
    }
    return handled;
}

// Folder precedence: the current user preset's folder, then a valid remembered category, then
// caller_folder.
SaveAsProposal PresetSession::propose_save_as(const std::optional<std::string>& caller_folder) {
    SaveAsProposal proposal;
    proposal.name = name().value_or("New Preset");
    if (store_) {
        if (auto tree = (*store_)->tree()) {
            for (const Folder& f : tree.value()) {
                if (f.name) proposal.folder_choices.push_back(*f.name);
            }
        }
    }
    const PresetSource from = source();
    if (from.kind == PresetSource::Kind::User) {
        proposal.folder = from.folder;
        // A user preset at the root proposes none, which is the root.
        return proposal;
    }
    if (category_) {
        if (auto valid = valid_folder_name(*category_)) {
            // The category is matched to an existing folder ignoring case. If none matches, the
            // category is added to the choices and they are re-sorted.
            const auto match = std::find_if(proposal.folder_choices.begin(), proposal.folder_choices.end(),
                                            [&](const std::string& f) { return equal_ignoring_case(f, valid.value()); });
            if (match != proposal.folder_choices.end()) {
                proposal.folder = *match;
            } else {
                proposal.folder = valid.value();
                proposal.folder_choices.push_back(valid.value());
                sort_names(proposal.folder_choices);
            }
            return proposal;
        }
    }
    proposal.folder = caller_folder;
    return proposal;
}

std::optional<std::string> PresetSession::replace_question(std::string_view preset_name,
                                                           const std::optional<std::string>& folder) {
    // Gives none when there is no store, the name or folder is invalid, or nothing exists there
    // yet, so the dialog saves without asking.
    if (!store_) return std::nullopt;
    auto path = valid_path(PresetPath{std::string(preset_name), folder});
    if (!path || !(*store_)->exists(path.value())) return std::nullopt;
    return cat("Replace ", curly_quoted(path.value().name), "?");
}

std::string PresetSession::save_as(std::string_view preset_name, const std::optional<std::string>& folder) {
    if (Status s = write_user_preset(preset_name, folder); !s) return s.error();
    // A successful write has just set the name through set_current.
    return saved_text(*name());
}

std::optional<std::string> PresetSession::export_current() {
    // The result comes back later through poll_io as an exported or failed event, so this returns
    // none whenever it asks io to export.
    if (!io_) return std::nullopt;
    io_->export_file(cat(name().value_or(std::string(INIT_NAME)), ".", PRESET_EXTENSION), current_preset_text());
    return std::nullopt;
}

std::optional<std::string> PresetSession::export_all() {
    if (!io_) return std::nullopt;
    // Having no store and having a library with zero presets get the same message.
    if (!store_) return std::string("No user presets to export");
    auto library = export_library(**store_, app_);
    if (!library) return library.error();
    if (library.value().presets == 0) return std::string("No user presets to export");
    io_->export_file(cat("User presets.", LIBRARY_EXTENSION), std::move(library.value().text));
    return std::nullopt;
}

void PresetSession::start_import() {
    if (io_) io_->import_file();
}

// Handles at most one io event per call. An import's outcome is returned and also left in flash_.
std::optional<std::string> PresetSession::poll_io() {
    if (!io_) return std::nullopt;
    auto event = io_->take_event();
    if (!event) return std::nullopt;
    if (auto* imported = std::get_if<IoImported>(&*event)) {
        import_and_flash(imported->text, imported->file_name);
        return flash_;
    }
    if (auto* exported = std::get_if<IoExported>(&*event)) {
        // Only the file-name part of the exported path is shown.
        return cat("Exported ", curly_quoted(std::filesystem::path(exported->file_name).filename().native()));
    }
    return std::get<IoFailed>(*event).message;
}

std::string PresetSession::rename_user_preset(const PresetPath& path, std::string_view new_name) {
    if (!store_) return "no presets";
    if (Status s = (*store_)->rename(path, new_name); !s) return s.error();
    // The validated form of new_name is both the shown name and the new current name.
    const std::string renamed = valid_name(new_name).value();
    // The current preset follows the rename only if it was this preset.
    if (name() == path.name && source() == PresetSource::user(path.folder)) {
        set_current(renamed, PresetSource::user(path.folder));
    }
    return cat("Renamed ", curly_quoted(renamed));
}

std::string PresetSession::move_user_preset(const PresetPath& path, const std::optional<std::string>& folder) {
    if (!store_) return "no presets";
    if (Status s = (*store_)->move_to(path, folder); !s) return s.error();
    // Moving to the root keeps none; a named folder takes its validated form.
    const std::optional<std::string> moved_to = folder ? valid_folder_name(*folder).value() : folder;
    if (name() == path.name && source() == PresetSource::user(path.folder)) {
        set_current(path.name, PresetSource::user(moved_to));
    }
    return cat("Moved ", curly_quoted(path.name));
}

std::string PresetSession::delete_user_preset(const PresetPath& path) {
    if (!store_) return "no presets";
    if (Status s = (*store_)->remove(path); !s) return s.error();
    // Deleting the current preset keeps its name but drops its place, so a later save in place
    // needs Save As.
    if (name() == path.name && source() == PresetSource::user(path.folder)) set_current(name(), PresetSource::none());
    return deleted_text(path.name);
}

std::string PresetSession::rename_folder(std::string_view old_name, std::string_view new_name) {
    if (!store_) return "no presets";
    if (Status s = (*store_)->rename_folder(old_name, new_name); !s) return s.error();
    const std::string renamed = valid_folder_name(new_name).value();
    const PresetSource from = source();
    // Old names are compared after trimming, matching how the store takes folder names.
    if (from.kind == PresetSource::Kind::User && from.folder == trim(old_name)) {
        set_current(name(), PresetSource::user(renamed));
    }
    return cat("Renamed ", curly_quoted(renamed));
}

std::string PresetSession::delete_folder(std::string_view folder) {
    if (!store_) return "no presets";
    if (Status s = (*store_)->remove_folder(folder); !s) return s.error();
    const PresetSource from = source();
    // Deleting the current preset's folder keeps its name but drops its place.
    if (from.kind == PresetSource::Kind::User && from.folder == trim(folder)) set_current(name(), PresetSource::none());
    return deleted_text(trim(folder));
}

Result<std::string> PresetSession::delete_folder_prompt(std::string_view folder) {
    if (!store_) return fail("no presets");
    auto tree = (*store_)->tree();
    if (!tree) return fail(tree.error());
    for (const Folder& f : tree.value()) {
        // The folder is looked up by trimmed name. An unreadable folder reports its problem
        // instead of a question.
        if (!f.name || *f.name != trim(folder)) continue;
        if (f.problem) return fail(*f.problem);
        return delete_folder_question(*f.name, f.presets.size());
    }
    return fail(cat("no folder \"", trim(folder), "\""));
}

Result<std::string> PresetSession::create_folder() {
    if (!store_) return fail("no presets");
    // The store chooses the new folder's name and returns it or its error.
    return (*store_)->create_folder();
}

}  // namespace kelvo
