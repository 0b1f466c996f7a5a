#include "engine/voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace kelvo {
namespace {

StackSettings poly(int width, StackDistrib d = StackDistrib::Lin) {
    StackSettings s;
    s.width = width;
    s.distrib = d;
    return s;
}

StackSettings solo(bool legato, int width = 1) {
    StackSettings s;
    s.solo = true;
    s.width = width;
    s.legato = legato;
    return s;
}

// Active stacks in order of their first voice: "<key>x<voices><H held|R released>".
std::string pool_state(const Voices& v) {
    std::string out;
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < VOICE_COUNT; ++i) {
        if (!v.active[i]) continue;
        const std::uint32_t id = v.stack_id[i];
        bool known = false;
        for (auto s : seen) known = known || s == id;
        if (known) continue;
        seen.push_back(id);
        int count = 0;
        for (int j = 0; j < VOICE_COUNT; ++j) count += v.active[j] && v.stack_id[j] == id;
        if (!out.empty()) out += ' ';
        out += std::to_string(v.key[i]) + "x" + std::to_string(count) + (v.gate[i] ? "H" : "R");
    }
    return out;
}

// Every voice of a stack shares key, gate and channel; a held voice is active.
void check_invariants(const Voices& v) {
    std::map<std::uint32_t, int> first;
    for (int i = 0; i < VOICE_COUNT; ++i) {
        if (v.gate[i]) {
            EXPECT_TRUE(v.active[i]) << "gate without active, voice " << i;
        }
        if (!v.active[i]) continue;
        auto [it, fresh] = first.emplace(v.stack_id[i], i);
        if (fresh) continue;
        EXPECT_EQ(v.key[i], v.key[it->second]);
        EXPECT_EQ(v.gate[i], v.gate[it->second]);
    }
}

TEST(Voices, StackPositionsFollowTheDistribution) {
    struct Case {
        int width;
        StackDistrib d;
        std::vector<float> expected;
    } cases[] = {
        {4, StackDistrib::Lin, {-1.0f, -1.0f / 3.0f, 1.0f / 3.0f, 1.0f}},
        {4, StackDistrib::Geo, {-1.0f, -0.57735f, 0.57735f, 1.0f}},
        {1, StackDistrib::Lin, {0.0f}},
        {1, StackDistrib::Geo, {0.0f}},
        {2, StackDistrib::Lin, {-1.0f, 1.0f}},
    };
    Voices v;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const auto pos = v.fill_stack_pos(c.width, c.d);
        for (int i = 0; i < MAX_STACK; ++i) {
            const float want = i < static_cast<int>(c.expected.size()) ? c.expected[i] : 0.0f;
            EXPECT_NEAR(pos[i], want, 1e-5f) << i;
        }
    }
    // Rnd draws every position, even for a single voice, within -1..+1, and the rest stay 0.
    const auto rnd = v.fill_stack_pos(1, StackDistrib::Rnd);
    EXPECT_NE(rnd[0], 0.0f);
    EXPECT_GE(rnd[0], -1.0f);
    EXPECT_LT(rnd[0], 1.0f);
    EXPECT_EQ(rnd[1], 0.0f);
}

TEST(Voices, StackGainAndDetuneFollowWidth) {
    Voices v;
    StackSettings s = poly(16);
    s.detune_cents = 12.0f;
    v.note_on_stack(0, 60, s, 0.5f);
    EXPECT_FLOAT_EQ(v.stack_gain(), 0.25f);
    EXPECT_FLOAT_EQ(v.detune[0], -12.0f);
    EXPECT_FLOAT_EQ(v.detune[15], 12.0f);
    v.note_on_stack(0, 62, poly(1), 0.5f);
    EXPECT_FLOAT_EQ(v.stack_gain(), 1.0f);
    EXPECT_EQ(v.detune[16], 0.0f) << "Lin width 1 has no detune";

    StackSettings rnd = poly(1, StackDistrib::Rnd);
    rnd.detune_cents = 12.0f;
    v.note_on_stack(0, 64, rnd, 0.5f);
    EXPECT_NE(v.detune[17], 0.0f) << "Rnd width 1 detunes the single voice";
    EXPECT_FLOAT_EQ(v.detune[17], 12.0f * v.stack_pos[17]);
}

TEST(Voices, StartEventsCarryRandomPhasesOnlyForStacks) {
    Voices v;
    StackSettings s = poly(4);
    s.phase = 0.25f;
    const StartEvents wide = v.note_on_stack(0, 60, s, 1.0f);
    ASSERT_EQ(wide.count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wide.items[i].voice, i);
        EXPECT_TRUE(wide.items[i].random_phase);
        EXPECT_GE(wide.items[i].phase, 0.0f);
        EXPECT_LT(wide.items[i].phase, 0.25f) << "phase is scaled by the Phase setting";
    }
    const StartEvents single = v.note_on_stack(0, 62, poly(1), 2.0f);
    ASSERT_EQ(single.count, 1);
    EXPECT_EQ(single.items[0].voice, 4);
    EXPECT_FALSE(single.items[0].random_phase);
    EXPECT_EQ(v.velocity[4], 1.0f) << "velocity is clamped";
}

