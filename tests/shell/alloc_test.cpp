// The audio thread never allocates: process with notes, MIDI, host values and queued editor edits.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host_fixture.h"

// The replacements below pair malloc with free on purpose; GCC cannot see that both sides are replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Allocations are counted only while this flag is set, so setup and teardown outside the measured
// span do not count. Both variables are atomic, so a new on any thread can be counted without a
// data race.
std::atomic<bool> counting{false};
// The tests reset this to zero just before each measured span.
std::atomic<int> allocations{0};
}  // namespace

// Replaces the global operator new for the whole test process, including the plug-in library
// opened with dlopen. A zero-byte request asks malloc for 1 byte so it still gets a non-null
// pointer, and a failed malloc throws bad_alloc as the throwing form must.
void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The array form forwards to the single form, so each array allocation is counted once.
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow form counts the same way but returns null on failure instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Every delete form releases with free to match the malloc above. The sized forms ignore the size.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kelvo::test {
namespace {

// The test covers engine processing, MIDI, host parameter values, transport and queued editor
// edits inside one Rig. Every one of them must run without a single allocation.
TEST(Realtime, ProcessDoesNotAllocate) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.run(64);  // first block outside the count, as a host's warm-up would be
    // This makes 16 rounds with t = 0, 16, …, 240. Every offset, including t + 3, stays below 256,
    // so all the events fall inside the first counted 256-frame block.
    for (std::uint32_t t = 0; t < 256; t += 16) {
        rig.in.note(CLAP_EVENT_NOTE_ON, t, 60 + static_cast<int>(t % 12));
        rig.in.midi(t + 1, 0xB0, 1, 64);
        // The pitch-bend data bytes 0x00 and 0x40 give 8192, the centre of the 14-bit range.
        rig.in.midi(t + 2, 0xE0, 0, 0x40);
        rig.in.param(t + 3, 19, 440.0 + t);
        rig.in.param(t + 3, 0, 99.0);
    }
    clap_event_transport transport{};
    // A playing transport with a tempo makes the tempo-dependent paths run during the counted
    // blocks.
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 128.0;
    rig.proc.transport = &transport;
    // According to the comment, the 40 edits queue 120 events, three per edit. The last edit sets
    // parameter 20 to 0.01 × 39 = 0.39.
    for (int i = 0; i < 40; ++i) rig.editor().edit(20, 0.01f * static_cast<float>(i));  // 120 queued events
    // The cast gives access to send on the concrete link type.
    UiLink& link = static_cast<UiLink&>(rig.editor().link());
    link.send(EngineEvent::shown(1, 2));

    // Counting starts only after all events are queued, so the queueing itself is not measured.
    allocations = 0;
    counting = true;
    rig.run(256);
    // These 1100 sends happen while counting is on, so the overflow path in send must not allocate
    // either. They all target parameter 21, leaving parameter 20 to show the earlier edits.
    for (int i = 0; i < 1100; ++i) link.send(EngineEvent::param_value(21, 0.5f));  // overflow resync path
    rig.run(256);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // Parameter 20 ends at 0.39, the last queued edit. This shows the edits reached the engine
    // despite the overflow.
    EXPECT_EQ(rig.engine().params[20], 0.39f);
}

// The shipped plug-in through its C ABI: its engine allocates through this binary's operator new too.
TEST(Realtime, ShippedPluginProcessDoesNotAllocate) {
    void* lib = dlopen(KELVO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(lib, "clap_entry"));
    ASSERT_TRUE(entry && entry->init(KELVO_PLUGIN_PATH));
    const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    // TestHost comes from the shared fixture. The plug-in gets the address of its clap_host, so it
    // must outlive the plug-in.
    TestHost host;
    const clap_plugin* plugin = factory->create_plugin(factory, &host.host, "labs.ondrel.kelvo2");
    ASSERT_TRUE(plugin && plugin->init(plugin));
    // Counting around activate must see some allocations. Otherwise the zero asserted later could
    // mean that the plug-in's allocations never reach this operator new.
    allocations = 0;
    counting = true;
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    counting = false;
    ASSERT_GT(allocations.load(), 0) << "the counter must see the plug-in's own allocations";
    ASSERT_TRUE(plugin->start_processing(plugin));

    InEvents in;
    OutEvents out;
    std::vector<float> left(512), right(512);
    float* chans[2] = {left.data(), right.data()};
    clap_audio_buffer port{chans, nullptr, 2, 0, 0};
    clap_process p{-1, 512, nullptr, nullptr, &port, 0, 1, in.list(), out.list()};
    // One block runs before counting as a warm-up, with no events queued yet.
    plugin->process(plugin, &p);
    // This makes 16 rounds with t = 0, 32, …, 480, playing notes 48 to 63 at velocity 0.8. The
    // mod-wheel value t / 4 runs from 0 to 120 and stays within 7 bits.
    for (std::uint32_t t = 0; t < 512; t += 32) {
        in.note(CLAP_EVENT_NOTE_ON, t, 48 + static_cast<int>(t / 32), 0.8);
        in.midi(t + 1, 0xB0, 1, static_cast<std::uint8_t>(t / 4));
        in.midi(t + 2, 0xE0, 0, 0x50);
        in.param(t + 3, 19, 300.0 + t);
    }
    allocations = 0;
    counting = true;
    // The same event list is handed to every block, so blocks 0 to 3 each receive all the queued
    // events again. Blocks 4 to 7 run with none while the notes still sound.
    for (int block = 0; block < 8; ++block) {
        plugin->process(plugin, &p);
        if (block == 3) in.clear();
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);

    // Teardown runs in reverse order of setup: stop, deactivate, destroy, deinit, then close the
    // library.
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    entry->deinit();
    dlclose(lib);
}

}  // namespace
}  // namespace kelvo::test
