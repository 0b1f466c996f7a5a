// Loads the built kelvo-2.clap exactly as a host does: dlopen, clap_entry, factory, instances.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clap/abi.h"

namespace {

// Host callbacks that offer no host extensions and ignore restart, process and callback requests.
const void* no_extension(const clap_host*, const char*) { return nullptr; }
void no_request(const clap_host*) {}

// The fields are, in order: CLAP version, host_data (null), name, vendor, url, version,
// get_extension, and the three request callbacks.
const clap_host TEST_HOST = {CLAP_VERSION, nullptr, "kelvo tests", "Ondrel Labs", "", "0", no_extension,
                             no_request,   no_request, no_request};

// Every test loads the library fresh, resolves clap_entry, initialises it with the plugin path and
// fetches the factory. TearDown undoes these steps in reverse: deinit must run while the library
// is still mapped, because the entry's functions live inside it.
class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than
        // mid-test. RTLD_LOCAL keeps the plugin's symbols out of the global namespace.
        handle_ = dlopen(KELVO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        entry_ = static_cast<const clap_plugin_entry*>(dlsym(handle_, "clap_entry"));
        ASSERT_NE(entry_, nullptr);
        ASSERT_TRUE(entry_->init(KELVO_PLUGIN_PATH));
        factory_ = static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE(factory_, nullptr);
    }
    void TearDown() override {
        // A failed ASSERT returns from SetUp early, so each cleanup step runs only if its earlier
        // step succeeded.
        if (entry_) entry_->deinit();
        if (handle_) dlclose(handle_);
    }

    // Creates an instance but does not init it. It uses EXPECT rather than ASSERT because ASSERT
    // cannot return from a function that returns a value, so callers check for null themselves.
    const clap_plugin* create() {
        const clap_plugin* p = factory_->create_plugin(factory_, &TEST_HOST, "labs.ondrel.kelvo2");
        EXPECT_NE(p, nullptr);
        return p;
    }

    void* handle_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    const clap_plugin_factory* factory_ = nullptr;
};

TEST_F(LoadedPlugin, AdvertisesOneDescriptor) {
    EXPECT_EQ(entry_->clap_version.major, 1u);
    ASSERT_EQ(factory_->get_plugin_count(factory_), 1u);
    // Index 1 is past the single descriptor, so the lookup must return null.
    EXPECT_EQ(factory_->get_plugin_descriptor(factory_, 1), nullptr);
    const clap_plugin_descriptor* d = factory_->get_plugin_descriptor(factory_, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, "labs.ondrel.kelvo2");
    EXPECT_STREQ(d->name, "kelvo-2");
    EXPECT_STREQ(d->vendor, "Ondrel Labs");
    EXPECT_STREQ(d->version, "0.1.4");
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->description, "");
    std::vector<std::string> features;
    // The features list ends at a null pointer.
    for (const char* const* f = d->features; *f; ++f) features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));
}

