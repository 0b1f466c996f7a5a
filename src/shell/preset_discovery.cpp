// The preset-discovery provider and the preset lookup behind preset load.
#include "shell/preset_discovery.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "presets/dir_store.h"
#include "presets/factory_presets.h"
#include "presets/file_io.h"
#include "presets/library.h"
#include "presets/preset_store.h"
#include "shell/descriptor.h"

namespace kelvo {
namespace fs = std::filesystem;
namespace {

// Prefix of the place recorded for a factory preset; locate_preset appends the factory name to it.
constexpr std::string_view FACTORY_PLACE = "factory:";
// Prefix of the place for a single preset file inside the user folder, followed by the preset's
// folder-and-name display path.
constexpr std::string_view USER_PLACE = "user:";

// Where a file sits relative to the user preset folder: its folder (none for the root) when inside.
struct UserPlace {
    // True when the file's parent is the user root itself or one folder directly under it; files
    // nested deeper count as outside.
    bool inside = false;
    std::optional<std::string> folder;
};

// Both paths go through weakly_canonical so that relative parts and links resolve before
// comparing. root/Bass/x gives {true, "Bass"}, root/x gives {true, none}, and root/a/b/x gives
// outside. A missing root or a path error also gives outside.
UserPlace user_place(const fs::path& file) {
    const auto root = DirStore::default_root();
    if (!root) return {};
    std::error_code ec;
    const fs::path canon_root = fs::weakly_canonical(*root, ec);
    if (ec) return {};
    const fs::path parent = fs::weakly_canonical(file, ec).parent_path();
    if (ec) return {};
    if (parent == canon_root) return {true, std::nullopt};
    if (parent.parent_path() == canon_root) return {true, parent.filename().string()};
    return {};
}

// Compares the extension without its dot, case-sensitively: for "a.preset" the extension ".preset"
// has size 7, one more than "preset", and its tail matches. A file without an extension has an
// empty one, which never matches a nonempty ext.
bool has_extension(const fs::path& p, std::string_view ext) {
    const std::string e = p.extension().string();
    return e.size() == ext.size() + 1 && std::string_view(e).substr(1) == ext;
}

// Parses the text, then asks this_build whether the preset's product and version are accepted. A
// refusal's reason gets a prefix so the host sees why the load failed. Built-in factory presets
// skip this check and use Preset::parse directly.
Result<Preset> parse_accepted(std::string_view text) {
    auto preset = Preset::parse(text);
    if (!preset) return fail(preset.error());
    if (auto ok = this_build().accepts(preset.value().product, preset.value().version); !ok) {
        return fail("this preset can't be loaded: " + ok.error());
    }
    return preset;
}

// os_error may be null, and it is written only on failure.
Result<std::string> read_file(const fs::path& path, std::int32_t* os_error) {
    std::error_code ec;
    // A missing file is reported with ENOENT set here, and an error from exists itself lands here
    // too. Other failures pass on the code read_text_file reports.
    if (!fs::exists(path, ec)) {
        if (os_error) *os_error = ENOENT;
        return fail(path.string() + ": no such file");
    }
    int code = 0;
    auto text = read_text_file(path, &code);
    if (!text) {
        if (os_error) *os_error = code;
        return fail(path.string() + ": " + text.error());
    }
    return text;
}

// Inside the user folder, the folder decides the category, with ROOT_LABEL for the root itself,
// and any category in the preset text is ignored. Elsewhere the preset's own category is used, and
// an empty result makes describe add no category.
std::string category_of(const UserPlace& where, const Preset& preset) {
    if (where.inside) return where.folder.value_or(std::string(ROOT_LABEL));
    return preset.category.value_or("");
}

// ---- provider ----

constexpr clap_preset_discovery_provider_descriptor PROVIDER_DESC = {CLAP_VERSION, PRESET_PROVIDER_ID,
                                                                     "kelvo-2 presets", PLUGIN_VENDOR};

// The CLAP struct comes first, and its provider_data points back at this object, which provider_of
// relies on. The object lives from factory_create until provider_destroy deletes it.
struct Provider {
    clap_preset_discovery_provider clap;
    const clap_preset_discovery_indexer* indexer;
    std::string user_root;  // kept alive for the declared location
};

Provider& provider_of(const clap_preset_discovery_provider* p) { return *static_cast<Provider*>(p->provider_data); }

constexpr clap_universal_plugin_id PLUGIN_UID = {"clap", PLUGIN_ID};

using Receiver = clap_preset_discovery_metadata_receiver;

// Reports one preset's metadata after begin_preset. An empty author or comment is left out, and a
// nonempty category is given both as a feature and as the "category" extra info.
void describe(const Receiver* r, std::uint32_t flags, const Preset& preset, const std::string& category) {
    r->add_plugin_id(r, &PLUGIN_UID);
    r->set_flags(r, flags);
    if (preset.author && !preset.author->empty()) r->add_creator(r, preset.author->c_str());
    if (preset.comment && !preset.comment->empty()) r->set_description(r, preset.comment->c_str());
    if (!category.empty()) {
        r->add_feature(r, category.c_str());
        r->add_extra_info(r, "category", category.c_str());
    }
}

// Lists each built-in preset with a load key equal to its name, which locate_preset later matches.
// An unparseable preset is reported and skipped. A false begin_preset means the indexer wants no
// more, so the walk stops but still reports success.
bool factory_metadata(const Receiver* r) {
    for (const FactoryPreset& f : FACTORY_PRESETS) {
        auto preset = Preset::parse(f.text);
        if (!preset) {
            r->on_error(r, 0, preset.error().c_str());
            continue;
        }
        const std::string name(f.name);
        if (!r->begin_preset(r, name.c_str(), name.c_str())) return true;
        describe(r, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, preset.value(), std::string(f.category));
    }
    return true;
}

// Converts the file clock to the system clock to get seconds since the Unix epoch. A failed
// lookup, or a time at or before the epoch, becomes CLAP_TIMESTAMP_UNKNOWN.
clap_timestamp modified_seconds(const fs::path& path) {
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return CLAP_TIMESTAMP_UNKNOWN;
    const auto sys = std::chrono::file_clock::to_sys(t);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    return s > 0 ? static_cast<clap_timestamp>(s) : CLAP_TIMESTAMP_UNKNOWN;
}

// Returns false only when the file as a whole can't be read or parsed. A library reports each
// entry as its own preset, keyed by its folder/name display, which is the load key locate_preset
// compares; bad entries are reported and skipped. A single file is given no key, since its
// location alone finds it. All presets from one file share its modification time and flags.
bool file_metadata(const Receiver* r, const fs::path& path) {
    std::int32_t os_error = 0;
    auto text = read_file(path, &os_error);
    if (!text) {
        r->on_error(r, os_error, text.error().c_str());
        return false;
    }
    const UserPlace where = user_place(path);
    // Only files inside the user folder are marked as user content; a preset elsewhere gets no
    // flags.
    const std::uint32_t flags = where.inside ? std::uint32_t{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT} : 0u;
    const clap_timestamp modified = modified_seconds(path);
    if (is_library(text.value())) {
        auto library = parse_library(text.value());
        if (!library) {
            r->on_error(r, 0, (path.string() + ": " + library.error()).c_str());
            return false;
        }
        // Problems the library parser tolerated are passed on as errors but don't stop the
        // listing.
        for (const std::string& problem : library.value().problems) {
            r->on_error(r, 0, (path.string() + ": " + problem).c_str());
        }
        for (const LibraryEntry& entry : library.value().entries) {
            const std::string key = entry.path.display();
            auto preset = parse_accepted(entry.text);
            if (!preset) {
                r->on_error(r, 0, ("\u201C" + key + "\u201D: " + preset.error()).c_str());
                continue;
            }
            // A false return means the indexer wants no more presets, which is not a failure.
            if (!r->begin_preset(r, entry.path.name.c_str(), key.c_str())) return true;
            describe(r, flags, preset.value(), entry.path.folder.value_or(std::string(ROOT_LABEL)));
            r->set_timestamps(r, CLAP_TIMESTAMP_UNKNOWN, modified);
        }
        return true;
    }
    auto preset = parse_accepted(text.value());
    if (!preset) {
        r->on_error(r, 0, (path.string() + ": " + preset.error()).c_str());
        return false;
    }
    // The store knows a user preset by its file name, not by its name line.
    const std::string name = path.stem().string();
    if (!r->begin_preset(r, name.c_str(), nullptr)) return true;
    describe(r, flags, preset.value(), category_of(where, preset.value()));
    r->set_timestamps(r, CLAP_TIMESTAMP_UNKNOWN, modified);
    return true;
}

bool provider_init(const clap_preset_discovery_provider* p) {
    Provider& self = provider_of(p);
    const clap_preset_discovery_indexer* ix = self.indexer;
    // Both declare callbacks are called below, so init fails for an indexer that lacks either of
    // them.
    if (!ix || !ix->declare_filetype || !ix->declare_location) return false;
    const clap_preset_discovery_filetype preset_type = {"kelvo-2 preset", "One kelvo-2 sound", "preset"};
    const clap_preset_discovery_filetype library_type = {"kelvo-2 preset library", "A folder tree of kelvo-2 sounds",
                                                         "presetbank"};
    // If either declaration is refused, init fails.
    if (!ix->declare_filetype(ix, &preset_type) || !ix->declare_filetype(ix, &library_type)) return false;
    // Factory presets live inside the plug-in, so their location has no path; get_metadata answers
    // that kind from FACTORY_PRESETS.
    const clap_preset_discovery_location factory = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Factory presets",
                                                    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
    if (!ix->declare_location(ix, &factory)) return false;
    // The user folder is declared only when a default root exists. Its path string is stored in
    // the Provider because the indexer receives a pointer into it, which must outlive this call.
    if (const auto root = DirStore::default_root()) {
        self.user_root = root->string();
        const clap_preset_discovery_location user = {CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "User presets",
                                                     CLAP_PRESET_DISCOVERY_LOCATION_FILE, self.user_root.c_str()};
        if (!ix->declare_location(ix, &user)) return false;
    }
    return true;
}

// Frees the Provider allocated by factory_create; the host must not use p afterwards.
void provider_destroy(const clap_preset_discovery_provider* p) { delete &provider_of(p); }

bool provider_get_metadata(const clap_preset_discovery_provider*, std::uint32_t kind, const char* location,
                           const Receiver* r) {
    if (!r) return false;
    try {
        if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) return factory_metadata(r);
        // A file location needs a path, so any other kind, or a null path, yields false.
        if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || !location) return false;
        return file_metadata(r, fs::path(location));
    } catch (...) {  // allocation failure or a file-system exception; nothing may cross the C boundary
        return false;
    }
}