TEST(Voices, PolyStealsWholeStacksReleasedFirstThenOldest) {
    Voices v;
    for (int k = 0; k < 8; ++k) v.note_on_stack(0, 60 + k, poly(4), 1.0f);
    EXPECT_EQ(pool_state(v), "60x4H 61x4H 62x4H 63x4H 64x4H 65x4H 66x4H 67x4H");

    // All held: the oldest stack goes.
    const StartEvents e = v.note_on_stack(0, 70, poly(4), 1.0f);
    ASSERT_EQ(e.count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.items[i].voice, i);
    EXPECT_EQ(pool_state(v), "70x4H 61x4H 62x4H 63x4H 64x4H 65x4H 66x4H 67x4H");
    check_invariants(v);

    // A released stack goes before any older held one.
    v.note_off_stack(0, 65, poly(4));
    v.note_on_stack(0, 71, poly(4), 1.0f);
    EXPECT_EQ(pool_state(v), "70x4H 61x4H 62x4H 63x4H 64x4H 71x4H 66x4H 67x4H");

    // A wider note takes two whole stacks, oldest first.
    v.note_on_stack(0, 72, poly(8), 1.0f);
    EXPECT_EQ(pool_state(v), "70x4H 72x8H 63x4H 64x4H 71x4H 66x4H 67x4H");
    check_invariants(v);
}

TEST(Voices, PolyStealLeavesSurplusVoicesOfTheVictimReleasing) {
    Voices v;
    v.note_on_stack(0, 60, poly(32), 1.0f);
    // Width 32 takes over every voice of the previous note.
    v.note_on_stack(0, 62, poly(32), 1.0f);
    EXPECT_EQ(pool_state(v), "62x32H");
    // A narrow note steals two voices; the other 30 of the stack release on their own.
    v.note_on_stack(0, 64, poly(2), 1.0f);
    EXPECT_EQ(pool_state(v), "64x2H 62x30R");
    check_invariants(v);
}

TEST(Voices, SoloReturnsToTheHeldKeyWithAndWithoutLegato) {
    for (bool legato : {false, true}) {
        SCOPED_TRACE(legato);
        Voices v;
        const StackSettings s = solo(legato, 2);
        EXPECT_EQ(v.note_on_stack(0, 60, s, 1.0f).count, 2);
        const std::uint32_t first_id = v.stack_id[0];
        // E over C: legato keeps the stack running, otherwise it restarts.
        EXPECT_EQ(v.note_on_stack(0, 64, s, 1.0f).count, legato ? 0 : 2);
        EXPECT_EQ(v.key[0], 64);
        EXPECT_EQ(v.key[1], 64);
        EXPECT_EQ(v.stack_id[0] == first_id, legato);
        // Release E: back to C.
        EXPECT_EQ(v.note_off_stack(0, 64, s).count, legato ? 0 : 2);
        EXPECT_EQ(pool_state(v), "60x2H");
        // Release C: the stack releases.
        EXPECT_EQ(v.note_off_stack(0, 60, s).count, 0);
        EXPECT_EQ(pool_state(v), "60x2R");
        check_invariants(v);
    }
}

TEST(Voices, SoloEndsTheStackItStartedWhateverTheWidthIsNow) {
    for (bool legato : {false, true}) {
        SCOPED_TRACE(legato);
        Voices v;
        v.note_on_stack(0, 60, solo(legato, 8), 1.0f);
        // Width 8 -> 1 while held: releasing the only key ends all eight voices.
        v.note_off_stack(0, 60, solo(legato, 1));
        EXPECT_EQ(pool_state(v), "60x8R");
        // Width 1 -> 4 while two keys are held: the return to C restarts four voices, even with legato.
        Voices w;
        w.note_on_stack(0, 60, solo(legato, 1), 1.0f);
        w.note_on_stack(0, 64, solo(legato, 1), 0.5f);
        EXPECT_EQ(w.note_off_stack(0, 64, solo(legato, 4)).count, 4);
        EXPECT_EQ(pool_state(w), "60x4H");
        EXPECT_EQ(w.velocity[3], 0.5f) << "the stack's velocity";
        EXPECT_FLOAT_EQ(w.stack_gain(), 0.5f);
        w.note_off_stack(0, 60, solo(legato, 2));
        EXPECT_EQ(pool_state(w), "60x4R");
        check_invariants(w);
    }
}

