// The audio thread never allocates: process with notes, MIDI, host values and queued editor edits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host_fixture.h"

// The replacements below pair malloc with free on purpose; GCC cannot see that both sides are replaced.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kelvo::test {
namespace {

TEST(Realtime, ProcessDoesNotAllocate) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.run(64);  // first block outside the count, as a host's warm-up would be
    for (std::uint32_t t = 0; t < 256; t += 16) {
        rig.in.note(CLAP_EVENT_NOTE_ON, t, 60 + static_cast<int>(t % 12));
        rig.in.midi(t + 1, 0xB0, 1, 64);
        rig.in.midi(t + 2, 0xE0, 0, 0x40);
        rig.in.param(t + 3, 19, 440.0 + t);
        rig.in.param(t + 3, 0, 99.0);
    }
    clap_event_transport transport{};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 128.0;
    rig.proc.transport = &transport;
    for (int i = 0; i < 40; ++i) rig.editor().edit(20, 0.01f * static_cast<float>(i));  // 120 queued events
    UiLink& link = static_cast<UiLink&>(rig.editor().link());
    link.send(EngineEvent::shown(1, 2));

    allocations = 0;
    counting = true;
    rig.run(256);
    for (int i = 0; i < 1100; ++i) link.send(EngineEvent::param_value(21, 0.5f));  // overflow resync path
    rig.run(256);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(rig.engine().params[20], 0.39f);
}

}  // namespace
}  // namespace kelvo::test