// No provider extensions are offered.
const void* provider_get_extension(const clap_preset_discovery_provider*, const char*) { return nullptr; }

// ---- factory ----

std::uint32_t factory_count(const clap_preset_discovery_factory*) { return 1; }

// Only index 0 exists, which matches the count of one.
const clap_preset_discovery_provider_descriptor* factory_descriptor(const clap_preset_discovery_factory*,
                                                                    std::uint32_t index) {
    return index == 0 ? &PROVIDER_DESC : nullptr;
}

const clap_preset_discovery_provider* factory_create(const clap_preset_discovery_factory*,
                                                     const clap_preset_discovery_indexer* indexer,
                                                     const char* provider_id) {
    // Only this plug-in's provider id is created, and only when there is an indexer to declare to.
    if (!indexer || !provider_id || std::string_view(provider_id) != PRESET_PROVIDER_ID) return nullptr;
    auto* p = new (std::nothrow) Provider{};
    if (!p) return nullptr;
    // The fields follow the CLAP struct order: the descriptor, provider_data pointing back at this
    // object, then init, destroy, get_metadata and get_extension.
    p->clap = {&PROVIDER_DESC, p, provider_init, provider_destroy, provider_get_metadata, provider_get_extension};
    p->indexer = indexer;
    return &p->clap;
}