TEST(Voices, EndMatchingReleasesByChannelAndKeyWithoutFallingBack) {
    Voices v;
    v.note_on_stack(0, 60, poly(2), 1.0f);
    v.note_on_stack(1, 60, poly(1), 1.0f);
    v.note_on_stack(1, 62, poly(1), 1.0f);
    EXPECT_EQ(v.end_matching(1, -1), 0b1100u) << "both channel 1 notes";
    EXPECT_EQ(pool_state(v), "60x2H 60x1R 62x1R");
    EXPECT_EQ(v.end_matching(-1, 60), 0b0111u) << "every 60, already released or not";
    EXPECT_EQ(pool_state(v), "60x2R 60x1R 62x1R");
    // Solo: the held keys are forgotten, so the stack does not come back on an earlier key.
    Voices s;
    s.note_on_stack(0, 60, solo(false), 1.0f);
    s.note_on_stack(0, 64, solo(false), 1.0f);
    s.end_matching(-1, -1);
    EXPECT_EQ(s.held_count(), 0);
    EXPECT_EQ(s.note_off_stack(0, 64, solo(false)).count, 0);
    EXPECT_EQ(pool_state(s), "64x1R");
}

TEST(Voices, SoloHeldKeysFollowTheirOwnChannel) {
    // C on channel 0 under E on channel 1; each ending addressed to channel 0 or key 60 must forget C,
    // so releasing E ends the stack instead of falling back to it.
    const struct {
        const char* name;
        int channel, key;
    } endings[] = {{"all of channel 0", 0, -1}, {"key 60 anywhere", -1, 60}, {"key 60 on channel 0", 0, 60}};
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        Voices v;
        v.note_on_stack(0, 60, solo(false), 1.0f);
        v.note_on_stack(1, 64, solo(false), 1.0f);
        EXPECT_EQ(v.end_matching(e.channel, e.key), 0u) << "the sounding stack is on channel 1, key 64";
        EXPECT_EQ(v.held_count(), 1);
        EXPECT_EQ(v.note_off_stack(1, 64, solo(false)).count, 0);
        EXPECT_EQ(pool_state(v), "64x1R");
    }
    // An ending on another channel, or a release of the same key on another channel, keeps C held; the
    // fallback then plays it on its own channel, where its release finds it.
    for (bool legato : {false, true}) {
        SCOPED_TRACE(legato);
        Voices v;
        v.note_on_stack(0, 60, solo(legato), 1.0f);
        v.note_on_stack(1, 64, solo(legato), 1.0f);
        v.end_matching(2, -1);
        v.note_off_stack(1, 60, solo(legato));
        v.note_off_stack(1, 64, solo(legato));
        EXPECT_EQ(pool_state(v), "60x1H");
        EXPECT_EQ(v.channel[0], 0);
        v.note_off_stack(0, 60, solo(legato));
        EXPECT_EQ(pool_state(v), "60x1R");
    }
}

TEST(Voices, SoloReleasingAnOlderKeyChangesNothing) {
    Voices v;
    const StackSettings s = solo(false);
    v.note_on_stack(0, 60, s, 1.0f);
    v.note_on_stack(0, 64, s, 1.0f);
    EXPECT_EQ(v.note_off_stack(0, 60, s).count, 0);
    EXPECT_EQ(pool_state(v), "64x1H");
    EXPECT_EQ(v.held_count(), 1);
}

TEST(Voices, SoloForgetsTheFirstOf33HeldKeys) {
    Voices v;
    const StackSettings s = solo(true);
    for (int k = 40; k <= 72; ++k) v.note_on_stack(0, k, s, 1.0f);
    EXPECT_EQ(v.held_count(), HELD_KEYS);
    EXPECT_EQ(v.held_key(0), 41);
    for (int k = 72; k > 41; --k) {
        v.note_off_stack(0, k, s);
        EXPECT_EQ(v.key[0], k - 1);
    }
    v.note_off_stack(0, 41, s);
    EXPECT_EQ(pool_state(v), "41x1R") << "never returns to the forgotten key 40";
}

TEST(Voices, SwitchingModesReleasesTheOtherModesVoices) {
    Voices v;
    v.note_on_stack(0, 50, poly(4), 1.0f);
    v.note_on_stack(0, 60, solo(false, 2), 1.0f);
    EXPECT_EQ(pool_state(v), "60x2H 50x2R");
    v.note_on_stack(0, 62, poly(1), 1.0f);
    EXPECT_EQ(v.held_count(), 0) << "Poly forgets the held keys";
    check_invariants(v);
}

TEST(Voices, ChannelPressureReachesActiveVoicesOfItsChannel) {
    Voices v;
    v.note_on_stack(1, 60, poly(2), 1.0f);
    v.note_on_stack(2, 62, poly(1), 1.0f);
    v.channel_pressure(1, 1.5f);
    EXPECT_EQ(v.pressure[0], 1.0f);
    EXPECT_EQ(v.pressure[1], 1.0f);
    EXPECT_EQ(v.pressure[2], 0.0f);
    EXPECT_EQ(v.pressure[3], 0.0f) << "inactive voices are left alone";
}

}  // namespace
}  // namespace kelvo
