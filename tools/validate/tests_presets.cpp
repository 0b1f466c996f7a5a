// Preset discovery and preset load: the validator's three tests, and stronger checks of what a host's
// preset browser would list and load. Every test points the data folder at a fresh temporary one, so
// results do not depend on the presets of the machine that runs them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "validate/catalogue.h"
#include "validate/discovery.h"

namespace kelvo::validate {
namespace {

// Relative folder under the temporary data home where the user presets are written; every path
// built below appends to it.
constexpr char USER_DIR[] = "kelvo-2/presets/";

// Builds a single-preset text: four header lines, then the caller's values pasted on unchanged, so
// each value line must end in its own newline, as in "p19 = 200\n".
std::string preset_text(const std::string& name, const std::string& values) {
    return "# weftline preset\nformat = 1\nname = " + name + "\ncomment = written by kelvo2-validate\n" + values;
}

// Single presets in the root and two folders, and a library holding two more.
void write_user_presets(const TempDataHome& home) {
    home.write(std::string(USER_DIR) + "Root Sound.preset", preset_text("Root Sound", "p0 = 3\np19 = 1234.5\np152 = 0.33\n"));
    home.write(std::string(USER_DIR) + "Bass/Deep One.preset", preset_text("Deep One", "p19 = 200\n"));
    home.write(std::string(USER_DIR) + "Pads/Soft Pad.preset", preset_text("Soft Pad", "p27 = 1.5\n"));
    // Library file: each bracketed section holds one preset, and its section name is the load key.
    // "Keys/Bell Two" is expected to list under category "Keys", and "Loose" under
    // "Uncategorised".
    home.write(std::string(USER_DIR) + "Shared.presetbank",
               "# weftline preset library\nlibrary = 1\n\n[Keys/Bell Two]\n" + preset_text("Bell Two", "p20 = 0.9\n") +
                   "\n[Loose]\n" + preset_text("Loose", "p4 = 0.25\n"));
}

// Looks up the standard extension id first and falls back to the compat id; returns null when the
// plug-in offers neither.
const clap_plugin_preset_load* preset_load_ext(const Instance& inst) {
    const void* e = inst.extension(CLAP_EXT_PRESET_LOAD);
    if (!e) e = inst.extension(CLAP_EXT_PRESET_LOAD_COMPAT);
    return static_cast<const clap_plugin_preset_load*>(e);
}

// Skips the test when there is no discovery factory. Otherwise it crawls every provider and fails
// on the first error of the first provider that reported any, so callers only ever see error-free
// crawls.
std::vector<Crawl> require_crawl(const Library& lib) {
    if (!discovery_factory(lib)) throw Skipped("the library has no preset discovery factory");
    auto crawls = crawl_presets(lib);
    for (const auto& c : crawls)
        if (!c.errors.empty()) throw Failure("provider \"" + c.provider_id + "\": " + c.errors.front());
    return crawls;
}

// Discovered plug-in ids carry a "clap:" prefix, so the bare plug-in id is matched against "clap:"
// + id, exactly and case-sensitively.
bool for_plugin(const FoundPreset& p, const std::string& plugin_id) {
    for (const auto& id : p.plugin_ids)
        if (id == "clap:" + plugin_id) return true;
    return false;
}

std::string describe(const FoundPreset& p) {
    // The key part is appended only when the preset has one, e.g. "Bell Two" (key "Keys/Bell Two")
    // versus just "Root Sound".
    return "\"" + p.name + "\"" + (p.load_key ? " (key \"" + *p.load_key + "\")" : "");
}

// ---- the validator's tests ----

void discovery_crawl(TestContext& ctx) {
    TempDataHome home;
    // The fixture files are written before load(ctx), so they are already on disk when the
    // providers crawl.
    write_user_presets(home);
    auto lib = load(ctx);
    std::size_t presets = 0;
    for (const auto& c : require_crawl(*lib)) {
        for (const auto& p : c.presets)
            if (p.plugin_ids.empty()) throw Failure("preset " + describe(p) + " names no plug-in");
        // The total counts presets for every plug-in the providers name, not only ctx.plugin_id.
        presets += c.presets.size();
    }
    ctx.note = std::to_string(presets) + " presets";
}

void discovery_descriptors(TestContext& ctx) {
    auto lib = load(ctx);
    const clap_preset_discovery_factory* f = discovery_factory(*lib);
    if (!f) throw Skipped("the library has no preset discovery factory");
    std::set<std::string> ids;
    const std::uint32_t count = f->count(f);
    // The indexer's callbacks are all null. Providers here are only created, compared and
    // destroyed, never initialised, so none of those callbacks is needed.
    const clap_preset_discovery_indexer indexer = {CLAP_VERSION, "kelvo2-validate", "Ondrel Labs", "", "0.1.4",
                                                   nullptr,      nullptr,           nullptr,       nullptr, nullptr};
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto* d = f->get_descriptor(f, i);
        // A descriptor passes only if id and name are non-null, non-empty and valid UTF-8 under
        // the 4096 limit given to valid_utf8.
        if (!d || !d->id || !*d->id || !d->name || !*d->name || !valid_utf8(d->id, 4096) || !valid_utf8(d->name, 4096))
            throw Failure("provider descriptor " + std::to_string(i) + " lacks an id or a name");
        // std::set::insert reports false in .second when the id is already present, which catches
        // duplicate provider ids.
        if (!ids.insert(d->id).second) throw Failure(std::string("two providers share the id ") + d->id);
        const clap_preset_discovery_provider* p = f->create(f, &indexer, d->id);
        if (!p) throw Failure(std::string("create(\"") + d->id + "\") returned null");
        const auto* pd = p->desc;
        // A null string and an empty string compare as equal here, so a field left null on one
        // side and "" on the other is not a mismatch.
        const auto same = [](const char* a, const char* b) { return std::string(a ? a : "") == std::string(b ? b : ""); };
        // Of the CLAP version only the major number has to agree; minor and revision may differ.
        const bool ok = pd && same(pd->id, d->id) && same(pd->name, d->name) && same(pd->vendor, d->vendor) &&
                        pd->clap_version.major == d->clap_version.major;
        // The provider is destroyed before the verdict is thrown, so a mismatch still releases it.
        p->destroy(p);
        if (!ok) throw Failure(std::string("provider \"") + d->id + "\" describes itself differently from the factory");
    }
    // Valid indices run from 0 to count - 1; index count must give null.
    if (f->get_descriptor(f, count)) throw Failure("get_descriptor past the count returned a descriptor");
    if (f->create(f, &indexer, "no.such.provider")) throw Failure("create() accepted an unknown provider id");
}

void discovery_load(TestContext& ctx) {
    TempDataHome home;
    write_user_presets(home);
    auto lib = load(ctx);
    std::vector<FoundPreset> presets;
    for (const auto& c : require_crawl(*lib))
        for (const auto& p : c.presets)
            if (for_plugin(p, ctx.plugin_id)) presets.push_back(p);
    // Without presets for this plug-in there is nothing to load, so the test skips rather than
    // fails.
    if (presets.empty()) throw Skipped("no preset names this plug-in");
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const clap_plugin_preset_load* ext = preset_load_ext(inst);
    // A failure rather than a skip: discovery already claimed presets for this plug-in, so it must
    // be able to load them.
    if (!ext) throw Failure("presets name this plug-in, but it does not implement clap.preset-load");
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        for (const auto& p : presets) {
            // Each load runs on the main thread while the audio session is live, and it is
            // followed by one silent 512-sample block. A preset that leaves the plug-in in a bad
            // state therefore shows up in processing before the next load.
            inst.host.post_main([&] {
                if (!ext->from_location(inst.plugin(), p.kind, p.location ? p.location->c_str() : nullptr,
                                        p.load_key ? p.load_key->c_str() : nullptr))
                    throw Failure("loading preset " + describe(p) + " returned false");
                inst.host.poll();
            }, true);
            proc.fill_silence();
            proc.run(512);
        }
    });
    // The host counts preset_load.loaded callbacks; exactly one per successful load is required,
    // so missing or extra calls both fail.
    if (inst.host.presets_loaded.load() != static_cast<int>(presets.size()))
        throw Failure(std::to_string(presets.size()) + " presets loaded, but preset_load.loaded was called " +
                      std::to_string(inst.host.presets_loaded.load()) + " times");
    settle(inst, ctx);
    ctx.note = std::to_string(presets.size()) + " presets loaded";
}

