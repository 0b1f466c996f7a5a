/*
 * Exercises Kelvo2Engine through its public calls, with both layers and the engine core working
 * together. Each test builds a Fixture, which loads every parameter's table default and resets the
 * engine. The test then feeds NoteEvents and parameter changes and renders blocks into two
 * 4096-frame buffers. Results are read back through core(), which exposes each layer's Synth and
 * Voices and the chunking and oversampling chosen for the last render, or through the scope and
 * meter callbacks.
 */
#include "engine/kelvo2_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvo {
namespace {

constexpr float RATE = 48000.0f;

struct Fixture {
    Kelvo2Engine engine{RATE};
    // process writes straight into these buffers, so render must be given at most 4096 frames.
    std::vector<float> left = std::vector<float>(4096);
    std::vector<float> right = std::vector<float>(4096);

    Fixture() {
        // Every parameter gets its table default before reset(), so each test starts from the same
        // patch whatever the constructor left set.
        for (int i = 0; i < PARAM_COUNT; ++i) engine.set_param(static_cast<std::uint32_t>(i), PARAMS[static_cast<std::size_t>(i)].default_value);
        engine.reset();
    }
    void render(int frames) {
        float* ch[2] = {left.data(), right.data()};
        engine.process(std::span<float* const>(ch, 2), static_cast<std::uint32_t>(frames));
    }
    // Counts voices still sounding, whether held or releasing; gated_voices counts only those
    // whose key is still down or sustained.
    int active_voices(int layer) const {
        int n = 0;
        for (auto a : engine.core().synth(layer).voices().active) n += a ? 1 : 0;
        return n;
    }
    int gated_voices(int layer) const {
        const Voices& v = engine.core().synth(layer).voices();
        int n = 0;
        for (int i = 0; i < VOICE_COUNT; ++i) n += (v.active[static_cast<std::size_t>(i)] && v.gate[static_cast<std::size_t>(i)]) ? 1 : 0;
        return n;
    }
};

// Key 60 reaches only layer 0 and key 59 only layer 1, so the split falls between them. With split
// off, key 40 reaches both layers and each then holds two notes.
TEST(Kelvo2Engine, SplitRoutesKeysAroundTheSplitPoint) {
    Fixture f;
    f.engine.set_param(LAYER2_ON, 1.0f);
    f.engine.set_param(SPLIT_ON, 1.0f);
    f.engine.note(NoteEvent::on(0, 60, 0.8f));
    EXPECT_EQ(f.gated_voices(0), 1);
    EXPECT_EQ(f.gated_voices(1), 0);
    f.engine.note(NoteEvent::on(0, 59, 0.8f));
    EXPECT_EQ(f.gated_voices(0), 1);
    EXPECT_EQ(f.gated_voices(1), 1);
    f.engine.set_param(SPLIT_ON, 0.0f);
    f.engine.note(NoteEvent::on(0, 40, 0.8f));
    EXPECT_EQ(f.gated_voices(0), 2);
    EXPECT_EQ(f.gated_voices(1), 2);
}

TEST(Kelvo2Engine, SustainPedalHoldsAndReStrikes) {
    Fixture f;
    f.engine.note(NoteEvent::on(0, 64, 1.0f));
    // 0xB0 with controller 64 and value 127 is the MIDI sustain pedal pressed on channel 0.
    f.engine.note(NoteEvent::from_midi(0xB0, 64, 127));
    f.engine.note(NoteEvent::off(0, 64, 0.0f));
    EXPECT_EQ(f.gated_voices(0), 1) << "the pedal keeps the note";
    f.engine.note(NoteEvent::on(0, 64, 1.0f));
    EXPECT_EQ(f.gated_voices(0), 1) << "the re-struck key released its old note first";
    // Two voices are active: the first note, now releasing, and the new one.
    EXPECT_EQ(f.active_voices(0), 2);
    f.engine.note(NoteEvent::off(0, 64, 0.0f));
    f.engine.note(NoteEvent::from_midi(0xB0, 64, 0));
    EXPECT_EQ(f.gated_voices(0), 0) << "lifting the pedal releases it";
}

// Controllers moved while Layer 2 is off must hold on Layer 2 once it is switched on.
TEST(Kelvo2Engine, Layer2SwitchedOnPlaysTheControllersMovedWhileItWasOff) {
    Fixture f;
    // The data bytes are LSB 0x00 and MSB 0x60, so the value is 0x60 << 7 = 12288, and (12288 -
    // 8192) / 8192 = 0.5.
    f.engine.note(NoteEvent::from_midi(0xE0, 0x00, 0x60));  // bend up by half
    f.engine.note(NoteEvent::from_midi(0xB0, 1, 100));
    f.render(64);
    f.engine.set_param(LAYER2_ON, 1.0f);
    f.render(64);
    const RenderParams one = f.engine.core().synth(0).render_params(2);
    const RenderParams two = f.engine.core().synth(1).render_params(2);
    EXPECT_NE(one.pitch_wheel, 0.0f);
    EXPECT_NE(one.mod_wheel, 0.0f);
    EXPECT_EQ(two.pitch_wheel, one.pitch_wheel);
    EXPECT_EQ(two.mod_wheel, one.mod_wheel);
}

TEST(Kelvo2Engine, OversamplingFactorFollowsQualityAndFm) {
    Fixture f;
    f.engine.set_param(LAYER2_ON, 1.0f);
    f.render(32);
    // By default both layers run at factor 2. FM cross mod raises only Layer 2 to 4, and high
    // quality lifts both layers to 8.
    EXPECT_EQ(f.engine.core().factor(0), 2);
    EXPECT_EQ(f.engine.core().factor(1), 2);
    f.engine.set_param(LAYER_BLOCK + 15, 2.0f);  // Layer 2 Cross Mod: FM
    f.render(32);
    EXPECT_EQ(f.engine.core().factor(0), 2);
    EXPECT_EQ(f.engine.core().factor(1), 4);
    f.engine.set_param(155, 1.0f);  // Quality High
    f.render(32);
    EXPECT_EQ(f.engine.core().factor(0), 8);
    EXPECT_EQ(f.engine.core().factor(1), 8);
}

TEST(Kelvo2Engine, BlocksSplitIntoControlChunks) {
    Fixture f;
    // 100 frames split into 32-frame control chunks, with the 4-frame remainder last.
    f.render(100);
    const auto chunks = f.engine.core().last_chunks();
    EXPECT_EQ(std::vector<int>(chunks.begin(), chunks.end()), (std::vector<int>{32, 32, 32, 4}));
}

TEST(Kelvo2Engine, ArpeggiatorNotesFallOnChunkBoundaries) {
    Fixture f;
    f.engine.set_param(ARP_FIRST, 1.0f);  // 1/16 at 120 BPM: 6000 samples per step, note 3000 samples
    f.engine.note(NoteEvent::on(0, 60, 1.0f));
    // 4000 frames cover the first step's 3000-sample gate, which must end on a chunk edge and
    // leave no held voice.
    f.render(4000);
    const auto chunks = f.engine.core().last_chunks();
    int total = 0;
    bool boundary_at_3000 = false;
    for (int c : chunks) {
        total += c;
        boundary_at_3000 = boundary_at_3000 || total == 3000;
    }
    EXPECT_TRUE(boundary_at_3000) << "the gate ends exactly at sample 3000";
    EXPECT_EQ(f.gated_voices(0), 0);
}

TEST(Kelvo2Engine, MonoOutputIsTheAverage) {
    // Two identical engines let the stereo render of one be compared sample by sample with the
    // one-channel render of the other.
    Fixture a;
    Fixture b;
    a.engine.note(NoteEvent::on(0, 69, 1.0f));
    b.engine.note(NoteEvent::on(0, 69, 1.0f));
    a.engine.set_param(40, -0.6f);  // pan left so the channels differ
    b.engine.set_param(40, -0.6f);
    a.render(300);
    std::vector<float> mono(300);
    float* ch[1] = {mono.data()};
    // A single channel pointer makes process write a mono mix, which is expected to be the mean of
    // left and right.
    b.engine.process(std::span<float* const>(ch, 1), 300);
    float energy = 0.0f;
    for (int i = 0; i < 300; ++i) {
        EXPECT_FLOAT_EQ(mono[static_cast<std::size_t>(i)], 0.5f * (a.left[static_cast<std::size_t>(i)] + a.right[static_cast<std::size_t>(i)])) << i;
        energy += mono[static_cast<std::size_t>(i)] * mono[static_cast<std::size_t>(i)];
    }
    EXPECT_GT(energy, 0.0f);
}

TEST(Kelvo2Engine, ModWheelScaling) {
    Fixture f;
    struct Case {
        int value;
        float wheel;
    };
    // Controller 1 values map to value / 127, except that the cases expect value 1 to read as 0.
    for (const Case c : {Case{0, 0.0f}, Case{1, 0.0f}, Case{64, 64.0f / 127.0f}, Case{127, 1.0f}}) {
        f.engine.note(NoteEvent::from_midi(0xB0, 1, static_cast<std::uint8_t>(c.value)));
        EXPECT_FLOAT_EQ(f.engine.core().synth(0).render_params(2).mod_wheel, c.wheel) << c.value;
    }
}

TEST(Kelvo2Engine, ScopeSources) {
    Fixture f;
    std::vector<float> seen;
    auto collect = [&](const float* s, std::uint32_t n) { seen.insert(seen.end(), s, s + n); };
    f.render(100);
    // With no scope source set, scope() returns false and does not call the callback.
    EXPECT_FALSE(f.engine.scope(collect)) << "source none: the shell shows the output mix";
    EXPECT_TRUE(seen.empty());

    f.engine.shown(0, 1);  // Layer 2 page while Layer 2 is off: one zero per frame
    f.render(300);
    EXPECT_TRUE(f.engine.scope(collect));
    EXPECT_EQ(seen.size(), 300u);
    for (float v : seen) EXPECT_EQ(v, 0.0f);

    seen.clear();
    f.engine.shown(0, 0);
    f.engine.note(NoteEvent::on(0, 69, 1.0f));
    f.render(500);
    EXPECT_TRUE(f.engine.scope(collect));
    EXPECT_EQ(seen.size(), 500u);
    float peak = 0.0f;
    for (float v : seen) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
}

TEST(Kelvo2Engine, MetersReportAndClear) {
    Fixture f;
    f.engine.note(NoteEvent::on(0, 69, 1.0f));
    f.render(1000);
    float l1 = 0.0f;
    // Meter 0's value arrives as float bits in the second argument; the third argument is ignored.
    auto take = [&](std::uint32_t m, std::uint32_t a, std::uint32_t) {
        if (m == 0) l1 = std::bit_cast<float>(a);
    };
    f.engine.meters(take);
    EXPECT_GT(l1, 0.0f);
    // A second read with no rendering in between gives 0, so reading clears the meter.
    f.engine.meters(take);
    EXPECT_EQ(l1, 0.0f);
}

TEST(Kelvo2Engine, DefaultPatchSoundsAndFallsSilentAfterRelease) {
    Fixture f;
    f.engine.note(NoteEvent::on(0, 60, 1.0f));
    f.render(4096);
    float peak = 0.0f;
    for (float v : f.left) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 4.0f);
    f.engine.note(NoteEvent::off(0, 60, 0.0f));
    // 30 × 4096 = 122880 frames, about 2.56 s at 48 kHz.
    for (int i = 0; i < 30; ++i) f.render(4096);  // well past the 0.3 s release
    EXPECT_EQ(f.active_voices(0), 0);
    // Only the last rendered block is still in the buffer, so finiteness is checked on that block
    // alone.
    for (float v : f.left) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace kelvo
