// The process frame: event batching at sample positions, event conversion, transport, ports and lifecycle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host_fixture.h"

namespace kelvo::test {
namespace {

// Each case queues note-ons at given sample times and checks the engine trace: rendering is cut
// into spans ending at each event time, events at equal times run back to back, and no zero-length
// span is rendered.
TEST(Process, RendersInSpansSplitAtEventTimes) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> note_times;
        std::uint32_t frames;
        const char* trace;
    };
    // Worked split for times 37, 37, 90 in 128 frames: r37, both notes, then 90 - 37 = 53 frames,
    // the third note, then 128 - 90 = 38.
    const Case cases[] = {
        {"no events: one span", {}, 128, "r128"},
        {"note at 37 splits there", {37}, 128, "r37 n r91"},
        {"equal times apply together", {37, 37, 90}, 128, "r37 n n r53 n r38"},
        {"event at 0 has no empty span", {0, 127}, 128, "n r127 n r1"},
        {"late events clamp to the end", {200}, 128, "r128 n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
        rig.engine().clear();
        for (std::uint32_t t : c.note_times) rig.in.note(CLAP_EVENT_NOTE_ON, t, 60);
        // Only notes and renders appear, since record_params stays false and trace() hides the
        // transport call.
        EXPECT_EQ(rig.run(c.frames), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(rig.engine().trace(), c.trace);
    }
}

// Eight inputs go in but only four notes reach the engine; trace(true) includes the leading
// transport call, so calls[1] to calls[4] are the surviving notes in order.
TEST(Process, ConvertsNotesAndDropsInvalidOnes) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.engine().clear();
    rig.in.note(CLAP_EVENT_NOTE_ON, 0, 60, 1.7);              // velocity clamps to 1
    rig.in.note(CLAP_EVENT_NOTE_ON, 0, -1);                   // wildcard key: dropped
    rig.in.note(CLAP_EVENT_NOTE_ON, 0, 60, 1.0, 16);          // channel 16: dropped
    rig.in.note(CLAP_EVENT_NOTE_ON, 0, 60, 1.0, 0, 1);        // port 1: dropped
    rig.in.note(CLAP_EVENT_NOTE_ON, 0, 61, 1.0, 0, -1);       // port -1 is "any": kept
    rig.in.note(CLAP_EVENT_NOTE_CHOKE, 0, 62, 0.9, 3);        // choke
    // Status 0x91 is a MIDI note-on whose low nibble selects channel 1, and velocity 0 turns it
    // into an off with velocity 0.
    rig.in.midi(0, 0x91, 64, 0);                              // note-on velocity 0: note-off
    rig.in.midi(0, 0x90, 64, 100, 1);                         // MIDI on port 1: dropped
    rig.run(16);
    const auto& e = rig.engine();
    ASSERT_EQ(e.trace(true), "t n n n n r16");
    // The 1.7 velocity arrives clamped to 1.0.
    EXPECT_EQ(e.calls[1].note, NoteEvent::on(0, 60, 1.0f));
    EXPECT_EQ(e.calls[2].note, NoteEvent::on(0, 61, 1.0f));
    EXPECT_EQ(e.calls[3].note, NoteEvent::choke(3, 62));
    EXPECT_EQ(e.calls[4].note, NoteEvent::off(1, 64, 0.0f));
}

// A key or channel of -1 on an off or choke becomes NoteEvent::ANY, matching every key or channel.
TEST(Process, WildcardOffAndChokeMeanEveryKeyOrChannel) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.engine().clear();
    rig.in.note(CLAP_EVENT_NOTE_OFF, 0, -1, 0.5, 2);
    rig.in.note(CLAP_EVENT_NOTE_OFF, 0, 60, 0.5, -1);
    rig.in.note(CLAP_EVENT_NOTE_CHOKE, 0, -1, 0.0, -1);
    rig.in.note(CLAP_EVENT_NOTE_OFF, 0, -1, 0.5, 0, 0, 7);  // aimed at note id 7, which is not tracked: dropped
    rig.in.note(CLAP_EVENT_NOTE_ON, 0, 60, 1.0, -1);        // a note-on needs a real channel: dropped
    rig.run(16);
    const auto& e = rig.engine();
    ASSERT_EQ(e.trace(true), "t n n n r16");
    EXPECT_EQ(e.calls[1].note, NoteEvent::off(2, NoteEvent::ANY, 0.5f));
    EXPECT_EQ(e.calls[2].note, NoteEvent::off(NoteEvent::ANY, 60, 0.5f));
    EXPECT_EQ(e.calls[3].note, NoteEvent::choke(NoteEvent::ANY, NoteEvent::ANY));
}

