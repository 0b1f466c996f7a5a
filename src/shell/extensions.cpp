// The host-integration extensions' function tables: preset load, remote controls, tail, voice info,
// render and state context. Threads as CLAP marks each call.
#include "shell/extensions.h"

#include <cstring>
#include <string_view>

#include "shell/instance_base.h"
#include "shell/remote_controls.h"
#include "shell/utf8.h"

namespace kelvo {
namespace {

// Checked builds abort when the host calls a main-thread function from another thread.
#ifdef KELVO_THREAD_CHECKS
constexpr bool THREAD_CHECKS = true;
#else
constexpr bool THREAD_CHECKS = false;
#endif
InstanceBase& on_main(const clap_plugin* p) {
    InstanceBase& self = InstanceBase::of(p);
    if constexpr (THREAD_CHECKS) self.check_thread(true);
    return self;
}

void copy_name(char* dst, std::string_view src) {
    const std::string_view cut = utf8_prefix(src, CLAP_NAME_SIZE - 1);
    std::memcpy(dst, cut.data(), cut.size());
    dst[cut.size()] = '\0';
}

// ---- preset load ----
bool preset_from_location(const clap_plugin* p, std::uint32_t kind, const char* location, const char* key) {
    return on_main(p).preset_load(kind, location, key);
}
constexpr clap_plugin_preset_load PRESET_LOAD = {preset_from_location};

// ---- remote controls ----
std::uint32_t remote_count(const clap_plugin* p) {
    return static_cast<std::uint32_t>(remote_pages(on_main(p).specs()).size());
}
bool remote_get(const clap_plugin* p, std::uint32_t index, clap_remote_controls_page* page) {
    const auto pages = remote_pages(on_main(p).specs());
    if (!page || index >= pages.size()) return false;
    const RemotePage& r = pages[index];
    copy_name(page->section_name, r.section);
    page->page_id = index;
    copy_name(page->page_name, r.name);
    for (std::size_t k = 0; k < CLAP_REMOTE_CONTROLS_COUNT; ++k) {
        page->param_ids[k] = r.params[k] == NO_CONTROL ? CLAP_INVALID_ID : r.params[k];
    }
    page->is_for_preset = false;
    return true;
}
constexpr clap_plugin_remote_controls REMOTE_CONTROLS = {remote_count, remote_get};

// ---- tail and voice info ----
std::uint32_t tail_get(const clap_plugin* p) { return InstanceBase::of(p).tail_samples(); }
constexpr clap_plugin_tail TAIL = {tail_get};

bool voice_info_get(const clap_plugin* p, clap_voice_info* info) { return on_main(p).voice_info(info); }
constexpr clap_plugin_voice_info VOICE_INFO = {voice_info_get};

// ---- render: offline rendering sounds the same, so the mode only needs accepting ----
bool render_hard_realtime(const clap_plugin*) { return false; }
bool render_set(const clap_plugin*, clap_plugin_render_mode mode) {
    return mode == CLAP_RENDER_REALTIME || mode == CLAP_RENDER_OFFLINE;
}
constexpr clap_plugin_render RENDER = {render_hard_realtime, render_set};

// ---- state context: presets, duplicates and projects all keep the whole state today ----
bool context_save(const clap_plugin* p, const clap_ostream* stream, std::uint32_t) {
    return on_main(p).state_save(stream);
}
bool context_load(const clap_plugin* p, const clap_istream* stream, std::uint32_t) {
    return on_main(p).state_load(stream);
}
constexpr clap_plugin_state_context STATE_CONTEXT = {context_save, context_load};

}  // namespace

const void* integration_extension(std::string_view id) noexcept {
    if (id == CLAP_EXT_PRESET_LOAD || id == CLAP_EXT_PRESET_LOAD_COMPAT) return &PRESET_LOAD;
    if (id == CLAP_EXT_REMOTE_CONTROLS || id == CLAP_EXT_REMOTE_CONTROLS_COMPAT) return &REMOTE_CONTROLS;
    if (id == CLAP_EXT_TAIL) return &TAIL;
    if (id == CLAP_EXT_VOICE_INFO) return &VOICE_INFO;
    if (id == CLAP_EXT_RENDER) return &RENDER;
    if (id == CLAP_EXT_STATE_CONTEXT) return &STATE_CONTEXT;
    return nullptr;
}

}  // namespace kelvo
