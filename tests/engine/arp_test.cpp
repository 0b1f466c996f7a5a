#include "engine/arp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo {
namespace {

// Records note starts and releases with the beat at which they happened.
struct Recorder final : ArpOutput {
    struct Event {
        bool on;
        int key;
        double beat;
    };
    std::vector<Event> events;
    double now = 0.0;
    void arp_start(int, int key, float) noexcept override { events.push_back({true, key, now}); }
    void arp_release(int, int key) noexcept override { events.push_back({false, key, now}); }

    std::vector<int> started_keys() const {
        std::vector<int> keys;
        for (const Event& e : events) {
            if (e.on) keys.push_back(e.key);
        }
        return keys;
    }
};

// Drives the arpeggiator the way the engine does: act, then jump to its next event.
void run_until(Arp& arp, Recorder& rec, double end) {
    for (int guard = 0; guard < 100000; ++guard) {
        arp.advance(rec.now, rec);
        const auto next = arp.next_event();
        if (!next || *next > end) return;
        rec.now = std::max(*next, rec.now);
    }
    FAIL() << "arpeggiator did not make progress";
}

Arp make_arp(int mode, int octaves, Recorder& rec) {
    Arp arp;
    arp.set(0, 1.0f, 0.0, rec);
    arp.set(2, static_cast<float>(mode), 0.0, rec);
    arp.set(3, static_cast<float>(octaves - 1), 0.0, rec);
    arp.set(4, 3.0f, 0.0, rec);  // 1/16
    arp.set(5, 50.0f, 0.0, rec);
    return arp;
}

TEST(Arp, SixteenthsAtHalfGateStartAtOnceWhenStopped) {
    Recorder rec;
    Arp arp = make_arp(0, 1, rec);
    rec.now = 3.3;
    arp.key_down(0, 60, 0.8f, false, rec.now);
    run_until(arp, rec, 3.3 + 1.0);
    ASSERT_GE(rec.events.size(), 6u);
    // 0.125 beats at 120 BPM is 62.5 ms; steps repeat every 0.25 beats from the press.
    EXPECT_TRUE(rec.events[0].on);
    EXPECT_DOUBLE_EQ(rec.events[0].beat, 3.3);
    EXPECT_FALSE(rec.events[1].on);
    EXPECT_NEAR(rec.events[1].beat, 3.425, 1e-12);
    EXPECT_TRUE(rec.events[2].on);
    EXPECT_NEAR(rec.events[2].beat, 3.55, 1e-12);
}

TEST(Arp, SwingDelaysOddSteps) {
    Recorder rec;
    Arp arp = make_arp(0, 1, rec);
    arp.set(6, 50.0f, 0.0, rec);
    arp.key_down(0, 60, 1.0f, true, 0.0);
    run_until(arp, rec, 1.0);
    // Step 0 at 0 lasts gate x 1.5 steps; step 1 at 0.375 lasts gate x 0.5 steps.
    ASSERT_GE(rec.events.size(), 4u);
    EXPECT_NEAR(rec.events[1].beat, 0.1875, 1e-12);
    EXPECT_NEAR(rec.events[2].beat, 0.375, 1e-12);
    EXPECT_NEAR(rec.events[3].beat, 0.4375, 1e-12);
}

TEST(Arp, PatternOrders) {
    struct Case {
        int mode;
        int octaves;
        std::vector<int> keys;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, 1, {64, 60, 67}, {60, 64, 67, 60, 64}},
        {1, 1, {64, 60, 67}, {67, 64, 60, 67}},
        {2, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67}},
        {2, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        {4, 1, {64, 60, 67}, {64, 60, 67, 64}},
        {0, 4, {120}, {120, 120, 120}},  // octaves above 127 are skipped
        {0, 2, {60, 120}, {60, 120, 72, 60, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.octaves);
        Recorder rec;
        Arp arp = make_arp(c.mode, c.octaves, rec);
        for (int k : c.keys) arp.key_down(0, k, 1.0f, true, 0.0);
        run_until(arp, rec, 0.25 * static_cast<double>(c.expected.size()) - 0.1);
        EXPECT_EQ(rec.started_keys(), c.expected);
    }
}

TEST(Arp, RandomNeverRepeatsAPosition) {
    Recorder rec;
    Arp arp = make_arp(3, 2, rec);
    arp.key_down(0, 60, 1.0f, true, 0.0);
    arp.key_down(0, 64, 1.0f, true, 0.0);
    run_until(arp, rec, 100.0);
    const auto keys = rec.started_keys();
    ASSERT_GT(keys.size(), 300u);
    int distinct = 0;
    std::vector<bool> seen(128);
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_NE(keys[i], keys[i - 1]) << i;
    for (int k : keys) {
        distinct += seen[static_cast<std::size_t>(k)] ? 0 : 1;
        seen[static_cast<std::size_t>(k)] = true;
    }
    EXPECT_EQ(distinct, 4);
}

TEST(Arp, HoldKeepsPlayingAndANewChordReplacesIt) {
    Recorder rec;
    Arp arp = make_arp(0, 1, rec);
    arp.set(1, 1.0f, 0.0, rec);
    arp.key_down(0, 60, 1.0f, true, 0.0);
    arp.key_down(0, 64, 1.0f, true, 0.0);
    EXPECT_TRUE(arp.key_up(0, 60));
    EXPECT_TRUE(arp.key_up(0, 64));
    EXPECT_FALSE(arp.key_up(0, 65));
    run_until(arp, rec, 0.9);
    EXPECT_EQ(rec.started_keys(), (std::vector<int>{60, 64, 60, 64}));
    arp.key_down(0, 70, 1.0f, true, rec.now);
    EXPECT_EQ(arp.key_count(), 1);
    rec.events.clear();
    run_until(arp, rec, 1.9);
    EXPECT_EQ(rec.started_keys(), (std::vector<int>{70, 70, 70, 70}));
    // Hold off drops the released chord; the grid stops and the sounding note still ends.
    arp.key_up(0, 70);
    arp.set(1, 0.0f, rec.now, rec);
    EXPECT_FALSE(arp.running());
}

TEST(Arp, RateChangeRealignsOnTheSameGrid) {
    Recorder rec;
    Arp arp = make_arp(0, 1, rec);
    arp.key_down(0, 60, 1.0f, true, 0.0);
    rec.now = 0.3;
    arp.advance(rec.now, rec);
    arp.set(4, 0.0f, rec.now, rec);  // 1/4: next step on the quarter grid
    EXPECT_DOUBLE_EQ(*arp.next_event(), 0.375) << "the sounding sixteenth still ends first";
    arp.advance(0.4, rec);
    EXPECT_DOUBLE_EQ(*arp.next_event(), 1.0);
    arp.realign(7.2, true, rec);
    rec.events.clear();
    rec.now = 7.2;
    arp.advance(rec.now, rec);
    EXPECT_DOUBLE_EQ(*arp.next_event(), 8.0);
}

TEST(Arp, TurningOffHandsHeldKeysToTheSynth) {
    Recorder rec;
    Arp arp = make_arp(0, 2, rec);
    arp.set(1, 1.0f, 0.0, rec);  // Hold: 64 stays in the list after its key is up
    arp.key_down(0, 60, 1.0f, false, 0.0);
    arp.key_down(0, 64, 1.0f, false, 0.0);
    arp.key_up(0, 64);
    run_until(arp, rec, 0.8);  // 60 64 72 76: the sounding note is 76 at 0.75
    ASSERT_TRUE(arp.sounding());
    rec.events.clear();
    arp.set(0, 0.0f, 0.8, rec);
    EXPECT_FALSE(arp.sounding());
    EXPECT_FALSE(arp.running());
    EXPECT_EQ(arp.key_count(), 0);
    // The arp note ends and the key still held sounds on; the held-by-Hold key does not.
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_FALSE(rec.events[0].on);
    EXPECT_EQ(rec.events[0].key, 76);
    EXPECT_TRUE(rec.events[1].on);
    EXPECT_EQ(rec.events[1].key, 60);
}

TEST(Arp, TransportStartReanchorsTheGridAndAJumpEndsTheSoundingNote) {
    Recorder rec;
    Arp arp = make_arp(0, 1, rec);
    arp.set(5, 100.0f, 0.0, rec);  // Gate 100 %: the note lasts up to the next step
    arp.set(4, 0.0f, 0.0, rec);    // 1/4
    // Held while stopped: the free grid starts at the press, 8.3 beats into the free clock.
    rec.now = 8.3;
    arp.key_down(0, 60, 1.0f, false, rec.now);
    arp.advance(rec.now, rec);
    ASSERT_TRUE(arp.sounding());
    EXPECT_DOUBLE_EQ(*arp.next_event(), 9.3);
    // Play from beat 2: the old note ends now and the next step is the song's beat 2, not beat 8.3.
    rec.events.clear();
    arp.realign(2.0, true, rec);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_FALSE(rec.events[0].on);
    EXPECT_FALSE(arp.sounding());
    EXPECT_DOUBLE_EQ(*arp.next_event(), 2.0);
    // Starting in place keeps the sounding note, which still ends on its own.
    rec.now = 2.0;
    arp.advance(rec.now, rec);
    arp.realign(2.5, false, rec);
    EXPECT_TRUE(arp.sounding());
    EXPECT_DOUBLE_EQ(*arp.next_event(), 3.0);
    arp.transport_stopped(rec);
    EXPECT_FALSE(arp.sounding());
}

}  // namespace
}  // namespace kelvo
