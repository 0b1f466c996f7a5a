// Indexer, receiver and crawl.
#include "validate/discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "validate/result.h"

namespace kelvo::validate {
namespace fs = std::filesystem;
namespace {

// A null C string becomes an empty string.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// One state exists per provider and is reached from both the indexer and the receiver through
// their data pointers. It collects into the Crawl and tracks whether a preset is currently open.
struct CrawlState {
    Crawl* crawl = nullptr;
    // The location being read, and whether a preset is open on the receiver.
    std::uint32_t kind = 0;
    std::optional<std::string> location;
    bool open = false;

    // Problems are recorded and the crawl carries on.
    void fault(const std::string& message) { crawl->errors.push_back(message); }
    // Returns the last preset only while one is open; otherwise it records the misplaced call by
    // name. The pointer is used at once, before the next push in begin_preset could move the
    // vector.
    FoundPreset* current(const char* call) {
        if (!open) {
            fault(std::string(call) + " called before begin_preset");
            return nullptr;
        }
        return &crawl->presets.back();
    }
    void close() {
        // A preset is checked when it is closed, and one that names no plug-in id is reported.
        if (open && crawl->presets.back().plugin_ids.empty())
            fault("preset \"" + crawl->presets.back().name + "\" names no plug-in");
        open = false;
    }
};

// crawl_presets sets both data pointers to the same CrawlState.
CrawlState& state_of(const clap_preset_discovery_indexer* ix) { return *static_cast<CrawlState*>(ix->indexer_data); }
CrawlState& state_of(const clap_preset_discovery_metadata_receiver* r) {
    return *static_cast<CrawlState*>(r->receiver_data);
}

bool declare_filetype(const clap_preset_discovery_indexer* ix, const clap_preset_discovery_filetype* t) {
    CrawlState& s = state_of(ix);
    if (!t || !t->name || !valid_utf8(t->name, 4096)) {
        s.fault("declare_filetype with a missing or invalid name");
        return false;
    }
    // A null extension is stored as empty, which makes matches_type accept every file.
    s.crawl->file_types.push_back({t->name, text(t->file_extension)});
    return true;
}

bool declare_location(const clap_preset_discovery_indexer* ix, const clap_preset_discovery_location* l) {
    CrawlState& s = state_of(ix);
    if (!l || !l->name || !valid_utf8(l->name, 4096)) {
        s.fault("declare_location with a missing or invalid name");
        return false;
    }
    FoundLocation found{l->name, l->flags, l->kind, std::nullopt};
    // A file location needs a non-empty path. A plug-in location should carry none, but one that
    // does is still recorded after the fault. Any other kind is refused.
    if (l->kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
        if (!l->location || !*l->location) {
            s.fault("file location \"" + found.name + "\" has no path");
            return false;
        }
        found.location = l->location;
    } else if (l->kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        if (l->location) s.fault("plug-in location \"" + found.name + "\" carries a path");
    } else {
        s.fault("location \"" + found.name + "\" has unknown kind " + std::to_string(l->kind));
        return false;
    }
    s.crawl->locations.push_back(found);
    return true;
}

// Soundpacks are accepted and ignored, and the indexer offers no extensions.
bool declare_soundpack(const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) { return true; }
const void* indexer_extension(const clap_preset_discovery_indexer*, const char*) { return nullptr; }

void on_error(const clap_preset_discovery_metadata_receiver* r, std::int32_t os_error, const char* message) {
    state_of(r).fault("receiver.on_error (os error " + std::to_string(os_error) + "): " + text(message));
}

bool begin_preset(const clap_preset_discovery_metadata_receiver* r, const char* name, const char* load_key) {
    CrawlState& s = state_of(r);
    // The previous preset is closed first, so its plug-in id check runs even if this one is
    // refused. After a refused name, open stays false and later calls are reported as misplaced.
    s.close();
    if (!name || !valid_utf8(name, 4096)) {
        s.fault("begin_preset without a valid name");
        return false;
    }
    FoundPreset p;
    p.kind = s.kind;
    p.location = s.location;
    if (load_key) p.load_key = load_key;
    p.name = name;
    s.crawl->presets.push_back(std::move(p));
    s.open = true;
    return true;
}

void add_plugin_id(const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
    CrawlState& s = state_of(r);
    if (FoundPreset* p = s.current("add_plugin_id")) {
        if (!id || !id->abi || !id->id) return s.fault("add_plugin_id with a null id");
        // Plug-in ids are stored as "abi:id".
        p->plugin_ids.push_back(std::string(id->abi) + ":" + id->id);
    }
}
// These callbacks only check that a preset is open, and their values are not stored.
void set_soundpack_id(const clap_preset_discovery_metadata_receiver* r, const char*) { state_of(r).current("set_soundpack_id"); }
void set_flags(const clap_preset_discovery_metadata_receiver* r, std::uint32_t flags) {
    if (FoundPreset* p = state_of(r).current("set_flags")) p->flags = flags;
}
void add_creator(const clap_preset_discovery_metadata_receiver* r, const char* creator) {
    if (FoundPreset* p = state_of(r).current("add_creator")) p->creators.push_back(text(creator));
}
void set_description(const clap_preset_discovery_metadata_receiver* r, const char* d) {
    if (FoundPreset* p = state_of(r).current("set_description")) p->description = text(d);
}
void set_timestamps(const clap_preset_discovery_metadata_receiver* r, clap_timestamp, clap_timestamp) {
    state_of(r).current("set_timestamps");
}
void add_feature(const clap_preset_discovery_metadata_receiver* r, const char* f) {
    if (FoundPreset* p = state_of(r).current("add_feature")) p->features.push_back(text(f));
}
void add_extra_info(const clap_preset_discovery_metadata_receiver* r, const char* key, const char* value) {
    // A repeated key overwrites the earlier value.
    if (FoundPreset* p = state_of(r).current("add_extra_info")) p->extra[text(key)] = text(value);
}

// Compares the file's extension without its dot, case-sensitively, so "pad.preset" matches a type
// declared as "preset". A type with an empty extension matches any file, and with no declared
// types nothing matches.
bool matches_type(const Crawl& c, const fs::path& file) {
    const std::string ext = file.extension().string();
    for (const auto& t : c.file_types) {
        if (t.extension.empty() || (ext.size() > 1 && ext.substr(1) == t.extension)) return true;
    }
    return false;
}

// kind and location are set before get_metadata so begin_preset copies them into each preset.
// close afterwards checks the file's last preset.
void read_location(const clap_preset_discovery_provider* provider, CrawlState& s,
                   const clap_preset_discovery_metadata_receiver& receiver, std::uint32_t kind,
                   const std::optional<std::string>& where) {
    s.kind = kind;
    s.location = where;
    if (!provider->get_metadata(provider, kind, where ? where->c_str() : nullptr, &receiver))
        s.fault("get_metadata failed for " + where.value_or("the plug-in location"));
    s.close();
}

}  // namespace

const clap_preset_discovery_factory* discovery_factory(const Library& library) {
    // The main factory id is tried first, then the compat one, and the result is null if neither
    // exists.
    const void* f = library.entry().get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID);
    if (!f) f = library.entry().get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT);
    return static_cast<const clap_preset_discovery_factory*>(f);
}

