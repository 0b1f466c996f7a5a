// clap-info style report, read through the ABI like any host would.
#include "validate/info.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

#include "validate/discovery.h"
#include "validate/library.h"
#include "validate/result.h"

namespace kelvo::validate {
namespace {

// Every plug-in extension id this host knows of, in the order they are listed.
constexpr const char* EXTENSIONS[] = {
    CLAP_EXT_AUDIO_PORTS,      CLAP_EXT_NOTE_PORTS,       CLAP_EXT_PARAMS,
    CLAP_EXT_STATE,            CLAP_EXT_STATE_CONTEXT,    CLAP_EXT_LATENCY,
    CLAP_EXT_TAIL,             CLAP_EXT_VOICE_INFO,       CLAP_EXT_RENDER,
    CLAP_EXT_REMOTE_CONTROLS,  CLAP_EXT_REMOTE_CONTROLS_COMPAT, CLAP_EXT_PRESET_LOAD,
    CLAP_EXT_PRESET_LOAD_COMPAT, CLAP_EXT_GUI,            CLAP_EXT_TIMER_SUPPORT,
    CLAP_EXT_POSIX_FD_SUPPORT, CLAP_EXT_THREAD_POOL,      CLAP_EXT_AUDIO_PORTS_ACTIVATION,
    CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, CLAP_EXT_SURROUND, CLAP_EXT_AMBISONIC,
};

// Each flag is counted on its own, so one parameter can add to several totals. Parameters are
// grouped by module path in a std::map, so modules print in sorted order. param_infos throws on
// the first invalid parameter, and that ends the whole report in print_info.
void print_params(const Instance& inst) {
    const auto infos = inst.param_infos();
    std::size_t automatable = 0, modulatable = 0, hidden = 0, stepped = 0;
    std::map<std::string, std::size_t> modules;
    for (const auto& i : infos) {
        automatable += (i.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
        modulatable += (i.flags & CLAP_PARAM_IS_MODULATABLE) != 0;
        hidden += (i.flags & CLAP_PARAM_IS_HIDDEN) != 0;
        stepped += (i.flags & CLAP_PARAM_IS_STEPPED) != 0;
        // A leading NUL means the module path is empty; those parameters are grouped under a
        // shared placeholder label.
        ++modules[i.module[0] ? i.module : "(no module)"];
    }
    std::printf("  params: %zu (%zu automatable, %zu modulatable, %zu stepped, %zu hidden)\n", infos.size(),
                automatable, modulatable, stepped, hidden);
    for (const auto& [m, n] : modules) std::printf("    %-24s %zu\n", m.c_str(), n);
}

// The final extension id is tried first, then the compat id. Parameter names come only from the
// params extension; without it, each slot prints its numeric id.
void print_remote_controls(const Instance& inst) {
    const auto* ext = static_cast<const clap_plugin_remote_controls*>(inst.extension(CLAP_EXT_REMOTE_CONTROLS));
    if (!ext) ext = static_cast<const clap_plugin_remote_controls*>(inst.extension(CLAP_EXT_REMOTE_CONTROLS_COMPAT));
    if (!ext) return;
    std::map<clap_id, std::string> names;
    if (inst.params_ext())
        for (const auto& i : inst.param_infos()) names[i.id] = i.name;
    const std::uint32_t count = ext->count(inst.plugin());
    std::printf("  remote controls: %u pages\n", count);
    for (std::uint32_t p = 0; p < count; ++p) {
        clap_remote_controls_page page{};
        // A page whose get call returns false is skipped silently, and the remaining pages are
        // still printed.
        if (!ext->get(inst.plugin(), p, &page)) continue;
        std::printf("    %s / %s:", page.section_name, page.page_name);
        for (clap_id id : page.param_ids) {
            // Unassigned slots hold CLAP_INVALID_ID and print as a dash, so the slot positions
            // stay visible.
            if (id == CLAP_INVALID_ID) std::printf(" -");
            else std::printf(" [%s]", names.count(id) ? names[id].c_str() : std::to_string(id).c_str());
        }
        std::printf("\n");
    }
}

// The instance is queried but never activated, so every answer reflects the inactive state. The
// closing poll runs any on_main_thread callbacks the plug-in requested during these queries. It
// also lets a stored host error surface before the instance is destroyed.
void print_instance(const Library& lib, const std::string& id) {
    Instance inst(lib, id, HostCaps{});
    std::printf("  extensions:\n");
    for (const char* ext : EXTENSIONS)
        if (inst.extension(ext)) std::printf("    %s\n", ext);
    // Without the audio-ports extension, an empty AudioPorts is used, so no outputs are listed and
    // inputs print as 0.
    const AudioPorts ap = inst.audio_ports_ext() ? inst.audio_ports() : AudioPorts{};
    for (const auto& p : ap.outputs)
        std::printf("  audio output %u \"%s\": %u channels, %s\n", p.id, p.name, p.channel_count,
                    p.port_type ? p.port_type : "(untyped)");
    std::printf("  audio inputs: %zu\n", ap.inputs.size());
    if (inst.note_ports_ext()) {
        const NotePorts np = inst.note_ports();
        for (const auto& p : np.inputs)
            std::printf("  note input %u \"%s\": dialects 0x%x, preferred 0x%x\n", p.id, p.name, p.supported_dialects,
                        p.preferred_dialect);
    }
    if (const auto* l = static_cast<const clap_plugin_latency*>(inst.extension(CLAP_EXT_LATENCY)))
        std::printf("  latency: %u samples\n", l->get(inst.plugin()));
    if (const auto* t = static_cast<const clap_plugin_tail*>(inst.extension(CLAP_EXT_TAIL)))
        std::printf("  tail (inactive, default values): %u samples\n", t->get(inst.plugin()));
    if (const auto* v = static_cast<const clap_plugin_voice_info*>(inst.extension(CLAP_EXT_VOICE_INFO))) {
        clap_voice_info vi{};
        // Voice info is printed only when get reports success; otherwise the zeroed struct would
        // print misleading counts.
        if (v->get(inst.plugin(), &vi))
            std::printf("  voices: %u of %u, flags 0x%llx\n", vi.voice_count, vi.voice_capacity,
                        static_cast<unsigned long long>(vi.flags));
    }
    if (const auto* r = static_cast<const clap_plugin_render*>(inst.extension(CLAP_EXT_RENDER)))
        std::printf("  render: hard real time %s\n", r->has_hard_realtime_requirement(inst.plugin()) ? "yes" : "no");
    if (inst.params_ext()) print_params(inst);
    print_remote_controls(inst);
    inst.host.poll();
}

// One block is printed per crawled provider, listing its file types, locations with preset counts,
// each preset, and then the crawl's errors.
void print_presets(const Library& lib) {
    const clap_preset_discovery_factory* f = discovery_factory(lib);
    if (!f) return;
    for (const Crawl& c : crawl_presets(lib)) {
        std::printf("preset provider %s\n", c.provider_id.c_str());
        for (const auto& t : c.file_types) std::printf("  file type \"%s\": .%s\n", t.name.c_str(), t.extension.c_str());
        for (const auto& l : c.locations) {
            std::size_t n = 0;
            // A preset counts for a location only when the kinds match. Plug-in locations take
            // every preset of that kind. Folder locations take presets whose path starts with the
            // folder path, since rfind at position 0 is a prefix test. For example, "/p/a.x"
            // counts under "/p" but not under "/q". Overlapping folders can each count the same
            // preset.
            for (const auto& p : c.presets)
                if (p.kind == l.kind && (l.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ||
                                         (p.location && l.location && p.location->rfind(*l.location, 0) == 0)))
                    ++n;
            std::printf("  location \"%s\" (%s%s): %zu presets\n", l.name.c_str(),
                        l.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? "inside the plug-in" : "folder ",
                        l.location ? l.location->c_str() : "", n);
        }
        for (const auto& p : c.presets) {
            // A missing category entry prints an empty column instead of failing.
            const auto cat = p.extra.find("category");
            std::printf("    %-24s %s\n", p.name.c_str(), cat == p.extra.end() ? "" : cat->second.c_str());
        }
        for (const auto& e : c.errors) std::printf("  error: %s\n", e.c_str());
    }
}

}  // namespace

// The order is: entry version, the factory ids that answer, each descriptor with its instance
// details, then presets. Any std::exception stops the report at that point. Output already printed
// stays, the message goes to stderr, and the exit code is 1.
int print_info(const std::string& path) {
    try {
        auto lib = Library::load(path);
        const clap_plugin_entry& e = lib->entry();
        std::printf("%s\n  CLAP %u.%u.%u\n", path.c_str(), e.clap_version.major, e.clap_version.minor,
                    e.clap_version.revision);
        std::printf("factories:\n");
        for (const char* id : {CLAP_PLUGIN_FACTORY_ID, CLAP_PRESET_DISCOVERY_FACTORY_ID,
                               CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT})
            if (e.get_factory(id)) std::printf("  %s\n", id);
        // metadata validates every descriptor before returning, so one bad descriptor aborts the
        // report before any plug-in section is printed.
        for (const Descriptor& d : lib->metadata()) {
            std::printf("plug-in %s\n  name \"%s\", vendor \"%s\", version %s\n  features:", d.id.c_str(),
                        d.name.c_str(), d.vendor.c_str(), d.version.c_str());
            for (const auto& f : d.features) std::printf(" %s", f.c_str());
            std::printf("\n");
            print_instance(*lib, d.id);
        }
        print_presets(*lib);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "info: %s\n", ex.what());
        return 1;
    }
    return 0;
}

}  // namespace kelvo::validate
