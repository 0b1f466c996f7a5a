// Loading a plug-in library and wrapping one instance with the host's query checks; main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clap/abi.h"
#include "validate/host.h"

namespace kelvo::validate {

struct Descriptor {
    std::string id, name, vendor, url, manual_url, support_url, version, description;
    std::vector<std::string> features;
};

bool valid_utf8(const char* text, std::size_t max_bytes);

// dlopen + clap_entry + version + init; the destructor runs deinit and dlclose.
class Library {
public:
    static std::unique_ptr<Library> load(const std::string& path, int dlopen_flags);
    static std::unique_ptr<Library> load(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const clap_plugin_entry& entry() const { return *entry_; }
    const clap_plugin_factory* factory() const;
    // Reads and checks every descriptor; a violation throws Failure.
    std::vector<Descriptor> metadata() const;
    const std::string& path() const { return path_; }

private:
    Library() = default;
    void* handle_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    std::string path_;
};

struct AudioPorts {
    std::vector<clap_audio_port_info> inputs, outputs;
};
struct NotePorts {
    std::vector<clap_note_port_info> inputs, outputs;
};
using ParamValues = std::vector<double>;  // in the order of param_infos()

// One plug-in instance and its own host. Created (and by default initialised) on the main thread.
class Instance {
public:
    Instance(const Library& library, const std::string& plugin_id, HostCaps caps, bool initialise = true);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void init();
    const clap_plugin* plugin() const { return plugin_; }
    const void* extension(const char* id) const;

    const clap_plugin_audio_ports* audio_ports_ext() const;
    const clap_plugin_note_ports* note_ports_ext() const;
    const clap_plugin_params* params_ext() const;
    const clap_plugin_state* state_ext() const;

    // Queries with the checks a host makes whenever it reads these (throw Failure).
    AudioPorts audio_ports() const;
    NotePorts note_ports() const;
    std::vector<clap_param_info> param_infos() const;
    ParamValues param_values(const std::vector<clap_param_info>& infos) const;

    Host host;

private:
    const clap_plugin* plugin_ = nullptr;
};

// Output port i paired with input port pairs[i] (-1: unpaired); throws Failure on inconsistent pairs.
std::vector<int> in_place_pairs(const AudioPorts& ports);

// Two values of one parameter are equal when their texts match, stepped values round to the same
// integer, or continuous values differ by at most 1e-4 of the range. Returns up to 5 differences.
std::string compare_params(const Instance& instance, const std::vector<clap_param_info>& infos, const ParamValues& a,
                           const ParamValues& b);
std::string exact_param_diff(const std::vector<clap_param_info>& infos, const ParamValues& a, const ParamValues& b);

}  // namespace kelvo::validate