// ---- stronger checks ----

// The browser lists every factory preset with its category, and exactly the user presets on disk,
// each under its folder.
void x_preset_index(TestContext& ctx) {
    TempDataHome home;
    write_user_presets(home);
    auto lib = load(ctx);
    const auto crawls = require_crawl(*lib);
    std::vector<FoundPreset> factory, user;
    for (const auto& c : crawls) {
        for (const auto& p : c.presets) {
            if (!for_plugin(p, ctx.plugin_id)) continue;
            (p.flags & CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT ? factory : user).push_back(p);
        }
    }
    // The plug-in is expected to list exactly 15 factory presets for itself.
    if (factory.size() != 15) throw Failure(std::to_string(factory.size()) + " factory presets listed, expected 15");
    std::set<std::string> names;
    for (const auto& p : factory) {
        // Factory presets must use the plug-in location kind with no location path; a file
        // location or any path fails.
        if (p.kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || p.location)
            throw Failure("factory preset " + describe(p) + " is not inside the plug-in");
        if (!p.load_key || p.extra.count("category") == 0 || p.extra.at("category").empty() || p.description.empty())
            throw Failure("factory preset " + describe(p) + " lacks a key, category or comment");
        names.insert(p.name);
    }
    // The set drops duplicate names, so any repeat leaves fewer than 15 entries.
    if (names.size() != 15) throw Failure("factory preset names repeat");
    struct Expected {
        const char* name;
        const char* key;  // null: a single preset file
        const char* category;
    };
    // Mirrors write_user_presets. Root files get "Uncategorised" and files in a folder get the
    // folder name. Library sections carry their section name as the key and take the part before
    // the slash as category, with "Loose", which has no slash, falling back to "Uncategorised".
    static constexpr Expected EXPECTED[] = {
        {"Root Sound", nullptr, "Uncategorised"}, {"Deep One", nullptr, "Bass"}, {"Soft Pad", nullptr, "Pads"},
        {"Bell Two", "Keys/Bell Two", "Keys"},    {"Loose", "Loose", "Uncategorised"},
    };
    // The count must match exactly, so a stray preset from outside the temporary folder, or a
    // missing one, fails here.
    if (user.size() != std::size(EXPECTED))
        throw Failure(std::to_string(user.size()) + " user presets listed, expected " + std::to_string(std::size(EXPECTED)));
    for (const auto& e : EXPECTED) {
        const auto it = std::find_if(user.begin(), user.end(), [&](const FoundPreset& p) { return p.name == e.name; });
        if (it == user.end()) throw Failure(std::string("user preset \"") + e.name + "\" is not listed");
        // A preset without a category entry is compared as "".
        const std::string category = it->extra.count("category") ? it->extra.at("category") : "";
        if (category != e.category)
            throw Failure(std::string("user preset \"") + e.name + "\" has category \"" + category + "\", expected \"" +
                          e.category + "\"");
        // The key must be present exactly when expected, and if present it must be equal; single
        // files must come without a key.
        if ((e.key != nullptr) != it->load_key.has_value() || (e.key && *it->load_key != e.key))
            throw Failure("user preset " + describe(*it) + " has the wrong load key");
        if (!(it->flags & CLAP_PRESET_DISCOVERY_IS_USER_CONTENT) || it->kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE)
            throw Failure("user preset " + describe(*it) + " is not flagged as user content in a file");
    }
}