// A library without a discovery factory gives an empty list. Each provider gets its own Crawl and
// CrawlState, and the loop below reads the locations declared through the indexer by the time init
// returns.
std::vector<Crawl> crawl_presets(const Library& library) {
    const clap_preset_discovery_factory* factory = discovery_factory(library);
    if (!factory) return {};
    std::vector<Crawl> out;
    const std::uint32_t count = factory->count(factory);
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_preset_discovery_provider_descriptor* d = factory->get_descriptor(factory, i);
        // A missing descriptor or id aborts the whole crawl with Failure.
        if (!d || !d->id) throw Failure("preset provider " + std::to_string(i) + " has no descriptor or id");
        Crawl crawl;
        crawl.provider_id = d->id;
        CrawlState state;
        state.crawl = &crawl;
        const clap_preset_discovery_indexer indexer = {CLAP_VERSION,      "kelvo2-validate", "Ondrel Labs", "",
                                                       "0.1.4",           &state,            declare_filetype,
                                                       declare_location,  declare_soundpack, indexer_extension};
        const clap_preset_discovery_provider* provider = factory->create(factory, &indexer, d->id);
        if (!provider) throw Failure("create(\"" + crawl.provider_id + "\") returned null");
        // A provider that fails init is destroyed before the throw.
        if (!provider->init(provider)) {
            provider->destroy(provider);
            throw Failure("provider \"" + crawl.provider_id + "\" failed to initialise");
        }
        const clap_preset_discovery_metadata_receiver receiver = {
            &state,      on_error,       begin_preset, add_plugin_id,  set_soundpack_id, set_flags,
            add_creator, set_description, set_timestamps, add_feature, add_extra_info};
        // The loop walks a copy, so declare_location calls arriving during get_metadata cannot
        // disturb it, and locations added that way are not read.
        for (const FoundLocation& loc : std::vector<FoundLocation>(crawl.locations)) {
            if (loc.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
                read_location(provider, state, receiver, loc.kind, std::nullopt);
                continue;
            }
            std::error_code ec;
            const fs::path root(*loc.location);
            // A file location that names a single file is read as that one file, whatever its
            // extension.
            if (fs::is_regular_file(root, ec)) {
                read_location(provider, state, receiver, loc.kind, root.string());
                continue;
            }
            if (!fs::is_directory(root, ec)) continue;  // a folder nobody has made yet holds no presets
            std::vector<fs::path> files;
            // A walk error ends the walk silently and keeps the files found so far; only files
            // matching a declared type are collected.
            for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (it->is_regular_file(ec) && matches_type(crawl, it->path())) files.push_back(it->path());
            }
            // Sorting gives a stable order of presets and errors from run to run.
            std::sort(files.begin(), files.end());
            for (const auto& f : files) read_location(provider, state, receiver, loc.kind, f.string());
        }
        provider->destroy(provider);
        out.push_back(std::move(crawl));
    }
    return out;
}

// Creates a fresh directory under /tmp and points XDG_DATA_HOME at it for the object's lifetime,
// remembering any previous value.
TempDataHome::TempDataHome() {
    char pattern[] = "/tmp/kelvo2-validate-data-XXXXXX";
    if (!mkdtemp(pattern)) throw Failure(std::string("mkdtemp failed: ") + std::strerror(errno));
    path_ = pattern;
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
}

// Restores the previous XDG_DATA_HOME, or unsets it if there was none, then deletes the directory
// tree and ignores errors.
TempDataHome::~TempDataHome() {
    if (saved_) setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDataHome::write(const std::string& relative, const std::string& body) const {
    const fs::path p = fs::path(path_) / relative;
    // Missing parent directories are created, and the full written path is returned.
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << body;
    // A failed open or write throws Failure.
    if (!f) throw Failure("could not write " + p.string());
    return p.string();
}

}  // namespace kelvo::validate
