#include "voice/render_bank.h"

#include "dsp/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace kelvo {
namespace {

constexpr float RATE = 48000.0f;

RoutingSlot route(int source, int dest, float depth) {
    RoutingSlot s;
    s.on = 1;
    s.source = static_cast<std::uint8_t>(source);
    s.dest = static_cast<std::uint8_t>(dest);
    s.depth = depth;
    return s;
}

// A bank with its own eight-voice table and a default-like patch: saw on Osc 1, Env 2 -> Amp.
struct BankRig {
    RenderBank bank;
    std::array<RoutingSlot, 16> slots = {};
    RenderParams p;
    std::uint8_t key[8] = {}, gate[8] = {}, active[8] = {};
    float velocity[8] = {}, pressure[8] = {}, note_random[8] = {}, detune[8] = {}, stack_pos[8] = {};
    std::vector<float> left, right;

    explicit BankRig(SimdLevel level = preferred_simd_level()) : bank(0x1b000001u, RATE, level) {
        slots[0] = route(2, 6, 1.0f);
        p.factor = 2;
        p.rate = RATE * 2.0f;
        p.osc1_level = 0.8f;
        p.osc1_wave = 2;
        p.osc2_wave = 2;
        refresh();
    }
    void refresh() {
        p.slots = std::span<const RoutingSlot>(slots);
        p.routes = RouteList::from_slots(slots.data(), 16);
    }
    LaneVoices lanes() { return {key, gate, velocity, pressure, note_random, detune, stack_pos, active}; }
    void start(int lane, int k, std::uint32_t flags = 0) {
        key[lane] = static_cast<std::uint8_t>(k);
        gate[lane] = 1;
        active[lane] = 1;
        velocity[lane] = 1.0f;
        bank.trigger_lane(lane, flags, false, 0.0f);
    }
    // One block of `count` base samples into fresh zeroed buffers.
    void block(int count) {
        const std::size_t n = static_cast<std::size_t>(count) * p.factor;
        left.assign(n, 0.0f);
        right.assign(n, 0.0f);
        bank.render(p, lanes(), left, right);
    }
    float peak() const {
        float m = 0.0f;
        for (float x : left) m = std::max(m, std::fabs(x));
        return m;
    }
};

float ladder_g(float fc, float rate) {
    const double t = std::tan(std::numbers::pi * fc / rate);
    return static_cast<float>(t / (1.0 + t));
}

TEST(RenderBank, FilterCoefficientsRampToTheEndOfTheControlPeriodWhateverTheBlocks) {
    // From the start values (G 0.5, k 0, drive 1) to the block's targets: half-way after 16 base samples and
    // there after 32, however the host splits them.
    const float g_target = ladder_g(1000.0f, 96000.0f);
    const std::vector<int> splits[] = {{16, 16}, {1, 15, 10, 6}, {std::vector<int>(32, 1)}};
    for (const std::vector<int>& blocks : splits) {
        SCOPED_TRACE(testing::Message() << blocks.size() << " blocks");
        BankRig r;
        r.p.resonance = 0.5f;
        r.p.drive = 2.0f;
        r.start(0, 60);
        int done = 0;
        for (int count : blocks) {
            r.block(count);
            done += count;
            if (done == 16) {
                EXPECT_NEAR(r.bank.filter().g[0], 0.5f * (0.5f + g_target), 1e-5f);
                EXPECT_NEAR(r.bank.filter().k[0], 1.05f, 1e-5f);
            }
        }
        EXPECT_NEAR(r.bank.filter().g[0], g_target, 1e-5f);
        EXPECT_NEAR(r.bank.filter().k[0], 2.1f, 1e-5f);
        EXPECT_NEAR(r.bank.filter().drive[0], 2.0f, 1e-5f);
    }
    // A block that starts late in a period gets there at the period's end and then holds.
    BankRig r;
    r.start(0, 60);
    r.block(24);
    r.p.cutoff = 4000.0f;
    r.block(32);
    EXPECT_NEAR(r.bank.filter().g[0], ladder_g(4000.0f, 96000.0f), 1e-5f);
}

TEST(RenderBank, CutoffFollowsKeyTrackingAndClampsBelowNyquist) {
    struct Case {
        int key;
        float cutoff, expected_hz;
    } cases[] = {{12, 1000.0f, 1000.0f}, {24, 1000.0f, 2000.0f}, {72, 1000.0f, 32000.0f},
                 {72, 2000.0f, 0.45f * 96000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        BankRig r;
        r.p.key_track = 1.0f;
        r.p.cutoff = c.cutoff;
        r.start(0, c.key);
        r.block(1);
        EXPECT_NEAR(r.bank.filter().g_target[0], ladder_g(c.expected_hz, 96000.0f), 2e-5f);
    }
}

TEST(RenderBank, AmplitudeFollowsEnv2AndTheVoiceEndsEightMsAfterIt) {
    BankRig r;
    EnvelopeSettings fast;
    fast.attack_s = 0.001f;
    fast.decay_s = 0.01f;
    fast.sustain = 0.5f;
    fast.release_s = 0.01f;
    r.bank.set_envelopes(fast, fast, 0.0f);
    r.start(3, 60);
    for (int b = 0; b < 2000; ++b) {
        r.block(1);
        ASSERT_EQ(r.bank.amplitude(3), r.bank.env2(3).level) << b;
    }
    r.gate[3] = 0;
    int idle_at = -1, ended_at = -1;
    for (int b = 0; b < 5000 && ended_at < 0; ++b) {
        r.block(1);
        if (idle_at < 0 && r.bank.env2(3).stage == AdsrStage::Idle) idle_at = b;
        if (!r.active[3]) ended_at = b;
    }
    ASSERT_GE(idle_at, 0);
    // 384 fade steps (8 ms at 48 kHz), the first in the base sample where Env 2 went idle.
    EXPECT_EQ(ended_at - idle_at + 1, 384);
    EXPECT_EQ(r.bank.voice_gain(3), 1.0f);
}

TEST(RenderBank, WithoutAmpRoutesOnlyAmpGateSounds) {
    BankRig silent;
    silent.slots[0] = {};
    silent.refresh();
    silent.start(0, 60);
    for (int b = 0; b < 20; ++b) silent.block(32);
    EXPECT_EQ(silent.peak(), 0.0f);

    BankRig gated = silent;
    gated.p.amp_gate = 1;
    gated.start(1, 60);
    gated.block(32);
    EXPECT_EQ(gated.bank.amplitude(1), 1.0f);
    EXPECT_GT(gated.peak(), 0.1f);
    gated.gate[1] = 0;
    gated.block(1);
    EXPECT_EQ(gated.bank.amplitude(1), 0.0f) << "silent as soon as the gate is off";
    // No envelope drives the amplitude, so the 8 ms fade starts at once.
    for (int b = 0; b < 12 && gated.active[1]; ++b) gated.block(32);
    EXPECT_EQ(gated.active[1], 0);
}

TEST(RenderBank, IdleBankTouchesNothingButTheLfoTimers) {
    BankRig r;
    r.p.lfo1_delay = 1.0f;
    r.start(0, 60);
    r.active[0] = 0;  // the voice table never marked it: still "triggered", so this block renders
    r.block(32);
    EXPECT_NEAR(r.bank.lfo1_timer(0), 32.0f / RATE, 1e-8f);
    EXPECT_EQ(r.bank.lfo1_timer(5), std::numeric_limits<float>::max()) << "never triggered";
    r.left.assign(64, 7.0f);
    r.right.assign(64, 7.0f);
    r.bank.render(r.p, r.lanes(), r.left, r.right);
    for (float x : r.left) ASSERT_EQ(x, 7.0f);
    EXPECT_NEAR(r.bank.lfo1_timer(0), 64.0f / RATE, 1e-7f) << "timers advance while idle";
}

TEST(RenderBank, GlideStartsAtTheKeyThenGlidesFromTheLastNote) {
    BankRig r;
    r.p.glide_time = 0.1f;
    r.start(0, 60);
    r.block(32);
    EXPECT_EQ(r.bank.glide_note(0), 60.0f);
    r.start(0, 72);
    r.block(32);
    const float g = 1.0f - std::exp(-32.0f / (RATE * 0.1f));
    EXPECT_NEAR(r.bank.glide_note(0), 60.0f + 12.0f * g, 1e-4f);
}

TEST(RenderBank, EnvelopeScaleLatchesOnlyAtTrigger) {
    BankRig r;
    r.slots[1] = route(7, 11, 1.0f);  // Mod Wheel -> Env 1 Scale
    r.refresh();
    r.start(0, 60);
    r.block(32);
    const float before = r.bank.env1(0).attack_increment;
    r.p.mod_wheel = 1.0f;
    r.block(32);
    EXPECT_EQ(r.bank.env1(0).attack_increment, before) << "held note keeps its latched scale";
    r.start(0, 60);
    r.block(32);
    EXPECT_NEAR(r.bank.env1(0).attack_increment, before / 2.0f, before * 1e-5f) << "twice as long";
}

TEST(RenderBank, SettledTinyPitchModulationIsIgnored) {
    BankRig r;
    r.slots[1] = route(7, 1, 0.04f);  // Mod Wheel -> Pitch: 0.04^3 x 12 = 7.7e-4 semitone at full wheel
    r.refresh();
    r.p.mod_wheel = 0.1f;             // 7.7e-5 semitone, below the 1e-4 threshold
    r.start(0, 69);
    r.block(32);
    r.block(32);
    EXPECT_EQ(r.bank.osc1().increment[0], note_hz(69.0f) / 96000.0f);
    r.p.mod_wheel = 1.0f;
    r.block(32);
    EXPECT_GT(r.bank.osc1().increment[0], note_hz(69.0f) / 96000.0f) << "larger modulation is smoothed in";
}

TEST(RenderBank, DriftZeroIgnoresTolerances) {
    BankRig r;
    EnvelopeSettings e;
    r.bank.set_envelopes(e, e, 0.0f);
    for (int l = 1; l < 8; ++l) EXPECT_EQ(r.bank.env1(l).attack_increment, r.bank.env1(0).attack_increment);
    r.bank.set_envelopes(e, e, 1.0f);
    int differing = 0;
    for (int l = 1; l < 8; ++l) differing += r.bank.env1(l).attack_increment != r.bank.env1(0).attack_increment;
    EXPECT_EQ(differing, 7);
    for (int kind = 0; kind < 4; ++kind) {
        for (int l = 0; l < 8; ++l) {
            EXPECT_GE(r.bank.tolerance(kind, l), -1.0f);
            EXPECT_LE(r.bank.tolerance(kind, l), 1.0f);
        }
    }
}

TEST(RenderBank, ResetReplaysLikeAFreshBank) {
    BankRig used;
    used.start(0, 48);
    for (int b = 0; b < 10; ++b) used.block(32);
    used.bank.reset();
    BankRig fresh;
    for (BankRig* r : {&used, &fresh}) {
        r->start(2, 64);
        r->block(1);
        for (int b = 0; b < 10; ++b) r->block(32);
    }
    EXPECT_EQ(used.left, fresh.left);
}

TEST(RenderBank, LanesStaySeparate) {
    // A voice on lane 5 alone sounds the same whatever lane 1 plays, as long as lane 1 is inactive.
    BankRig alone, beside;
    alone.start(5, 57);
    beside.start(5, 57);
    beside.start(1, 90);
    beside.active[1] = 0;
    for (int b = 0; b < 8; ++b) {
        alone.block(32);
        beside.block(32);
        ASSERT_EQ(alone.left, beside.left);
    }
}

TEST(RenderBank, OutputIsTheSumOfItsLanes) {
    // Lanes are independent, so two voices rendered together equal the two rendered apart. In the single
    // renders the other lane is triggered but inactive: its oscillators and filter run at amplitude 0.
    BankRig a, b, both;
    for (BankRig* r : {&a, &b, &both}) {
        r->start(1, 48);
        r->start(6, 55);
    }
    a.active[6] = 0;
    b.active[1] = 0;
    for (int blk = 0; blk < 6; ++blk) {
        a.block(32);
        b.block(32);
        both.block(32);
        for (std::size_t i = 0; i < both.left.size(); ++i) {
            ASSERT_NEAR(both.left[i], a.left[i] + b.left[i], 1e-6f);
            ASSERT_NEAR(both.right[i], a.right[i] + b.right[i], 1e-6f);
        }
    }
}

TEST(RenderBank, CrossModSettingsReachTheOscillators) {
    // FM turns both sine profiles into pure sines.
    BankRig fm;
    fm.p.cross_mod_type = 2;
    fm.p.osc1_wave = fm.p.osc2_wave = 0;
    fm.start(0, 60);
    fm.block(32);
    for (int l = 0; l < 8; ++l) {
        EXPECT_EQ(fm.bank.osc1().sine_coeffs[1][l], 1.0f);
        EXPECT_EQ(fm.bank.osc2().sine_coeffs[2][l], 0.0f);
    }
    // Leaving Sync clears the primed flags, so returning to it starts undelayed.
    BankRig sync;
    sync.p.cross_mod_type = 1;
    sync.p.sync = 1;
    sync.start(0, 60);
    sync.block(32);
    EXPECT_EQ(sync.bank.osc1().history[HISTORY_PRIMED][0], 1.0f);
    sync.p.cross_mod_type = 0;
    sync.p.sync = 0;
    sync.block(32);
    EXPECT_EQ(sync.bank.osc1().history[HISTORY_PRIMED][0], 0.0f);
}

TEST(RenderBank, Ring1PassesNothingWithoutAModulator) {
    // Osc 2 stands still (fast2 underflows to a zero increment) on a saw at phase 0.5, where it is exactly 0.
    for (int type : {0, 3}) {
        SCOPED_TRACE(type);
        BankRig r;
        r.p.cross_mod_type = static_cast<std::uint64_t>(type);
        r.p.ring_mode = type == 3 ? 1 : 0;
        r.p.osc2_level = 0.6f;
        r.p.osc2_tuning = -2000.0f;
        r.key[0] = 60;
        r.gate[0] = r.active[0] = 1;
        r.bank.trigger_lane(0, 0, true, 0.5f);
        for (int blk = 0; blk < 4; ++blk) r.block(32);
        EXPECT_EQ(r.bank.osc2().increment[0], 0.0f);
        if (type == 3) {
            EXPECT_EQ(r.peak(), 0.0f) << "the ring passes no carrier";
        } else {
            EXPECT_GT(r.peak(), 0.05f);
        }
    }
}

TEST(RenderBank, Lfo1RateModulationActsFromTheNextBlock) {
    BankRig r;
    r.slots[1] = route(7, 13, 1.0f);  // Mod Wheel -> LFO 1 Rate: 2 octaves at full wheel
    r.refresh();
    r.p.mod_wheel = 1.0f;
    r.start(0, 60);
    r.block(32);
    const float first = r.bank.lfo1_phase(0);
    r.block(32);
    const float second = r.bank.lfo1_phase(0) - first;
    EXPECT_NEAR(first, 5.0f / 1500.0f, 1e-7f) << "the first block still runs at 5 Hz";
    EXPECT_NEAR(second, 20.0f / 1500.0f, 1e-6f);
}

TEST(RenderBank, EveryVoicePathStaysFiniteAndBounded) {
    // Each cross-mod path with each wave on both oscillators, sub and noise on, at every factor and filter
    // mode: a path that divides by a tiny difference or runs a phase out of range shows up as NaN or a blow-up.
    for (int type = 0; type <= 4; ++type) {
        for (int wave = 0; wave <= 3; ++wave) {
            for (std::uint64_t factor : {2u, 4u, 8u}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " wave " << wave << " factor " << factor);
                BankRig r;
                r.p.cross_mod_type = static_cast<std::uint64_t>(type);
                r.p.sync = type == 1;
                r.p.ring_mode = type == 3 ? 1 : type == 4 ? 2 : 0;
                r.p.fm_amount = type == 2 ? 1.5f : 0.0f;
                r.p.osc1_wave = static_cast<std::uint8_t>(wave);
                r.p.osc2_wave = static_cast<std::uint8_t>(3 - wave);
                r.p.osc2_level = 0.6f;
                r.p.osc2_tuning = 7.0f;
                r.p.sub_level = 0.5f;
                r.p.noise_level = 0.3f;
                r.p.noise_colour = static_cast<std::uint8_t>(wave & 1);
                r.p.filter_mode = static_cast<std::uint8_t>(wave);
                r.p.slope24 = static_cast<std::uint8_t>(type & 1);
                r.p.resonance = 1.0f;
                r.p.factor = factor;
                r.p.rate = RATE * static_cast<float>(factor);
                r.slots[1] = route(3, 2, 0.5f);  // LFO 1 -> Cross Mod Sweep
                r.slots[2] = route(3, 7, 0.5f);  // LFO 1 -> Cross Mod Amt
                r.refresh();
                r.start(0, 30);
                r.start(4, 100);
                float peak = 0.0f;
                for (int b = 0; b < 40; ++b) {
                    r.block(b % 7 == 0 ? 5 : 32);
                    for (float x : r.left) {
                        ASSERT_TRUE(std::isfinite(x));
                        peak = std::max(peak, std::fabs(x));
                    }
                }
                EXPECT_GT(peak, 0.01f);
                EXPECT_LT(peak, 20.0f);
            }
        }
    }
}

TEST(RenderBank, BaselineAndWideVectorBanksGiveTheSameBits) {
    // Every cross-mod path at factors whose frame counts do and do not fill the wide output step, eight
    // voices with modulated pan and pitch, and blocks of 1 to 32 base samples. On odd types the oscillators
    // are tuned up to the band limit, so the upper lanes take their fundamental fades and sinc gains.
    if (supported_simd_level(SimdLevel::Avx2) != SimdLevel::Avx2) GTEST_SKIP() << "this CPU has no AVX2";
    for (int type = 0; type <= 4; ++type) {
        for (std::uint64_t factor : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " factor " << factor);
            BankRig sse(SimdLevel::Sse2), avx(SimdLevel::Avx2);
            std::uint64_t rng = 5 + static_cast<std::uint64_t>(type);
            for (BankRig* r : {&sse, &avx}) {
                r->p.cross_mod_type = static_cast<std::uint64_t>(type);
                r->p.sync = type == 1;
                r->p.ring_mode = type == 3 ? 1 : type == 4 ? 2 : 0;
                r->p.fm_amount = type == 2 ? 1.5f : 0.0f;
                r->p.osc1_wave = static_cast<std::uint8_t>(type % 4);
                r->p.osc2_wave = 3;
                r->p.osc2_level = 0.6f;
                r->p.osc1_tuning = type % 2 ? 48.0f : 0.0f;
                r->p.osc2_tuning = type % 2 ? 43.0f : 0.0f;
                r->p.sub_level = 0.5f;
                r->p.noise_level = 0.3f;
                r->p.resonance = 0.9f;
                r->p.factor = factor;
                r->p.rate = RATE * static_cast<float>(factor);
                r->slots[1] = route(3, 8, 0.8f);  // LFO 1 -> Pan
                r->slots[2] = route(3, 1, 0.3f);  // LFO 1 -> Pitch
                r->refresh();
                for (int lane = 0; lane < 8; ++lane) r->start(lane, 30 + 9 * lane);
            }
            for (int b = 0; b < 60; ++b) {
                const int count = 1 + static_cast<int>((rng = xorshift64(rng)) % 32);
                if (b == 30) sse.gate[3] = avx.gate[3] = 0;
                sse.block(count);
                avx.block(count);
                ASSERT_EQ(std::memcmp(sse.left.data(), avx.left.data(), sse.left.size() * sizeof(float)), 0) << b;
                ASSERT_EQ(std::memcmp(sse.right.data(), avx.right.data(), sse.right.size() * sizeof(float)), 0) << b;
            }
            EXPECT_GT(sse.peak(), 0.01f);
        }
    }
}

TEST(RenderBankDeath, RejectsBadLanesAndFactors) {
    BankRig r;
    EXPECT_DEATH(r.bank.trigger_lane(8, 0, false, 0.0f), "lane out of range");
    r.p.factor = 0;
    std::vector<float> buf(8);
    EXPECT_DEATH(r.bank.render(r.p, r.lanes(), buf, buf), "factor");
}

}  // namespace
}  // namespace kelvo
