// Presets for the host's own browser: the preset-discovery factory with one provider (factory presets
// inside the plug-in, the user preset folder, single presets and preset libraries anywhere), and the
// lookup the preset-load extension uses to find a preset by the host's location and key. Main thread
// (the factory's queries may come from any thread; they touch only constant data).
#pragma once

#include <cstdint>
#include <string>

#include "clap/abi.h"
#include "presets/preset.h"
#include "presets/result.h"

namespace kelvo {

inline constexpr char PRESET_PROVIDER_ID[] = "labs.ondrel.kelvo2.presets";

const clap_preset_discovery_factory* preset_discovery_factory() noexcept;

// A preset found at a host location, with what the editor's preset display shows for it.
struct LocatedPreset {
    Preset preset;
    std::string name;   // the factory name, the file's stem, or the library entry's name
    std::string place;  // "factory:{name}", "user:{path}" inside the user folder, else empty
};

struct LocateError {
    std::string message;
    std::int32_t os_error = 0;
};

// Factory presets are found by their name (location null); files by path, and a library's presets by
// the entry's "folder/name" key. Presets made for another product or version are refused.
Result<LocatedPreset> locate_preset(std::uint32_t kind, const char* location, const char* load_key,
                                    std::int32_t* os_error);

}  // namespace kelvo