// A load sets exactly the preset's values (defaults for the rest), shows in the saved preset name, and
// a bad file is reported through on_error without touching the sound.
void x_preset_load_values(TestContext& ctx) {
    // The fixture values name parameter ids p0, p1, p19, p20, p27 and p152 of this one plug-in, so
    // other plug-ins skip.
    if (ctx.plugin_id != "labs.ondrel.kelvo2") throw Skipped("the fixture presets are written for kelvo-2");
    TempDataHome home;
    write_user_presets(home);
    // Broken preset with a non-numeric value; write returns its path, which the error check later
    // loads.
    const std::string broken = home.write(std::string(USER_DIR) + "Broken.preset", preset_text("Broken", "p1 = banana\n"));
    // Absolute paths under the temporary home, built to match where write_user_presets put the
    // files.
    const std::string root_sound = home.path() + "/" + USER_DIR + "Root Sound.preset";
    const std::string bank = home.path() + "/" + USER_DIR + "Shared.presetbank";
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    const clap_plugin_preset_load* ext = preset_load_ext(inst);
    if (!ext) throw Skipped("the plug-in does not implement clap.preset-load");
    // Checks one successful load: from_location must return true, and after host.poll() the loaded
    // counter must have risen by exactly one.
    const auto load_ok = [&](std::uint32_t kind, const char* location, const char* key) {
        const int before = inst.host.presets_loaded.load();
        if (!ext->from_location(inst.plugin(), kind, location, key))
            throw Failure(std::string("from_location(") + (location ? location : "null") + ", " + (key ? key : "null") +
                          ") returned false: " + inst.host.take_error());
        inst.host.poll();
        if (inst.host.presets_loaded.load() != before + 1) throw Failure("a successful load did not call loaded()");
    };
    // Every parameter must equal its default unless listed in set. Values are compared exactly
    // after widening the float to double, so 0.33f must read back as static_cast<double>(0.33f),
    // not as the double 0.33.
    const auto expect_values = [&](const char* what, std::vector<std::pair<clap_id, float>> set) {
        const ParamValues values = inst.param_values(infos);
        for (std::size_t i = 0; i < infos.size(); ++i) {
            double want = infos[i].default_value;
            for (const auto& [id, v] : set)
                if (id == infos[i].id) want = static_cast<double>(v);
            if (values[i] != want)
                throw Failure(std::string(what) + ": parameter " + std::to_string(infos[i].id) + " (" + infos[i].name +
                              ") is " + std::to_string(values[i]) + ", the preset says " + std::to_string(want));
        }
    };
    // Checks one failed load: from_location must return false, and the host's error text must
    // contain both "preset_load.on_error" and the given words. The loaded counter must not move.
    const auto expect_error = [&](std::uint32_t kind, const char* location, const char* key, const char* words) {
        const int before = inst.host.presets_loaded.load();
        if (ext->from_location(inst.plugin(), kind, location, key))
            throw Failure(std::string("loading ") + (location ? location : key) + " succeeded");
        const std::string error = inst.host.take_error();
        if (error.find("preset_load.on_error") == std::string::npos || error.find(words) == std::string::npos)
            throw Failure(std::string("loading ") + (location ? location : key) + " reported \"" + error +
                          "\", expected an on_error naming \"" + words + "\"");
        if (inst.host.presets_loaded.load() != before) throw Failure("a failed load called loaded()");
    };

    load_ok(CLAP_PRESET_DISCOVERY_LOCATION_FILE, root_sound.c_str(), nullptr);
    const std::vector<std::pair<clap_id, float>> root_values = {{0, 3.0f}, {19, 1234.5f}, {152, 0.33f}};
    expect_values("Root Sound", root_values);
    // Only when the plug-in saves state: the raw blob is searched for the preset name's bytes
    // anywhere inside it.
    if (inst.state_ext()) {
        const auto blob = save_state(inst);
        const std::string name = "Root Sound";
        if (std::search(blob.begin(), blob.end(), name.begin(), name.end()) == blob.end())
            throw Failure("after a host load the saved state does not name the preset \"Root Sound\"");
    }
    // Four failure kinds: an unparsable value, a file that does not exist, an unknown factory key,
    // and a library section that is not there.
    expect_error(CLAP_PRESET_DISCOVERY_LOCATION_FILE, broken.c_str(), nullptr, "not a number");
    expect_error(CLAP_PRESET_DISCOVERY_LOCATION_FILE, (home.path() + "/missing.preset").c_str(), nullptr, "no such file");
    expect_error(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "No Such Factory Preset", "No Such Factory Preset");
    expect_error(CLAP_PRESET_DISCOVERY_LOCATION_FILE, bank.c_str(), "Keys/Missing", "Keys/Missing");
    // Still Root Sound's values after four failed loads, so none of them may have changed any
    // parameter.
    expect_values("after failed loads", root_values);

    load_ok(CLAP_PRESET_DISCOVERY_LOCATION_FILE, bank.c_str(), "Keys/Bell Two");
    // Bell Two sets only p20, so Root Sound's three values must have returned to their defaults: a
    // load replaces the whole sound rather than merging into it.
    expect_values("Bell Two", {{20, 0.9f}});

    // Factory presets are loaded by key with a null location. Their contents are not fixed here,
    // so the check is only that at least one parameter moved off its default.
    load_ok(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Ladder Bass");
    const ParamValues values = inst.param_values(infos);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < infos.size(); ++i) changed += values[i] != infos[i].default_value;
    if (changed == 0) throw Failure("the factory preset \"Ladder Bass\" left every parameter at its default");
    settle(inst, ctx);
}

}  // namespace

// The three discovery tests carry 1 in the second field and the two x- checks carry 2. Only the
// crawl and descriptor tests are flagged LIBRARY.
std::vector<TestCase> preset_tests() {
    return {
        {"preset-discovery-crawl", 1, LIBRARY, discovery_crawl, "crawl every provider location"},
        {"preset-discovery-descriptor-consistency", 1, LIBRARY, discovery_descriptors, "provider descriptors agree"},
        {"preset-discovery-load", 1, 0, discovery_load, "load every found preset, one silent block each"},
        {"x-preset-index", 2, 0, x_preset_index, "factory and user presets listed with categories"},
        {"x-preset-load-values", 2, 0, x_preset_load_values, "exact values after a load; bad files reported"},
    };
}

}  // namespace kelvo::validate
