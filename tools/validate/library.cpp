// Loading a plug-in library and wrapping one instance with the host's query checks.
#include "validate/library.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "validate/events.h"
#include "validate/result.h"

namespace kelvo::validate {

// This scans at most max_bytes bytes and accepts only if a NUL appears within that bound. Along
// the way it rejects stray continuation bytes, lead bytes 0xF8 and above, overlong forms,
// surrogates and code points above 0x10FFFF. An empty string is accepted.
bool valid_utf8(const char* text, std::size_t max_bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < max_bytes && s[i] != 0) {
        const unsigned char c = s[i];
        int extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            // Each continuation byte must lie inside the bound and match 10xxxxxx. A NUL fails
            // that pattern, so a sequence cut off by the terminator is rejected.
            if (i + k >= max_bytes || (s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Each sequence length must encode at least its minimum value. For example, C0 80 decodes
        // to 0, which is below 0x80, so this overlong form is rejected.
        static constexpr std::uint32_t MIN_CP[] = {0, 0x80, 0x800, 0x10000};
        if (cp < MIN_CP[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    // The loop also stops when the bound is reached without a NUL. For example, "abcd" in a 4-byte
    // buffer leaves i at 4 and returns false.
    return i < max_bytes;  // a terminating NUL was found
}

// ---- library ----
std::unique_ptr<Library> Library::load(const std::string& path) { return load(path, RTLD_LAZY | RTLD_LOCAL); }

// Every failure after dlopen succeeds closes the handle and nulls handle_ through exchange before
// throwing. When the unique_ptr then destroys the Library, its destructor skips deinit and
// dlclose.
std::unique_ptr<Library> Library::load(const std::string& path, int dlopen_flags) {
    std::unique_ptr<Library> lib(new Library);
    // An absolute path keeps dlopen from searching library directories and gives init a full path.
    lib->path_ = std::filesystem::absolute(path).string();
    lib->handle_ = dlopen(lib->path_.c_str(), dlopen_flags);
    if (!lib->handle_) throw Failure(std::string("dlopen failed: ") + dlerror());
    lib->entry_ = static_cast<const clap_plugin_entry*>(dlsym(lib->handle_, "clap_entry"));
    if (!lib->entry_) {
        dlclose(std::exchange(lib->handle_, nullptr));
        throw Failure("the library does not export clap_entry");
    }
    // Only major version 1 and above is accepted; a 0.x entry is refused before init is called.
    if (lib->entry_->clap_version.major < 1) {
        dlclose(std::exchange(lib->handle_, nullptr));
        throw Failure("unsupported CLAP version " + std::to_string(lib->entry_->clap_version.major));
    }
    // A missing init pointer is treated the same as init returning false.
    if (!lib->entry_->init || !lib->entry_->init(lib->path_.c_str())) {
        dlclose(std::exchange(lib->handle_, nullptr));
        throw Failure("clap_entry.init returned false");
    }
    return lib;
}

// handle_ is non-null only after init succeeded, so deinit is paired with a successful init.
// deinit runs before dlclose because its code lives in the library.
Library::~Library() {
    if (handle_) {
        entry_->deinit();
        dlclose(handle_);
    }
}

const clap_plugin_factory* Library::factory() const {
    return static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// This throws on the first invalid descriptor, so callers get either the whole list or nothing.
// The 1 MiB bound only caps how far each string is scanned.
std::vector<Descriptor> Library::metadata() const {
    std::vector<Descriptor> out;
    const clap_plugin_factory* f = factory();
    if (!f) return out;
    const std::uint32_t count = f->get_plugin_count(f);
    std::set<std::string> ids;
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, i);
        const std::string where = "descriptor " + std::to_string(i);
        if (!d) throw Failure(where + " is null");
        // Required fields reject null or empty strings. Optional fields map null to an empty
        // string but still need valid UTF-8.
        const auto required = [&](const char* s, const char* field) {
            if (!s || !*s) throw Failure(where + ": " + field + " is null or empty");
            if (!valid_utf8(s, 1 << 20)) throw Failure(where + ": " + field + " is not valid UTF-8");
            return std::string(s);
        };
        const auto optional = [&](const char* s, const char* field) {
            if (!s) return std::string();
            if (!valid_utf8(s, 1 << 20)) throw Failure(where + ": " + field + " is not valid UTF-8");
            return std::string(s);
        };
        Descriptor desc;
        desc.id = required(d->id, "id");
        desc.name = required(d->name, "name");
        desc.vendor = optional(d->vendor, "vendor");
        desc.url = optional(d->url, "url");
        desc.manual_url = optional(d->manual_url, "manual_url");
        desc.support_url = optional(d->support_url, "support_url");
        desc.version = optional(d->version, "version");
        desc.description = optional(d->description, "description");
        if (!d->features) throw Failure(where + ": features is null");
        // The features array is null-terminated; a null features pointer is an error, but an empty
        // list is allowed.
        for (const char* const* p = d->features; *p; ++p) desc.features.push_back(optional(*p, "feature"));
        // Duplicate ids are checked across all descriptors, after the fields of this one are
        // validated.
        if (!ids.insert(desc.id).second) throw Failure("plug-in id " + desc.id + " appears twice");
        out.push_back(std::move(desc));
    }
    return out;
}

// ---- instance ----
Instance::Instance(const Library& library, const std::string& plugin_id, HostCaps caps, bool initialise)
    : host(caps) {
    // host is built first in the initializer list, so host.clap() is valid when passed to
    // create_plugin. Null function-table entries are reported through host_abort, not thrown as
    // Failure. on_main_thread is checked only after init.
    const clap_plugin_factory* f = library.factory();
    if (!f) throw Failure("the library has no plug-in factory");
    plugin_ = f->create_plugin(f, host.clap(), plugin_id.c_str());
    if (!plugin_) throw Failure("create_plugin returned null for " + plugin_id);
    for (auto fn : {reinterpret_cast<const void*>(plugin_->init), reinterpret_cast<const void*>(plugin_->destroy),
                    reinterpret_cast<const void*>(plugin_->activate),
                    reinterpret_cast<const void*>(plugin_->deactivate),
                    reinterpret_cast<const void*>(plugin_->start_processing),
                    reinterpret_cast<const void*>(plugin_->stop_processing),
                    reinterpret_cast<const void*>(plugin_->reset), reinterpret_cast<const void*>(plugin_->process),
                    reinterpret_cast<const void*>(plugin_->get_extension)})
        if (!fn) host_abort("the plug-in's function table has a null entry");
    // Telling the host its plug-in lets callbacks made during init resolve plug-in extensions.
    host.set_plugin(plugin_);
    if (initialise) init();
}

// The lifecycle is Initializing during init so host checks can tell that callbacks come from
// inside init. On failure it returns to Uninitialized, and Deactivated is set only after success.
void Instance::init() {
    host.lifecycle = Lifecycle::Initializing;
    if (!plugin_->init(plugin_)) {
        host.lifecycle = Lifecycle::Uninitialized;
        throw Failure("plugin.init returned false");
    }
    host.lifecycle = Lifecycle::Deactivated;
    if (!plugin_->on_main_thread) host_abort("plugin.on_main_thread is null after init");
}

// An instance left active is wound down in order: stop_processing only if processing, then
// deactivate, then destroy.
Instance::~Instance() {
    if (!plugin_) return;
    const Lifecycle s = host.lifecycle.load();
    if (s == Lifecycle::Processing || s == Lifecycle::Activated) {
        std::fprintf(stderr, "host: destroying an active instance is a host bug; deactivating first\n");
        if (s == Lifecycle::Processing) plugin_->stop_processing(plugin_);
        plugin_->deactivate(plugin_);
    }
    plugin_->destroy(plugin_);
}

const void* Instance::extension(const char* id) const { return plugin_->get_extension(plugin_, id); }
const clap_plugin_audio_ports* Instance::audio_ports_ext() const {
    return static_cast<const clap_plugin_audio_ports*>(extension(CLAP_EXT_AUDIO_PORTS));
}
const clap_plugin_note_ports* Instance::note_ports_ext() const {
    return static_cast<const clap_plugin_note_ports*>(extension(CLAP_EXT_NOTE_PORTS));
}
const clap_plugin_params* Instance::params_ext() const {
    return static_cast<const clap_plugin_params*>(extension(CLAP_EXT_PARAMS));
}
const clap_plugin_state* Instance::state_ext() const {
    return static_cast<const clap_plugin_state*>(extension(CLAP_EXT_STATE));
}

// Inputs are read first, then outputs. Each info is zeroed before get, so fields the plug-in
// leaves unset read as zero or null. Ids only have to be unique within one direction, so an input
// and an output may share an id.
AudioPorts Instance::audio_ports() const {
    AudioPorts ports;
    const clap_plugin_audio_ports* ext = audio_ports_ext();
    if (!ext) return ports;
    for (bool is_input : {true, false}) {
        const char* dir = is_input ? "input" : "output";
        auto& list = is_input ? ports.inputs : ports.outputs;
        const std::uint32_t count = ext->count(plugin_, is_input);
        std::set<clap_id> ids;
        bool any_64 = false, any_32_only = false, common = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            clap_audio_port_info info;
            std::memset(&info, 0, sizeof info);
            const std::string where = std::string(dir) + " audio port " + std::to_string(i);
            if (!ext->get(plugin_, i, is_input, &info)) throw Failure(where + ": get returned false");
            if (info.id == CLAP_INVALID_ID) throw Failure(where + ": id is CLAP_INVALID_ID");
            if (!ids.insert(info.id).second) throw Failure(where + ": id " + std::to_string(info.id) + " is used twice");
            // Only the port at index 0 may carry IS_MAIN.
            if ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) && i != 0) throw Failure(where + ": IS_MAIN on a non-first port");
            if ((info.flags & CLAP_AUDIO_PORT_PREFERS_64BITS) && !(info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS))
                throw Failure(where + ": PREFERS_64BITS without SUPPORTS_64BITS");
            if (!valid_utf8(info.name, CLAP_NAME_SIZE)) throw Failure(where + ": name is not NUL-terminated UTF-8");
            if (info.port_type) {
                const std::string type = info.port_type;
                if (type == CLAP_PORT_MONO && info.channel_count != 1)
                    throw Failure(where + ": mono port with " + std::to_string(info.channel_count) + " channels");
                if (type == CLAP_PORT_STEREO && info.channel_count != 2)
                    throw Failure(where + ": stereo port with " + std::to_string(info.channel_count) + " channels");
                if (type == CLAP_PORT_SURROUND && !extension(CLAP_EXT_SURROUND))
                    throw Failure(where + ": surround port without the surround extension");
                if (type == CLAP_PORT_AMBISONIC && !extension(CLAP_EXT_AMBISONIC))
                    throw Failure(where + ": ambisonic port without the ambisonic extension");
                // Unknown port types only produce a warning; they are still added to the list.
                if (type != CLAP_PORT_MONO && type != CLAP_PORT_STEREO && type != CLAP_PORT_SURROUND &&
                    type != CLAP_PORT_AMBISONIC)
                    std::fprintf(stderr, "warning: %s has unknown port type %s\n", where.c_str(), type.c_str());
            }
            if (info.flags & CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE) common = true;
            (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS ? any_64 : any_32_only) = true;
            list.push_back(info);
        }
        if (common && any_64 && any_32_only)
            throw Failure(std::string(dir) + " ports require a common sample size but mix 64-bit and 32-bit-only ports");
    }
    return ports;
}

// The result has one entry per output index: the index of its in-place input, or -1 when it has
// none. Pairs must point at each other both ways and match in channel count, 64-bit support and
// port type. For example, output id 5 naming 2 needs input id 2 naming 5.
std::vector<int> in_place_pairs(const AudioPorts& ports) {
    std::vector<int> pairs(ports.outputs.size(), -1);
    for (std::size_t o = 0; o < ports.outputs.size(); ++o) {
        const auto& out = ports.outputs[o];
        if (out.in_place_pair == CLAP_INVALID_ID) continue;
        bool found = false;
        for (std::size_t i = 0; i < ports.inputs.size(); ++i) {
            const auto& in = ports.inputs[i];
            if (in.id == out.in_place_pair && in.in_place_pair == out.id) {
                if (in.channel_count != out.channel_count ||
                    (in.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) != (out.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) ||
                    (in.port_type == nullptr) != (out.port_type == nullptr) ||
                    (in.port_type && std::strcmp(in.port_type, out.port_type) != 0))
                    throw Failure("in-place pair of output port " + std::to_string(o) + " differs in layout");
                pairs[o] = static_cast<int>(i);
                found = true;
            }
        }
        if (!found)
            throw Failure("output port " + std::to_string(o) + " names in-place pair " +
                          std::to_string(out.in_place_pair) + " but no input port pairs back");
    }
    // This second pass catches inputs that name an in-place partner when no output names them
    // back.
    for (std::size_t i = 0; i < ports.inputs.size(); ++i) {
        const auto& in = ports.inputs[i];
        if (in.in_place_pair == CLAP_INVALID_ID) continue;
        bool found = false;
        for (const auto& out : ports.outputs) found |= out.id == in.in_place_pair && out.in_place_pair == in.id;
        if (!found)
            throw Failure("input port " + std::to_string(i) + " names in-place pair " +
                          std::to_string(in.in_place_pair) + " but no output port pairs back");
    }
    return pairs;
}

// Ids are unique per direction. The preferred dialect must be a single bit within the supported
// set. For example, 0x6 gives 0x6 & 0x5 = 4, which is non-zero and rejected as two dialects.
NotePorts Instance::note_ports() const {
    NotePorts ports;
    const clap_plugin_note_ports* ext = note_ports_ext();
    if (!ext) return ports;
    for (bool is_input : {true, false}) {
        const std::uint32_t count = ext->count(plugin_, is_input);
        std::set<clap_id> ids;
        for (std::uint32_t i = 0; i < count; ++i) {
            clap_note_port_info info;
            std::memset(&info, 0, sizeof info);
            const std::string where = std::string(is_input ? "input" : "output") + " note port " + std::to_string(i);
            if (!ext->get(plugin_, i, is_input, &info)) throw Failure(where + ": get returned false");
            if (info.id == CLAP_INVALID_ID) throw Failure(where + ": id is CLAP_INVALID_ID");
            if (!ids.insert(info.id).second) throw Failure(where + ": id used twice");
            // x & (x - 1) clears the lowest set bit, so a non-zero result means more than one bit
            // was set.
            if (info.preferred_dialect == 0 || (info.preferred_dialect & (info.preferred_dialect - 1)) != 0)
                throw Failure(where + ": preferred dialect is not exactly one dialect");
            if (!(info.preferred_dialect & info.supported_dialects))
                throw Failure(where + ": preferred dialect is not among the supported dialects");
            if (!valid_utf8(info.name, CLAP_NAME_SIZE)) throw Failure(where + ": name is not NUL-terminated UTF-8");
            (is_input ? ports.inputs : ports.outputs).push_back(info);
        }
    }
    return ports;
}

// This throws on the first invalid parameter. The bypass count spans all parameters, so a second
// bypass fails even when each one is valid on its own.
std::vector<clap_param_info> Instance::param_infos() const {
    std::vector<clap_param_info> infos;
    const clap_plugin_params* ext = params_ext();
    if (!ext) return infos;
    const std::uint32_t count = ext->count(plugin_);
    std::set<clap_id> ids;
    int bypass = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_param_info info;
        std::memset(&info, 0, sizeof info);
        const std::string where = "parameter at index " + std::to_string(i);
        if (!ext->get_info(plugin_, i, &info)) throw Failure(where + ": get_info returned false");
        if (info.id == CLAP_INVALID_ID) throw Failure(where + ": id is CLAP_INVALID_ID");
        if (!ids.insert(info.id).second) throw Failure(where + ": id " + std::to_string(info.id) + " is used twice");
        if (!valid_utf8(info.name, CLAP_NAME_SIZE)) throw Failure(where + ": name is not NUL-terminated UTF-8");
        if (!valid_utf8(info.module, CLAP_PATH_SIZE)) throw Failure(where + ": module is not NUL-terminated UTF-8");
        const std::string module = info.module;
        // Module paths such as "/a", "a/" and "a//b" are rejected; an empty module is allowed.
        if (!module.empty() && (module.front() == '/' || module.back() == '/' || module.find("//") != std::string::npos))
            throw Failure(where + ": module path '" + module + "' is malformed");
        // The negated comparisons also reject NaN bounds and NaN defaults, because any comparison
        // with NaN is false.
        if (!(info.min_value <= info.max_value)) throw Failure(where + ": min is above max");
        if (!(info.min_value <= info.default_value && info.default_value <= info.max_value))
            throw Failure(where + " (" + info.name + "): default outside [min, max]");
        const std::uint32_t f = info.flags;
        // Stepped parameters need integral bounds. For example, a range of 0 to 2.5 fails.
        if ((f & CLAP_PARAM_IS_STEPPED) &&
            (std::trunc(info.min_value) != info.min_value || std::trunc(info.max_value) != info.max_value))
            throw Failure(where + ": stepped with a non-integral range");
        if (f & CLAP_PARAM_IS_BYPASS) {
            if (++bypass > 1) throw Failure("more than one bypass parameter");
            if (!(f & CLAP_PARAM_IS_STEPPED)) throw Failure(where + ": bypass parameter is not stepped");
        }
        constexpr std::uint32_t AUTO_PER = CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID | CLAP_PARAM_IS_AUTOMATABLE_PER_KEY |
                                           CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL | CLAP_PARAM_IS_AUTOMATABLE_PER_PORT;
        constexpr std::uint32_t MOD_PER = CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID | CLAP_PARAM_IS_MODULATABLE_PER_KEY |
                                          CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL | CLAP_PARAM_IS_MODULATABLE_PER_PORT;
        // Per-note, key, channel or port flags are allowed only when the matching base flag is
        // set.
        if ((f & AUTO_PER) && !(f & CLAP_PARAM_IS_AUTOMATABLE))
            throw Failure(where + ": per-note/key/channel/port automation without IS_AUTOMATABLE");
        if ((f & MOD_PER) && !(f & CLAP_PARAM_IS_MODULATABLE))
            throw Failure(where + ": per-note/key/channel/port modulation without IS_MODULATABLE");
        if ((f & CLAP_PARAM_IS_READONLY) && (f & (CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE)))
            throw Failure(where + ": read-only and automatable or modulatable");
        infos.push_back(info);
    }
    return infos;
}

