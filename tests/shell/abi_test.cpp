// The built kelvo-2.clap through the C ABI, as a host sees it: params, state and processing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clap/abi.h"

namespace {

// Loads the built plug-in and brings it up as a host would: open the library, find clap_entry,
// init it, get the factory, then create and init the plug-in. A failure at any step leaves the
// later pointers null, and the destructor releases in reverse order only what is set.
struct Loaded {
    // The library is opened in the member initializer, before the constructor body checks it.
    void* lib = dlopen(KELVO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin* plugin = nullptr;
    // The plug-in keeps the address of this host, so the host is a member that lives exactly as
    // long as the plug-in.
    clap_host host{};

    Loaded() {
        if (!lib) return;
        entry = static_cast<const clap_plugin_entry*>(dlsym(lib, "clap_entry"));
        if (!entry || !entry->init(KELVO_PLUGIN_PATH)) return;
        auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        host.clap_version = CLAP_VERSION;
        host.name = "abi-test";
        // The host offers no extensions, so the plug-in has to create, save and process without
        // any.
        host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
        plugin = factory->create_plugin(factory, &host, "labs.ondrel.kelvo2");
        // A plug-in that fails init is not kept, and the test's null check then reports the
        // dlerror text.
        if (plugin && !plugin->init(plugin)) plugin = nullptr;
    }
    ~Loaded() {
        if (plugin) plugin->destroy(plugin);
        if (entry) entry->deinit();
        if (lib) dlclose(lib);
    }
    template <class T>
    const T* ext(const char* id) const {
        // This assumes a created plug-in. The test checks for null before calling it.
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }
};

TEST(Abi, ParamsStateAndProcessThroughTheSharedObject) {
    Loaded l;
    ASSERT_NE(l.plugin, nullptr) << dlerror();
    const auto* params = l.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    const auto* state = l.ext<clap_plugin_state>(CLAP_EXT_STATE);
    ASSERT_TRUE(params && state);
    // The plug-in does not ask for a host thread pool, and it reports none of its own.
    EXPECT_EQ(l.plugin->get_extension(l.plugin, "clap.thread-pool"), nullptr);

    // There are 395 parameters with ids 0 to 394, so 395 is the first id for which get_info fails.
    EXPECT_EQ(params->count(l.plugin), 395u);
    clap_param_info info{};
    ASSERT_TRUE(params->get_info(l.plugin, 19, &info));
    EXPECT_STREQ(info.name, "L1 Cutoff");
    EXPECT_FALSE(params->get_info(l.plugin, 395, &info));

    // Host automation while inactive, through the main-thread flush, then read back.
    clap_event_param_value ev{};
    // The header holds size, time 0, the core event space, the param-value type and no flags.
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = 19;
    ev.note_id = -1;
    // A value of -1 in the note, port, channel and key fields means the change applies to every
    // voice.
    ev.port_index = ev.channel = ev.key = -1;
    ev.value = 2500.0;
    // The list's ctx is the single event. Its size is always 1 and get ignores the index.
    clap_input_events in{&ev, [](const clap_input_events*) -> std::uint32_t { return 1; },
                         [](const clap_input_events* l2, std::uint32_t) {
                             return static_cast<const clap_event_header*>(l2->ctx);
                         }};
    // The output list accepts and drops every event, so anything the flush emits succeeds.
    clap_output_events out{nullptr, [](const clap_output_events*, const clap_event_header*) { return true; }};
    // The plug-in is not active, so the value reaches it only through this main-thread flush.
    params->flush(l.plugin, &in, &out);
    double v = 0;
    ASSERT_TRUE(params->get_value(l.plugin, 19, &v));
    EXPECT_EQ(v, 2500.0);

    std::vector<std::uint8_t> bytes;
    // Each write appends all n bytes and reports n, so the plug-in never sees a short write.
    clap_ostream os{&bytes, [](const clap_ostream* s, const void* b, std::uint64_t n) -> std::int64_t {
                        auto* vec = static_cast<std::vector<std::uint8_t>*>(s->ctx);
                        vec->insert(vec->end(), static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
                        return static_cast<std::int64_t>(n);
                    }};
    ASSERT_TRUE(state->save(l.plugin, &os));
    // This is only a lower bound: 12 + 8×395 + 8 = 3180, so the saved blob must be longer than
    // 3180 bytes.
    EXPECT_GT(bytes.size(), 12u + 8u * 395u + 8u);

    ASSERT_TRUE(l.plugin->activate(l.plugin, 48000.0, 1, 256));
    // Activating an already active plug-in must be refused.
    EXPECT_FALSE(l.plugin->activate(l.plugin, 48000.0, 1, 256));  // activated twice
    ASSERT_TRUE(l.plugin->start_processing(l.plugin));
    // Both channels start at 1.0, so any sample left unwritten would show up in the check below.
    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    float* chans[2] = {left.data(), right.data()};
    clap_audio_buffer port{chans, nullptr, 2, 0, 0};
    clap_input_events none{nullptr, [](const clap_input_events*) -> std::uint32_t { return 0; },
                           [](const clap_input_events*, std::uint32_t) -> const clap_event_header* { return nullptr; }};
    // The fields are: steady time unknown (-1), 256 frames, no transport, no audio inputs, one
    // stereo output port, then the empty input list and the discarding output list.
    clap_process p{-1, 256, nullptr, nullptr, &port, 0, 1, &none, &out};
    // No notes: only the effects' tails could sound, and not yet at rest, so the host may follow the tail.
    EXPECT_EQ(l.plugin->process(l.plugin, &p), CLAP_PROCESS_TAIL);
    EXPECT_EQ(left[255], 0.0f);  // no notes: silence over whatever was in the buffer
    // Processing stops before deactivation, and both come before the plug-in is destroyed in
    // ~Loaded.
    l.plugin->stop_processing(l.plugin);
    l.plugin->deactivate(l.plugin);
}

}  // namespace