constexpr clap_preset_discovery_factory FACTORY = {factory_count, factory_descriptor, factory_create};

}  // namespace

// Returns a pointer to a constant at namespace scope, so it stays valid for as long as the library
// is loaded.
const clap_preset_discovery_factory* preset_discovery_factory() noexcept { return &FACTORY; }

// Accepts the keys that factory_metadata and file_metadata hand to the host. A null load_key
// counts as empty. os_error is written only when reading the file fails.
Result<LocatedPreset> locate_preset(std::uint32_t kind, const char* location, const char* load_key,
                                    std::int32_t* os_error) {
    const std::string_view key = load_key ? load_key : "";
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        for (const FactoryPreset& f : FACTORY_PRESETS) {
            // Factory presets are matched by exact name. Since they are built in, only
            // Preset::parse runs, without the product and version check.
            if (f.name != key) continue;
            auto preset = Preset::parse(f.text);
            if (!preset) return fail(preset.error());
            return LocatedPreset{std::move(preset.value()), std::string(f.name), std::string(FACTORY_PLACE) + std::string(f.name)};
        }
        return fail("no factory preset \u201C" + std::string(key) + "\u201D");
    }
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE) return fail("unknown preset location kind");
    // A null or empty location can't name a file.
    if (!location || !*location) return fail("no preset file given");
    const fs::path path(location);
    auto text = read_file(path, os_error);
    if (!text) return fail(text.error());
    if (is_library(text.value())) {
        auto library = parse_library(text.value());
        if (!library) return fail(path.string() + ": " + library.error());
        // Without a key there is no way to choose among the entries, so a library load requires
        // one.
        if (key.empty()) return fail(path.string() + " is a preset library; the host gave no preset key");
        for (const LibraryEntry& entry : library.value().entries) {
            if (entry.path.display() != key) continue;
            auto preset = parse_accepted(entry.text);
            if (!preset) return fail("\u201C" + std::string(key) + "\u201D: " + preset.error());
            // A library entry gets no place, so the editor shows neither a factory nor a user path
            // for it.
            return LocatedPreset{std::move(preset.value()), entry.path.name, {}};
        }
        return fail("no preset \u201C" + std::string(key) + "\u201D in " + path.string());
    }
    auto preset = parse_accepted(text.value());
    if (!preset) return fail(path.string() + ": " + preset.error());
    const UserPlace where = user_place(path);
    std::string name = path.stem().string();
    std::string place;
    // Only a file with PRESET_EXTENSION inside the user folder gets a user place. For example,
    // root/Bass/Warm gives "user:" plus PresetPath{"Warm", "Bass"}.display(). Anything else keeps
    // an empty place.
    if (where.inside && has_extension(path, PRESET_EXTENSION)) {
        place = std::string(USER_PLACE) + PresetPath{name, where.folder}.display();
    }
    return LocatedPreset{std::move(preset.value()), std::move(name), std::move(place)};
}

}  // namespace kelvo