// Host parameter events are clamped to range and rounded when stepped; invalid ids produce no
// engine call, and accepted values update the editor model without creating undo groups.
TEST(Process, HostValuesAreClampedRoundedAndReachTheEditor) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.engine().record_params = true;
    rig.engine().clear();
    // 99 lies above the 0..3 range and arrives as 3.
    rig.in.param(0, 0, 99.0);    // L1 Osc 1 Wave, 0..3
    rig.in.param(0, 1, 1.4);     // L1 Osc 1 Coarse: stepped
    rig.in.param(0, 999, 1.0);   // unknown id: ignored
    rig.in.param(0, CLAP_INVALID_ID, 1.0);
    rig.run(8);
    // Only two 'p' calls: id 999 and CLAP_INVALID_ID are ignored.
    EXPECT_EQ(rig.engine().trace(), "p0 p1 r8");
    EXPECT_EQ(rig.engine().params[0], 3.0f);
    // Compared against the table's own clamp rather than a literal, so the expectation follows
    // that parameter's range and step.
    EXPECT_EQ(rig.engine().params[1], PARAMS[1].clamp(1.4f));
    rig.in.clear();
    rig.in.param(0, 0, 1.4);
    rig.run(8);
    // The Wave is stepped, so 1.4 rounds down to 1.
    EXPECT_EQ(rig.engine().params[0], 1.0f);
    double v = 0;
    ASSERT_TRUE(rig.inst->param_get_value(0, &v));  // automation reached the editor's model
    EXPECT_EQ(v, 1.0);
    // Host automation changes the model without recording an undoable edit.
    EXPECT_TRUE(rig.editor().model().undo_stack().undo_groups().empty());
}

// A field whose flag is missing or whose value is zero or NaN falls back to 120 bpm, 4/4 and
// position 0, and playing follows its flag.
TEST(Process, TransportKeepsDefaultsForMissingOrBadFields) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::uint32_t flags;
        double tempo;
        std::uint16_t num, den;
        Transport expect;
    };
    // The three flags whose fields are checked; only the first case adds the playing flag.
    constexpr auto all = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
    const Case cases[] = {
        {all | CLAP_TRANSPORT_IS_PLAYING, 90.0, 3, 8, {90.0, 2.5, 3, 8, true}},
        {all, 0.0, 0, 8, {120.0, 2.5, 4, 4, false}},
        {all, nan, 7, 0, {120.0, 2.5, 4, 4, false}},
        {0, 90.0, 3, 8, {120.0, 0.0, 4, 4, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        Rig rig;
        ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
        clap_event_transport t{};
        t.flags = c.flags;
        t.tempo = c.tempo;
        // Beat positions are fixed point scaled by CLAP_BEATTIME_FACTOR, so this is 2.5 beats.
        t.song_pos_beats = CLAP_BEATTIME_FACTOR * 5 / 2;
        t.tsig_num = c.num;
        t.tsig_denom = c.den;
        rig.proc.transport = &t;
        rig.run(4);
        const Transport& got = rig.engine().last_transport;
        EXPECT_EQ(got.tempo_bpm, c.expect.tempo_bpm);
        EXPECT_EQ(got.song_pos_beats, c.expect.song_pos_beats);
        EXPECT_EQ(got.tsig_num, c.expect.tsig_num);
        EXPECT_EQ(got.tsig_denom, c.expect.tsig_denom);
        EXPECT_EQ(got.playing, c.expect.playing);
    }
    // With proc.transport left null the engine still receives a transport carrying the 120 bpm
    // default.
    Rig rig;  // no transport at all
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.run(4);
    EXPECT_EQ(rig.engine().last_transport.tempo_bpm, 120.0);
}

// With no audio outputs the call still applies both notes in order but renders nothing, so no 'r'
// appears.
TEST(Process, EventsOnlyCallAppliesEventsWithoutRendering) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.engine().clear();
    rig.proc.audio_outputs_count = 0;
    rig.in.note(CLAP_EVENT_NOTE_ON, 5, 60);
    rig.in.note(CLAP_EVENT_NOTE_OFF, 9, 60);
    EXPECT_EQ(rig.run(64), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(rig.engine().trace(), "n n");
}

// Only the first 32 samples are overwritten with the engine's 0.25 level; a port offering only
// 64-bit buffers makes process return an error that is both stored and logged.
TEST(Process, OutputIsClearedThenRenderedAndF64OnlyFails) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.left.assign(1024, 9.0f);
    rig.run(32);
    EXPECT_EQ(rig.left[31], 0.25f);
    EXPECT_EQ(rig.left[32], 9.0f);  // beyond the block: untouched

    double buf[8] = {};
    double* d64[2] = {buf, buf};
    // No 32-bit data, the double pointers, two channels, zero latency and zero constant mask.
    clap_audio_buffer port64{nullptr, d64, 2, 0, 0};
    rig.proc.audio_outputs = &port64;
    EXPECT_EQ(rig.run(8), CLAP_PROCESS_ERROR);
    EXPECT_STREQ(rig.inst->last_error(), "expected f32 audio");
    EXPECT_EQ(rig.host.log.back(), "expected f32 audio");
}

