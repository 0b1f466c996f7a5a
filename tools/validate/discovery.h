// The host side of preset discovery: an indexer and a metadata receiver that record everything a
// provider declares, and a crawl of every declared location the way a host's preset browser does it.
// Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "validate/library.h"

namespace kelvo::validate {

const clap_preset_discovery_factory* discovery_factory(const Library& library);

struct FoundFileType {
    std::string name, extension;
};

struct FoundLocation {
    std::string name;
    std::uint32_t flags = 0;
    std::uint32_t kind = 0;
    std::optional<std::string> location;  // none for presets inside the plug-in
};

struct FoundPreset {
    std::uint32_t kind = 0;
    std::optional<std::string> location;  // the file the preset was found in
    std::optional<std::string> load_key;
    std::string name;
    std::vector<std::string> plugin_ids;  // "abi:id"
    std::uint32_t flags = 0;
    std::string description;
    std::vector<std::string> creators, features;
    std::map<std::string, std::string> extra;
};

struct Crawl {
    std::string provider_id;
    std::vector<FoundFileType> file_types;
    std::vector<FoundLocation> locations;
    std::vector<FoundPreset> presets;
    std::vector<std::string> errors;  // receiver on_error, protocol faults, failed calls
};

// Creates and initialises every provider of the factory, crawls its locations (walking folders for
// files of the declared types) and destroys it. Throws Failure when the factory misbehaves outright.
std::vector<Crawl> crawl_presets(const Library& library);

// Sets XDG_DATA_HOME to a fresh temporary folder for its lifetime, so plug-ins see no one's presets.
class TempDataHome {
public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;
    const std::string& path() const { return path_; }
    // Writes `text` to path()/relative, creating folders.
    std::string write(const std::string& relative, const std::string& text) const;

private:
    std::string path_;
    std::optional<std::string> saved_;
};

}  // namespace kelvo::validate
