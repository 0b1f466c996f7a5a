// Entry reference count, the descriptor it keeps alive, and the factory.
#include "shell/entry.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "shell/descriptor.h"
#include "shell/kelvo2_plugin.h"
#include "shell/preset_discovery.h"

namespace kelvo {
namespace {

// The list ends with a null pointer, the terminator CLAP expects.
const char* const FEATURES[] = {"instrument", "synthesizer", "stereo", nullptr};

clap_plugin_descriptor make_descriptor() {
    // Fields follow the order of clap_plugin_descriptor; the url, manual url, support url and
    // description are empty strings.
    return {CLAP_VERSION, PLUGIN_ID, PLUGIN_NAME, PLUGIN_VENDOR, "", "", "", PLUGIN_VERSION, "", FEATURES};
}

// The lock guards both the init count and the descriptor, which is present after the first init or
// after entry_get_factory builds it.
struct EntryHolder {
    std::mutex lock;
    int count = 0;
    std::optional<clap_plugin_descriptor> descriptor;
};

EntryHolder& holder() {
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static EntryHolder h;
    return h;
}

std::uint32_t factory_count(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* factory_descriptor(const clap_plugin_factory*, std::uint32_t index) {
    if (index != 0) return nullptr;
    std::lock_guard guard(holder().lock);
    // Gives null until the descriptor exists; only index 0 is valid because the factory lists one
    // plug-in.
    return holder().descriptor ? &*holder().descriptor : nullptr;
}

const clap_plugin* factory_create(const clap_plugin_factory*, const clap_host* host, const char* plugin_id) {
    if (!host || !plugin_id) return nullptr;
    if (std::strcmp(plugin_id, PLUGIN_ID) != 0) return nullptr;
    const clap_plugin_descriptor* desc = nullptr;
    {
        std::lock_guard guard(holder().lock);
        if (!holder().descriptor) return nullptr;
        // Only the pointer is taken under the lock; the plug-in is created outside it.
        desc = &*holder().descriptor;
    }
    return create_kelvo2(host, desc);
}

constexpr clap_plugin_factory FACTORY = {factory_count, factory_descriptor, factory_create};

}  // namespace

// The first init builds the descriptor and each later one only adds to the count; the path
// argument is not used, and the call always succeeds.
bool entry_init(const char*) {
    std::lock_guard guard(holder().lock);
    if (holder().count == 0) {
        holder().descriptor = make_descriptor();
        holder().count = 1;
    } else {
        ++holder().count;
    }
    return true;
}

void entry_deinit() {
    std::lock_guard guard(holder().lock);
    // A deinit with the count at one or less drops the descriptor and leaves the count at zero, so
    // further deinits change nothing.
    if (holder().count <= 1) {
        holder().descriptor.reset();
        holder().count = 0;
    } else {
        --holder().count;
    }
}

const void* entry_get_factory(const char* factory_id) {
    if (!factory_id) return nullptr;
    // Hosts that browse presets ask for this one, under the final or the draft name.
    if (std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
        std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0) {
        // The discovery factory does not use the descriptor and is returned without taking the
        // lock.
        return preset_discovery_factory();
    }
    if (std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) != 0) return nullptr;
    std::lock_guard guard(holder().lock);
    // Builds the descriptor if it is absent, without changing the count.
    if (!holder().descriptor) holder().descriptor = make_descriptor();
    return &FACTORY;
}

}  // namespace kelvo