TEST_F(LoadedPlugin, PortsAndLatency) {
    const clap_plugin* p = create();
    // The instance must be initialised before its extensions are queried.
    ASSERT_TRUE(p->init(p));
    EXPECT_EQ(p->get_extension(p, "clap.no-such-extension"), nullptr);

    const auto* audio = static_cast<const clap_plugin_audio_ports*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
    ASSERT_NE(audio, nullptr);
    // The instrument has no audio input and one stereo main output. in_place_pair is invalid
    // because there is no input to pair with.
    EXPECT_EQ(audio->count(p, true), 0u);
    ASSERT_EQ(audio->count(p, false), 1u);
    clap_audio_port_info a{};
    ASSERT_TRUE(audio->get(p, 0, false, &a));
    EXPECT_EQ(a.id, 0u);
    EXPECT_STREQ(a.name, "main");
    EXPECT_EQ(a.flags, CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(a.channel_count, 2u);
    EXPECT_STREQ(a.port_type, "stereo");
    EXPECT_EQ(a.in_place_pair, CLAP_INVALID_ID);
    EXPECT_FALSE(audio->get(p, 1, false, &a));
    EXPECT_FALSE(audio->get(p, 0, true, &a));

    const auto* notes = static_cast<const clap_plugin_note_ports*>(p->get_extension(p, CLAP_EXT_NOTE_PORTS));
    ASSERT_NE(notes, nullptr);
    // There is one note input and no note output. It accepts both the CLAP and MIDI dialects and
    // prefers CLAP.
    EXPECT_EQ(notes->count(p, true), 1u);
    EXPECT_EQ(notes->count(p, false), 0u);
    clap_note_port_info n{};
    ASSERT_TRUE(notes->get(p, 0, true, &n));
    EXPECT_EQ(n.id, 0u);
    EXPECT_STREQ(n.name, "notes");
    EXPECT_EQ(n.supported_dialects, CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI);
    EXPECT_EQ(n.preferred_dialect, CLAP_NOTE_DIALECT_CLAP);
    EXPECT_FALSE(notes->get(p, 0, false, &n));
    EXPECT_FALSE(notes->get(p, 1, true, &n));

    const auto* latency = static_cast<const clap_plugin_latency*>(p->get_extension(p, CLAP_EXT_LATENCY));
    ASSERT_NE(latency, nullptr);
    // Before activate, latency reads 0.
    EXPECT_EQ(latency->get(p), 0u);
    p->destroy(p);
}

// A host that counts latency.changed and request_restart.
struct LatencyHost {
    // Counts latency.changed calls and request_restart calls. in_activate separates the calls made
    // during activate from any made at other times.
    int changed = 0;
    int restarts = 0;
    bool in_activate = false;
    int changed_outside_activate = 0;
    // The callback recovers the LatencyHost from host_data, counts every call, and counts
    // separately any call made outside activate.
    clap_host_latency ext{[](const clap_host* h) {
        auto* self = static_cast<LatencyHost*>(h->host_data);
        ++self->changed;
        if (!self->in_activate) ++self->changed_outside_activate;
    }};
    // host_data is this, and both the callbacks and the ext pointer refer back through it. A
    // LatencyHost must therefore stay where it was constructed and must not be copied or moved.
    clap_host host{CLAP_VERSION, this, "kelvo tests", "Ondrel Labs", "", "0",
                   [](const clap_host* h, const char* id) -> const void* {
                       // Only the latency extension is offered to the plugin.
                       return std::string(id) == CLAP_EXT_LATENCY ? &static_cast<LatencyHost*>(h->host_data)->ext : nullptr;
                   },
                   [](const clap_host* h) { ++static_cast<LatencyHost*>(h->host_data)->restarts; }, no_request, no_request};
};

// The output trails the voices by the decimation and the limiter's look-ahead. The host learns the value in
// activate; automating Quality (or any setting) keeps it, so the host never has to restart the instance.
TEST_F(LoadedPlugin, LatencyIsReportedOnceAndQualityAutomationKeepsIt) {
    LatencyHost lh;
    const clap_plugin* p = factory_->create_plugin(factory_, &lh.host, "labs.ondrel.kelvo2");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->init(p));
    const auto* latency = static_cast<const clap_plugin_latency*>(p->get_extension(p, CLAP_EXT_LATENCY));
    const auto* params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(params, nullptr);
    clap_id quality = CLAP_INVALID_ID;
    // Quality's id is found by matching the parameter name through the params extension.
    for (std::uint32_t i = 0; i < params->count(p); ++i) {
        clap_param_info info{};
        if (params->get_info(p, i, &info) && std::string(info.name) == "Quality") quality = info.id;
    }
    ASSERT_NE(quality, CLAP_INVALID_ID);

    // Raises in_activate only while activate runs, so a latency.changed call can be attributed to
    // activation or to some other time.
    auto activate = [&] {
        lh.in_activate = true;
        EXPECT_TRUE(p->activate(p, 48000.0, 32, 512));
        lh.in_activate = false;
    };
    activate();
    const std::uint32_t standard = latency->get(p);
    // 96 samples is 2 ms at 48 kHz.
    EXPECT_GE(standard, 96u + 1u) << "at least the 2 ms look-ahead and some decimation";
    EXPECT_EQ(lh.changed, 1);

    clap_event_param_value ev{};
    // Header fields: event size, sample time 0, core event space, event type, and no flags.
    ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = quality;
    ev.note_id = -1;
    // -1 in note_id, port, channel and key targets the parameter as a whole rather than one note.
    ev.port_index = ev.channel = ev.key = -1;
    // Sets Quality to 1.0, the setting the messages below call High.
    ev.value = 1.0;
    // An input list holding at most one event: size is 1 while event is set, and get returns that
    // event for any index.
    struct Events {
        const clap_event_header* event = nullptr;
        clap_input_events list{this,
                               [](const clap_input_events* l) -> std::uint32_t { return static_cast<const Events*>(l->ctx)->event ? 1 : 0; },
                               [](const clap_input_events* l, std::uint32_t) { return static_cast<const Events*>(l->ctx)->event; }};
    } in;
    // Output events are accepted and discarded.
    clap_output_events out{nullptr, [](const clap_output_events*, const clap_event_header*) { return true; }};
    std::vector<float> left(256), right(256);
    float* chans[2] = {left.data(), right.data()};
    // One output buffer of two 32-bit channels, with no 64-bit data, zero latency and no constant
    // channels.
    clap_audio_buffer port{chans, nullptr, 2, 0, 0};
    clap_process proc{};
    // -1 tells the plugin there is no steady sample clock.
    proc.steady_time = -1;
    proc.frames_count = 256;
    proc.audio_outputs = &port;
    proc.audio_outputs_count = 1;
    proc.in_events = &in.list;
    proc.out_events = &out;

    ASSERT_TRUE(p->start_processing(p));
    EXPECT_NE(p->process(p, &proc), CLAP_PROCESS_ERROR);
    EXPECT_EQ(lh.restarts, 0) << "nothing moved yet";
    // The change is delivered in a single block and then cleared so it is not sent again. The next
    // five blocks give the change time to take effect before latency and restarts are checked.
    in.event = &ev.header;
    EXPECT_NE(p->process(p, &proc), CLAP_PROCESS_ERROR);
    in.event = nullptr;
    for (int b = 0; b < 5; ++b) p->process(p, &proc);
    EXPECT_EQ(lh.restarts, 0) << "High keeps the latency";
    EXPECT_EQ(latency->get(p), standard);
    p->stop_processing(p);
    p->deactivate(p);

    // Reactivating after the Quality change must report the same latency. latency.changed stays at
    // one call, so the host is not told anything new.
    activate();
    EXPECT_EQ(latency->get(p), standard) << "High is delayed to the same latency";
    EXPECT_EQ(lh.changed, 1) << "nothing new to announce";
    EXPECT_EQ(lh.changed_outside_activate, 0);
    p->stop_processing(p);
    p->deactivate(p);
    p->destroy(p);
}