// Values come back in the same order as infos. One failed get_value throws for the whole list.
ParamValues Instance::param_values(const std::vector<clap_param_info>& infos) const {
    ParamValues values;
    const clap_plugin_params* ext = params_ext();
    for (const auto& info : infos) {
        double v = 0.0;
        if (!ext->get_value(plugin_, info.id, &v))
            throw Failure("get_value returned false for parameter " + std::to_string(info.id));
        values.push_back(v);
    }
    return values;
}

namespace {

// An empty string means value_to_text refused. Writing NUL to the last byte keeps the result
// terminated even if the plug-in filled the whole buffer.
std::string text_of(const Instance& inst, const clap_param_info& info, double v) {
    char buf[256] = {};
    const clap_plugin_params* ext = inst.params_ext();
    if (!ext->value_to_text(inst.plugin(), info.id, v, buf, sizeof buf)) return {};
    buf[255] = 0;
    return buf;
}

std::string describe(const clap_param_info& info, double a, double b) {
    char line[400];
    // %.17g prints enough digits to show differences between doubles that would look equal at the
    // default precision.
    std::snprintf(line, sizeof line, "%u (%s): %.17g vs %.17g", info.id, info.name, a, b);
    return line;
}

}  // namespace

// Stepped values are equal when they round to the same integer. Other values are equal when the
// difference is within 1e-4 of the range. For example, with a range of 0 to 10, a difference of
// 0.0005 passes and 0.002 fails. Values that still differ pass if both render to the same
// non-empty text. An empty result means every value matched.
std::string compare_params(const Instance& instance, const std::vector<clap_param_info>& infos, const ParamValues& a,
                           const ParamValues& b) {
    std::string out;
    int shown = 0;
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const auto& info = infos[i];
        bool equal;
        if (info.flags & CLAP_PARAM_IS_STEPPED) {
            equal = std::llround(a[i]) == std::llround(b[i]);
        } else {
            const double range = info.max_value - info.min_value;
            equal = std::fabs(a[i] - b[i]) / range <= 1e-4;
        }
        if (!equal) {
            const std::string ta = text_of(instance, info, a[i]);
            equal = !ta.empty() && ta == text_of(instance, info, b[i]);
        }
        // shown still counts past five, but only the first five mismatches are described, joined
        // by "; ".
        if (!equal && shown++ < 5) out += (out.empty() ? "" : "; ") + describe(info, a[i], b[i]);
    }
    return out;
}

// Plain != is used, so -0.0 equals 0.0 and a NaN always differs. At most five differences are
// listed.
std::string exact_param_diff(const std::vector<clap_param_info>& infos, const ParamValues& a, const ParamValues& b) {
    std::string out;
    int shown = 0;
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (a[i] != b[i] && shown++ < 5) out += (out.empty() ? "" : "; ") + describe(infos[i], a[i], b[i]);
    return out;
}

}  // namespace kelvo::validate