// 0x8040 is the MXCSR flush-to-zero (0x8000) and denormals-are-zero (0x40) pair; the engine sees
// both set while processing, and the caller's register comes back without them, on the error path
// too.
TEST(Process, FlushesDenormalsInsideAndRestoresMxcsr) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    const unsigned before = _mm_getcsr();
    // Clearing both bits first makes the in-process check prove that process itself set them.
    _mm_setcsr(before & ~0x8040u);
    rig.run(16);
    EXPECT_EQ(rig.engine().mxcsr_in_process & 0x8040u, 0x8040u);
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
    double buf[8] = {};
    double* d64[2] = {buf, buf};
    clap_audio_buffer port64{nullptr, d64, 2, 0, 0};
    rig.proc.audio_outputs = &port64;
    rig.run(8);  // the failing path restores it too
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
    // Puts back the caller's original MXCSR for later tests.
    _mm_setcsr(before);
}

// A second activate fails and keeps the first engine; after deactivate, reactivation seeds the new
// engine, resets it and replays shown slots, and edits queued before or during inactivity still
// reach engine and host.
TEST(Lifecycle, ActivateTwiceFailsAndReactivationReplaysState) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(44100.0, 1, 1024));
    EXPECT_FALSE(rig.inst->activate(44100.0, 1, 1024));
    EXPECT_STREQ(rig.inst->last_error(), "activated twice");
    EXPECT_EQ(rig.engine().rate, 44100.0f);  // the running engine is untouched

    UiLink& link = static_cast<UiLink&>(rig.editor().link());
    link.send(EngineEvent::shown(2, 1));
    link.send(EngineEvent::shown(9, 4));  // beyond the eight slots: reaches the engine only
    rig.engine().clear();
    rig.run(8);
    // Both shown events reach the running engine, so slot 9 is left out only of the replay.
    EXPECT_EQ(rig.engine().trace(), "s2:1 s9:4 r8");

    rig.editor().edit(19, 500.0f);  // queued, never drained before deactivation
    rig.inst->deactivate();
    rig.editor().edit(20, 0.5f);  // queued while inactive
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    EXPECT_EQ(rig.engine().trace(), "x s2:1");  // seeded, reset, only slots 0-7 replayed
    rig.out.clear();
    rig.run(8);
    EXPECT_EQ(rig.engine().params[19], 500.0f);
    EXPECT_EQ(rig.engine().params[20], 0.5f);
    // Both queued edits reach the host as begin/value/end triples in queue order after
    // reactivation.
    EXPECT_EQ(rig.out.text(), "b19 v19=500 e19 b20 v20=0.5 e20");

    rig.inst->deactivate();
    rig.editor().handle_host(HostState{{{21, 0.25f}}});  // a loaded set seeds the next engine directly
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    EXPECT_EQ(rig.engine().params[21], 0.25f);
    // Id 19 is absent from the loaded set, so it returns to its default 1000 rather than keeping
    // 500.
    EXPECT_EQ(rig.engine().params[19], 1000.0f);
}

// start_processing and stop_processing toggle the shared processing flag, and reset on an active
// instance reaches the engine as a single 'x' call.
TEST(Lifecycle, ProcessingFlagFollowsStartAndStop) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    EXPECT_TRUE(rig.inst->start_processing());
    EXPECT_TRUE(rig.inst->shared()->processing.load());
    rig.inst->stop_processing();
    EXPECT_FALSE(rig.inst->shared()->processing.load());
    rig.engine().clear();
    rig.inst->reset();
    EXPECT_EQ(rig.engine().trace(), "x");
}

}  // namespace
}  // namespace kelvo::test