TEST_F(LoadedPlugin, CreatesInitsAndDestroysRepeatedly) {
    // Each round holds two instances at once and destroys the first while the second is alive. The
    // second is activated only on even rounds, so destroy runs both after a deactivate and
    // straight after init.
    for (int round = 0; round < 8; ++round) {
        const clap_plugin* a = create();
        const clap_plugin* b = create();
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b);
        EXPECT_TRUE(a->init(a));
        EXPECT_TRUE(b->init(b));
        a->destroy(a);
        if (round % 2 == 0) {
            EXPECT_TRUE(b->activate(b, 48000.0, 1, 1024));
            b->deactivate(b);
        }
        b->destroy(b);
    }
    // Destroy must also work on an instance that was never initialised.
    const clap_plugin* never_initialised = create();
    never_initialised->destroy(never_initialised);
}

TEST_F(LoadedPlugin, RefusesForeignIdsAndNullHost) {
    // Plugin ids must match exactly, so neither a prefix nor a longer id is accepted. A null host
    // or null id is refused, and the factory id is matched exactly in the same way.
    EXPECT_EQ(factory_->create_plugin(factory_, &TEST_HOST, "labs.ondrel.kelvo"), nullptr);
    EXPECT_EQ(factory_->create_plugin(factory_, &TEST_HOST, "labs.ondrel.kelvo22"), nullptr);
    EXPECT_EQ(factory_->create_plugin(factory_, nullptr, "labs.ondrel.kelvo2"), nullptr);
    EXPECT_EQ(factory_->create_plugin(factory_, &TEST_HOST, nullptr), nullptr);
    EXPECT_EQ(entry_->get_factory("clap.plugin-factor"), nullptr);
    EXPECT_EQ(entry_->get_factory("clap.plugin-factoryx"), nullptr);
    EXPECT_EQ(entry_->get_factory(nullptr), nullptr);
}

}  // namespace
