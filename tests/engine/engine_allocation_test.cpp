// The whole engine (notes, arpeggiator, every effect at High quality, automation) allocates nothing after construction.
#include <gtest/gtest.h>

#include <vector>

#include "allocation_counter.h"
#include "engine/kelvo2_engine.h"

namespace kelvo {
namespace {

// Parameters are set to their defaults and the engine is reset before the snapshot, so the count
// covers only the edits, notes, processing, readers and final reset that follow it.
TEST(EngineAllocation, ProcessingAllocatesNothing) {
    Kelvo2Engine engine(48000.0f);
    for (int i = 0; i < PARAM_COUNT; ++i) engine.set_param(static_cast<std::uint32_t>(i), PARAMS[static_cast<std::size_t>(i)].default_value);
    engine.reset();
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    // These parameters, Layer 2 and the first arpeggiator parameter are switched on inside the
    // counted region, so enabling them is measured too.
    const std::uint32_t on_indices[] = {154, 155, 156, 160, 166, 172, 177, LAYER2_ON, ARP_FIRST};
    // The callbacks capture nothing and do nothing, so any allocation counted must come from the
    // engine's reader paths.
    auto noop_scope = [](const float*, std::uint32_t) {};
    auto noop_meter = [](std::uint32_t, std::uint32_t, std::uint32_t) {};
    auto noop_value = [](std::uint32_t, float) {};

    const long before = testing::allocation_count();
    for (std::uint32_t i : on_indices) engine.set_param(i, 1.0f);
    engine.set_param(183, 12.0f);  // drive engages the 2x dynamics
    engine.set_param(51, 2.0f);    // width 4
    Transport t;
    t.playing = true;
    for (int block = 0; block < 40; ++block) {
        t.song_pos_beats = block * 0.0533;
        engine.transport(t);
        // Keys cycle through 48 to 71. Every third block releases the key 5 above the current one,
        // wrapped within the same 24 keys, so voices both start and stop during the count.
        engine.note(NoteEvent::on(0, static_cast<std::uint8_t>(48 + block % 24), 0.9f));
        engine.note(NoteEvent::from_midi(0xB0, 1, static_cast<std::uint8_t>(block * 3)));
        engine.note(NoteEvent::from_midi(0xE0, 0, static_cast<std::uint8_t>(block)));
        engine.note(NoteEvent::from_midi(0xA0, 50, 90));
        // Parameter 19 is swept from 200 up to 11900 at block 39, a new value every block.
        engine.set_param(19, 200.0f + 300.0f * static_cast<float>(block));
        if (block % 3 == 0) engine.note(NoteEvent::off(0, static_cast<std::uint8_t>(48 + (block + 5) % 24), 0.0f));
        // Odd blocks process the full 512 frames and even ones 77, so short blocks are covered as
        // well.
        engine.process(std::span<float* const>(channels, 2), block % 2 ? 512 : 77);
        engine.scope(noop_scope);
        engine.meters(noop_meter);
        engine.values(noop_value);
    }
    engine.reset();
    EXPECT_EQ(testing::allocation_count(), before);
}

}  // namespace
}  // namespace kelvo
