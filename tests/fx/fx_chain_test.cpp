/*
 * Tests the conversion of parameter values into FxParams and the behaviour of the whole FxChain.
 * default_values gives every parameter its default, all_off also zeroes every mix, and noise_block
 * makes seeded stereo noise. Most chain tests reset a chain and set parameters before each block.
 * They then compare the output with the plain input, with standalone effects fed in step, or with
 * a freshly built chain. ToneRun drives a sine through the chain in 32-sample blocks and tracks
 * the largest output step, which the click test measures switches against.
 */
#include "fx/fx_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "patch/params.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

constexpr float SR = 48000.0f;

// The vector is indexed by ParamId value, so v[static_cast<size_t>(id)] is that parameter's
// default.
std::vector<float> default_values() {
    std::vector<float> v(PARAM_ID_COUNT);
    for (int i = 0; i < PARAM_ID_COUNT; ++i) v[static_cast<std::size_t>(i)] = param_desc(static_cast<ParamId>(i)).default_value;
    return v;
}

FxParams all_off() {
    // The switches are already off by default, as SwitchesAndQualityAreRead checks. Setting every
    // mix to 0 as well means that a switch turned on in a test stays silent unless that test
    // raises its mix.
    FxParams p = FxParams::from_params(default_values(), 120.0f);
    p.chorus_mix = p.phaser_mix = p.delay_mix = p.reverb_mix = p.dyn_mix = 0.0f;
    return p;
}

struct Block {
    std::vector<float> left, right;
};

Block noise_block(std::mt19937& rng, std::size_t n, float level = 0.5f) {
    // Left and right are drawn alternately from one generator, so the same seed and call order
    // give the same blocks.
    std::uniform_real_distribution<float> dist(-level, level);
    Block b{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        b.left[i] = dist(rng);
        b.right[i] = dist(rng);
    }
    return b;
}

TEST(FxParams, SyncedDelayTimeFollowsTheSubdivisionTable) {
    struct Case {
        const char* what;
        float value, tempo, seconds;
    };
    // At 120 BPM a beat is 0.5 s. 1/1 is four beats, or 2 s, and 1/32T is 1/12 beat, or 1/24 s.
    // The third value is one table step above the minimum: the dotted whole note, six beats. At 60
    // BPM that would be 6 s, so it is held to the 4 s cap, and tempo 0 also ends at that cap.
    const Case cases[] = {
        {"minimum is 1/1: 4 beats at 120 BPM", 0.01f, 120.0f, 2.0f},
        {"maximum is 1/32T: 1/12 beat", 2.0f, 120.0f, 1.0f / 24.0f},
        {"1/1. at 60 BPM would be 6 s", 0.01f + 1.99f / 17.0f, 60.0f, 4.0f},
        {"tempo 0 takes the cap", 1.0f, 0.0f, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = default_values();
        v[static_cast<std::size_t>(ParamId::delay_sync)] = 1.0f;
        v[static_cast<std::size_t>(ParamId::delay_time)] = c.value;
        EXPECT_FLOAT_EQ(FxParams::from_params(v, c.tempo).delay_time_s, c.seconds);
    }
    auto v = default_values();
    v[static_cast<std::size_t>(ParamId::delay_time)] = 0.7f;
    // With sync off, delay_time is read as seconds, unchanged.
    EXPECT_EQ(FxParams::from_params(v, 120.0f).delay_time_s, 0.7f) << "sync off: the time itself";
}

TEST(FxParams, SyncedDelayPlaysTheDivisionItDisplays) {
    // Every knob position, including ones on the rounding edges such as 0.4197 s, which once showed
    // "1/2" and played "1/2.".
    std::vector<float> plugin(PARAM_COUNT);
    // plugin holds every plugin parameter at the index clap_id_of gives for 0 and a ParamId, so
    // the display function sees the sync switch on.
    for (int i = 0; i < PARAM_COUNT; ++i) plugin[static_cast<std::size_t>(i)] = PARAMS[static_cast<std::size_t>(i)].default_value;
    const int time_index = clap_id_of(0, ParamId::delay_time);
    plugin[static_cast<std::size_t>(clap_id_of(0, ParamId::delay_sync))] = 1.0f;
    auto v = default_values();
    v[static_cast<std::size_t>(ParamId::delay_sync)] = 1.0f;
    std::vector<float> knob = {0.4197f};
    // 0.4197 comes first, then every 0.0001 step from 0.01 to 2.0: 19901 values in all.
    for (int k = 0; k <= 19900; ++k) knob.push_back(0.01f + 0.0001f * static_cast<float>(k));
    for (float value : knob) {
        v[static_cast<std::size_t>(ParamId::delay_time)] = value;
        const std::string shown = sync_aware_display(plugin, time_index, value);
        const auto division = std::find_if(SUBDIVISIONS.begin(), SUBDIVISIONS.end(), [&](const Subdivision& s) { return s.label == shown; });
        ASSERT_NE(division, SUBDIVISIONS.end()) << value;
        // The shown label names a table entry; at 120 BPM, half its beats gives the seconds that
        // must be played.
        ASSERT_FLOAT_EQ(FxParams::from_params(v, 120.0f).delay_time_s, division->beats / 2.0f) << value << " shows " << shown;
    }
}

TEST(FxParams, SwitchesAndQualityAreRead) {
    auto v = default_values();
    const FxParams d = FxParams::from_params(v, 120.0f);
    EXPECT_FALSE(d.high_quality || d.chorus_on || d.phaser_on || d.delay_on || d.reverb_on || d.dynamics_on);
    EXPECT_TRUE(d.ping_pong);
    EXPECT_FLOAT_EQ(d.phaser_stereo, 1.0f) << "180 degrees";
    v[static_cast<std::size_t>(ParamId::quality)] = 1.0f;
    // A switch value of 0.5 already counts as on.
    v[static_cast<std::size_t>(ParamId::reverb_on)] = 0.5f;
    const FxParams h = FxParams::from_params(v, 120.0f);
    EXPECT_TRUE(h.high_quality);
    EXPECT_TRUE(h.reverb_on);
}

TEST(FxChain, EverythingOffPassesBitExact) {
    for (bool high : {false, true}) {
        SCOPED_TRACE(high);
        FxChain chain(SR);
        chain.reset();
        FxParams p = all_off();
        p.high_quality = high;
        std::mt19937 rng(4);
        for (int b = 0; b < 20; ++b) {
            chain.set_params(p);
            // A level of 2.0 goes past full scale, so a bypass that clipped or shaped anything
            // would fail.
            Block in = noise_block(rng, 256, 2.0f);
            Block out = in;
            chain.process_block(out.left, out.right);
            ASSERT_EQ(out.left, in.left);
            ASSERT_EQ(out.right, in.right);
        }
    }
}

TEST(FxChain, ProcessesOnlyTheShorterLength) {
    FxChain chain(SR);
    chain.reset();
    FxParams p = all_off();
    p.reverb_on = true;
    p.reverb_mix = 1.0f;
    chain.set_params(p);
    // The right vector is shorter, so only 40 samples are processed.
    std::vector<float> l(64, 0.5f), r(40, 0.5f);
    chain.process_block(l, r);
    // With the reverb fully wet, the first left sample changes; samples 40 to 63 must be
    // untouched.
    EXPECT_NE(l[0], 0.5f);
    for (std::size_t i = 40; i < 64; ++i) EXPECT_EQ(l[i], 0.5f) << i;
}

// The phaser's LFO does not depend on its input, so a standalone copy fed anything keeps the reference phase.
TEST(FxChain, SilentBlocksSkipSettledDynamicsAndPhaser) {
    FxChain chain(SR);
    chain.reset();
    FxParams p = all_off();
    p.dynamics_on = true;
    p.dyn_mix = 1.0f;
    p.phaser_on = true;
    p.phaser_mix = 0.5f;
    p.phaser_rate_hz = 3.3f;
    chain.set_params(p);
    StereoPhaser reference(SR);
    // The reference phaser is fed only zeros, in step with the chain, so it tracks the phase the
    // chain's LFO should have.
    reference.set(3.3f, p.phaser_depth, p.phaser_feedback, p.phaser_stereo, 0.5f, true);
    DynamicsBlock detector(SR);
    // The standalone detector takes the chain's threshold, ratio, attack and release, with no
    // makeup or drive, mix 1 and enabled. It sees the same input, so its envelope is what the
    // chain's should be.
    detector.set_from({p.dyn_threshold_db, p.dyn_ratio, p.dyn_attack_ms, p.dyn_release_ms, 0, 0, 1, true});

    std::mt19937 rng(8);
    auto run = [&](Block b) {
        chain.set_params(p);
        for (std::size_t i = 0; i < b.left.size(); ++i) {
            reference.process(0.0f, 0.0f);
            detector.process(b.left[i], b.right[i]);
        }
        chain.process_block(b.left, b.right);
        return b;
    };
    // 20 noisy blocks keep both stages running. The 200 silent ones that follow, 6400 samples, let
    // them settle so that later silent blocks are skipped.
    for (int b = 0; b < 20; ++b) run(noise_block(rng, 32));
    EXPECT_FALSE(chain.skipped_dynamics());
    for (int b = 0; b < 200; ++b) run(Block{std::vector<float>(32), std::vector<float>(32)});
    EXPECT_TRUE(chain.skipped_dynamics());
    EXPECT_TRUE(chain.skipped_phaser());
    for (int b = 0; b < 50; ++b) {
        // Skipping computes the phase in double, processing accumulates in float.
        StereoPhaser processed = chain.phaser().base();
        for (int i = 0; i < 32; ++i) processed.process(0.0f, 0.0f);
        const Block out = run(Block{std::vector<float>(32), std::vector<float>(32)});
        for (float x : out.left) ASSERT_EQ(x, 0.0f);
        ASSERT_NEAR(chain.phaser().base().phase(), processed.phase(), 1e-5f) << b;
    }
    EXPECT_NEAR(chain.phaser().base().phase(), reference.phase(), 1e-4f) << "the LFO kept running through the skip";
    // The skipped detector must still decay like one run on every sample, within a relative 1e-4,
    // with a tiny absolute floor for when the envelope nears zero.
    EXPECT_NEAR(chain.dynamics().base().envelope(), detector.envelope(), 1e-4f * detector.envelope() + 1e-12f);

    // Sound again: both stages run at once.
    run(noise_block(rng, 32));
    EXPECT_FALSE(chain.skipped_dynamics());
    EXPECT_FALSE(chain.skipped_phaser());
}

TEST(FxChain, QualityHighHandsThePhaserOverAfterWarmUpAndFadesBothWays) {
    FxChain chain(SR);
    chain.reset();
    FxParams p = all_off();
    p.phaser_on = true;
    p.phaser_mix = 1.0f;
    p.phaser_feedback = 0.5f;
    StereoPhaser reference(SR);
    // The reference is the base-rate phaser at mix 1, fed the same noise, so any difference at the
    // output comes from the 2x path.
    reference.set(p.phaser_rate_hz, p.phaser_depth, p.phaser_feedback, p.phaser_stereo, 1.0f, true);

    std::mt19937 rng(6);
    std::vector<float> out_l, ref_l;
    std::vector<float> x_trace;
    std::vector<bool> twice_trace;
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            chain.set_params(p);
            Block blk = noise_block(rng, 32);
            for (std::size_t i = 0; i < 32; ++i) ref_l.push_back(reference.process(blk.left[i], blk.right[i]).left);
            // One sample at a time so the cross-fade position can be traced.
            for (std::size_t i = 0; i < 32; ++i) {
                // Single-sample spans let crossfade and active2x be recorded after every sample.
                chain.process_block(std::span(blk.left).subspan(i, 1), std::span(blk.right).subspan(i, 1));
                x_trace.push_back(chain.phaser().crossfade());
                twice_trace.push_back(chain.phaser().active2x());
            }
            out_l.insert(out_l.end(), blk.left.begin(), blk.left.end());
        }
    };
    run(10);
    // on is the index of the first high-quality sample.
    const std::size_t on = out_l.size();
    p.high_quality = true;
    run(40);
    // The hand-over sample and 42 warm-up samples are the base-rate phaser, bit for bit.
    for (std::size_t i = 0; i < on + 43; ++i) ASSERT_EQ(out_l[i], ref_l[i]) << i;
    // The 2x copy is active from the first high-quality sample, while the output stays that of the
    // base rate until the fade begins at on + 43.
    EXPECT_TRUE(twice_trace[on]);
    EXPECT_EQ(x_trace[on + 42], 0.0f);
    EXPECT_GT(x_trace[on + 43], 0.0f);
    // Sample on + 44 already differs from the reference, because the 2x output has entered the
    // mix.
    EXPECT_NE(out_l[on + 44], ref_l[on + 44]);
    // 10 ms = 480 steps of the cross-fade.
    EXPECT_LT(x_trace[on + 43 + 477], 1.0f);
    // After 481 steps the fade is exactly 1, and only the 2x copy is heard.
    EXPECT_EQ(x_trace[on + 43 + 481], 1.0f);

    const std::size_t off = out_l.size();
    p.high_quality = false;
    run(40);
    // The fade heads down on the very first standard-quality sample. The 2x path is still running
    // at off + 470 and has stopped by off + 485.
    EXPECT_LT(x_trace[off], 1.0f);
    EXPECT_TRUE(twice_trace[off + 470]) << "still fading";
    EXPECT_FALSE(twice_trace[off + 485]) << "the 2x path stops once the fade is back at 0";
    EXPECT_EQ(x_trace.back(), 0.0f);
}

TEST(FxChain, HighQualityWithoutDriveNeverOversamplesTheCompressor) {
    FxChain chain(SR);
    chain.reset();
    FxParams p = all_off();
    p.high_quality = true;
    p.dynamics_on = true;
    p.dyn_mix = 1.0f;
    // A −30 dB threshold keeps the compressor working on the 0.5 noise, so these blocks give it
    // signal to process while no drive is set.
    p.dyn_threshold_db = -30.0f;
    std::mt19937 rng(2);
    for (int b = 0; b < 100; ++b) {
        chain.set_params(p);
        Block blk = noise_block(rng, 64);
        chain.process_block(blk.left, blk.right);
        ASSERT_FALSE(chain.dynamics().active2x()) << b;
    }
    p.dyn_drive_db = 6.0f;
    chain.set_params(p);
    Block blk = noise_block(rng, 64);
    chain.process_block(blk.left, blk.right);
    // The 2x copy is active on the very next block after drive is added.
    EXPECT_TRUE(chain.dynamics().active2x()) << "drive brings in the 2x copy";
}

FxParams all_on(bool high) {
    FxParams p = FxParams::from_params(default_values(), 120.0f);
    p.chorus_on = p.phaser_on = p.delay_on = p.reverb_on = p.dynamics_on = true;
    // A 12 dB drive makes high quality also bring in the compressor's 2x copy.
    p.dyn_drive_db = 12.0f;
    p.high_quality = high;
    return p;
}

TEST(FxChain, ProcessingAllocatesNothingAndResetReturnsToBaseRate) {
    FxChain chain(SR);
    MeterWords words{};
    // The meter sink is attached, so writing the meter words is part of the processing that is
    // counted.
    chain.set_meter_sink(&words);
    chain.reset();
    std::mt19937 rng(12);
    std::vector<Block> blocks;
    for (int b = 0; b < 64; ++b) blocks.push_back(noise_block(rng, 128));
    // Each setting runs for 16 blocks: standard with all on, high with all on, all off, then high
    // again. Switching quality and effects in both directions is therefore counted.
    const FxParams settings[] = {all_on(false), all_on(true), all_off(), all_on(true)};

    // The blocks were built beforehand, so only allocations during processing are counted.
    const long before = testing::allocation_count();
    for (int b = 0; b < 64; ++b) {
        chain.set_params(settings[b / 16]);
        chain.process_block(blocks[static_cast<std::size_t>(b)].left, blocks[static_cast<std::size_t>(b)].right);
    }
    EXPECT_EQ(testing::allocation_count(), before);
    // The last stretch is high quality, so the phaser's 2x copy is running when reset is called.
    EXPECT_TRUE(chain.phaser().active2x());

    chain.reset();
    EXPECT_FALSE(chain.phaser().active2x());
    EXPECT_FALSE(chain.dynamics().active2x());
    EXPECT_EQ(chain.phaser().crossfade(), 0.0f);
    chain.set_params(all_off());
    Block in = noise_block(rng, 64), out = in;
    chain.process_block(out.left, out.right);
    // An all_off output equal to its input shows that neither the 2x state nor any effect memory
    // survives reset.
    EXPECT_EQ(out.left, in.left) << "no tail survives a reset";
}

TEST(FxChain, ReportsPeaksAndGainReductionToTheMeterWords) {
    FxChain chain(SR);
    MeterWords words{};
    chain.set_meter_sink(&words);
    chain.reset();
    FxParams p = all_off();
    p.dynamics_on = true;
    p.dyn_mix = 1.0f;
    p.dyn_threshold_db = -20.0f;
    chain.set_params(p);
    // exchange(0) reads a word and clears it; the float is stored as its bits.
    auto word = [&](int i) { return std::bit_cast<float>(words[static_cast<std::size_t>(i)].exchange(0)); };
    // 100 blocks, 6400 samples, let the compressor settle before the words are judged.
    for (int b = 0; b < 100; ++b) {
        // Words hold the extreme since the last read: read them all before the settled block.
        for (int i = 0; i < METER_WORDS; ++i) word(i);
        std::vector<float> l(64, 0.5f), r(64, -0.25f);
        chain.process_block(l, r);
    }
    // Words 4 and 5 hold each channel's input peak as a magnitude, so −0.25 reads as 0.25; words 6
    // and 7 hold the output peaks.
    EXPECT_EQ(word(4), 0.5f);
    EXPECT_EQ(word(5), 0.25f);
    const float post_l = word(6), post_r = word(7);
    EXPECT_LT(post_l, 0.5f);
    // One gain for both channels keeps the right-to-left output ratio at the input's 0.5.
    EXPECT_NEAR(post_r / post_l, 0.5f, 1e-6f);
    // 0.5 is 14 dB over -20 dB at ratio 4: -10.5 dB once settled.
    EXPECT_NEAR(word(8), -10.5f, 0.05f);
    EXPECT_EQ(word(0), 0.0f) << "layer words are not the chain's";

    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    chain.process_block(l, r);
    // After a silent block, the input peak word reads 0.
    EXPECT_EQ(word(4), 0.0f) << "silence reports nothing";
}


// A tone fed block by block through the chain, with the largest sample-to-sample step of the output.
struct ToneRun {
    // The referenced chain must outlive the ToneRun.
    FxChain& chain;
    // t counts the samples already fed, so the tone continues across calls to run.
    int t = 0;
    float amplitude = 0.3f;

    float hz = 111.25f;  // at its peak after the first 9600 samples, where the switches happen

    // At t = 9600 the tone has run 111.25 × 9600 / 48000 = 22.25 cycles, so the sine sits at
    // +amplitude where the first switch lands. own_step is amplitude × 2π × hz / SR ≈ 0.00437, the
    // sine's steepest step, taken at its zero crossings.
    float tone(int i) const { return amplitude * std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / SR); }
    // The steady tone's own largest step.
    float own_step() const { return amplitude * 2.0f * std::numbers::pi_v<float> * hz / SR; }

    // run processes whole 32-sample blocks, so samples should be a multiple of 32. previous holds
    // the last left and right outputs across calls, so a step at a run boundary is counted too.
    float run(const FxParams& p, int samples, float* previous) {
        float worst = 0.0f;
        for (int done = 0; done < samples; done += 32) {
            std::vector<float> l(32), r(32);
            for (int i = 0; i < 32; ++i) l[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] = tone(t + i);
            // Parameters are set again before every block, as a host would set them.
            chain.set_params(p);
            chain.process_block(l, r);
            for (int i = 0; i < 32; ++i) {
                worst = std::max({worst, std::abs(l[static_cast<std::size_t>(i)] - previous[0]),
                                  std::abs(r[static_cast<std::size_t>(i)] - previous[1])});
                previous[0] = l[static_cast<std::size_t>(i)];
                previous[1] = r[static_cast<std::size_t>(i)];
            }
            t += 32;
        }
        return worst;
    }
};

// Switching an effect on during a held note, or jumping a setting, must not step the output by more
// than a few times the tone's own steps: effect lines start empty, and an abrupt write into them or a
// jump of a feedback or modulation amount is heard as a click.
TEST(FxChain, SwitchingOnOrJumpingASettingDoesNotClick) {
    struct Case {
        const char* what;
        void (*before)(FxParams&);
        void (*after)(FxParams&);
    };
    const Case cases[] = {
        {"delay on", [](FxParams& p) { p.delay_on = false; }, [](FxParams& p) { p.delay_on = true; }},
        {"reverb on", [](FxParams& p) { p.reverb_on = false; }, [](FxParams& p) { p.reverb_on = true; }},
        {"chorus on", [](FxParams& p) { p.chorus_on = false; }, [](FxParams& p) { p.chorus_on = true; }},
        {"phaser FB +0.9 to -0.9",
         [](FxParams& p) {
             p.phaser_on = true;
             p.phaser_mix = 1.0f;
             p.phaser_feedback = 0.9f;
         },
         [](FxParams& p) { p.phaser_feedback = -0.9f; }},
        {"chorus depth 0 to 1",
         [](FxParams& p) {
             p.chorus_on = true;
             p.chorus_mix = 1.0f;
             p.chorus_depth = 0.0f;
         },
         [](FxParams& p) { p.chorus_depth = 1.0f; }},
    };
    for (const Case& c : cases) {
        for (bool high : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (high ? " high" : ""));
            FxChain chain(SR);
            chain.reset();
            FxParams p = all_off();
            p.high_quality = high;
            p.delay_mix = p.reverb_mix = p.chorus_mix = 0.5f;
            c.before(p);
            ToneRun tone{chain};
            float previous[2] = {0.0f, 0.0f};
            // First come 9600 samples (0.2 s) of the before settings, then one second of the after
            // settings. A further second follows, whose steps serve as the settled reference.
            tone.run(p, 9600, previous);
            c.after(p);
            const float worst = tone.run(p, 48000, previous);
            // A resonant phaser sharpens the tone itself: the reference is the larger of the tone's steps
            // and those of the settled effect's output.
            const float steady = std::max(tone.own_step(), tone.run(p, 48000, previous));

            // A step more than three times the steady reference counts as a click.
            EXPECT_LT(worst, 3.0f * steady);
        }
    }
}

// One block of NaN, infinities and a value near the largest float, then back to normal input: every
// effect keeps working, with nothing non-finite left in its memory.
TEST(FxChain, NonFiniteInputNeverPoisonsTheEffects) {
    for (bool high : {false, true}) {
        SCOPED_TRACE(high);
        FxChain chain(SR);
        chain.reset();
        FxParams p = all_on(high);
        // Every mix is 0.5, so both the dry path and each effect's memory reach the output.
        p.delay_mix = p.reverb_mix = p.chorus_mix = p.phaser_mix = p.dyn_mix = 0.5f;
        std::mt19937 rng(21);
        for (int b = 0; b < 50; ++b) {
            chain.set_params(p);
            Block blk = noise_block(rng, 32);
            chain.process_block(blk.left, blk.right);
        }
        const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f};
        Block bad = noise_block(rng, 32);
        // Left and right get the hostile values three samples apart, so each channel sees every
        // kind at a different position.
        for (std::size_t i = 0; i < 32; ++i) bad.left[i] = bad.right[(i + 3) % 32] = hostile[i % 5];
        chain.process_block(bad.left, bad.right);

        double energy = 0.0;
        for (int b = 0; b < 3000; ++b) {
            chain.set_params(p);
            // One second of quieter noise is followed by one second of silence, whose energy can
            // only come from the effect tails.
            Block blk = b < 1500 ? noise_block(rng, 32, 0.2f) : Block{std::vector<float>(32), std::vector<float>(32)};
            chain.process_block(blk.left, blk.right);
            for (std::size_t i = 0; i < 32; ++i) {
                ASSERT_TRUE(std::isfinite(blk.left[i]) && std::isfinite(blk.right[i])) << "block " << b;
                if (b >= 1500) energy += static_cast<double>(blk.left[i]) * blk.left[i];
            }
        }
        EXPECT_GT(energy, 1.0) << "the delay and reverb tails are still there";
    }
}

// The compressor switched off after a loud passage and on again for a quiet note must act as if it had
// just been switched on for the first time, not with the detector level of the loud passage.
TEST(FxChain, CompressorSwitchedOnAgainStartsLikeAFreshOne) {
    for (bool high : {false, true}) {
        SCOPED_TRACE(high);
        FxParams on = all_off();
        on.high_quality = high;
        on.dynamics_on = true;
        on.dyn_mix = 1.0f;
        on.dyn_threshold_db = -30.0f;
        on.dyn_ratio = 8.0f;
        // A 1 s release would keep a detector that remembered the loud passage reducing the quiet
        // note for a long time.
        on.dyn_release_ms = 1000.0f;
        // With drive in high quality the compressor runs its 2x copy, so that path's restart is
        // checked too.
        on.dyn_drive_db = high ? 6.0f : 0.0f;
        FxParams off = on;
        off.dynamics_on = false;

        FxChain used(SR), fresh(SR);
        used.reset();
        fresh.reset();
        std::mt19937 rng(5);
        for (int b = 0; b < 2000; ++b) {  // a loud passage, then the switch goes off and its mix fades out
            used.set_params(b < 500 ? on : off);
            Block blk = b < 500 ? noise_block(rng, 32, 1.0f) : Block{std::vector<float>(32), std::vector<float>(32)};
            used.process_block(blk.left, blk.right);
        }
        for (int b = 0; b < 2000; ++b) {
            // The fresh chain only ever sees the compressor off, so its enable below is a true
            // first start.
            fresh.set_params(off);
            Block blk{std::vector<float>(32), std::vector<float>(32)};
            fresh.process_block(blk.left, blk.right);
        }
        double e_used = 0.0, e_fresh = 0.0;
        for (int b = 0; b < 60; ++b) {  // 40 ms of a quiet tone
            used.set_params(on);
            fresh.set_params(on);
            Block a{std::vector<float>(32), std::vector<float>(32)};
            // 0.0576 rad per sample at 48 kHz is a tone of about 440 Hz, here at an amplitude of
            // 0.05.
            for (int i = 0; i < 32; ++i) a.left[static_cast<std::size_t>(i)] = a.right[static_cast<std::size_t>(i)] = 0.05f * std::sin(0.0576f * float(b * 32 + i));
            Block c = a;
            used.process_block(a.left, a.right);
            fresh.process_block(c.left, c.right);
            for (std::size_t i = 0; i < 32; ++i) {
                e_used += static_cast<double>(a.left[i]) * a.left[i];
                e_fresh += static_cast<double>(c.left[i]) * c.left[i];
            }
        }
        // The energies of the two chains must agree within 0.5 dB.
        EXPECT_NEAR(10.0 * std::log10(e_used / e_fresh), 0.0, 0.5) << "dB against a fresh enable";
    }
}

// A reverb switched off keeps nothing: switched on again seconds later without input, it is silent.
TEST(FxChain, ReverbSwitchedOnAgainDoesNotReplayItsOldTail) {
    FxParams on = all_off();
    on.reverb_on = true;
    on.reverb_mix = 0.5f;
    // A 10 s undamped decay means a kept tail would still be clearly present 2.5 s after the
    // switch.
    on.reverb_decay_s = 10.0f;
    on.reverb_damp = 0.0f;
    FxParams off = on;
    off.reverb_on = false;
    FxChain chain(SR);
    chain.reset();
    std::mt19937 rng(17);
    for (int b = 0; b < 4500; ++b) {  // 0.5 s of noise, switched off, 2.5 s of silence
        chain.set_params(b < 750 ? on : off);
        Block blk = b < 750 ? noise_block(rng, 32) : Block{std::vector<float>(32), std::vector<float>(32)};
        chain.process_block(blk.left, blk.right);
    }
    float peak = 0.0f;
    for (int b = 0; b < 1500; ++b) {
        chain.set_params(on);
        Block blk{std::vector<float>(32), std::vector<float>(32)};
        chain.process_block(blk.left, blk.right);
        for (std::size_t i = 0; i < 32; ++i) peak = std::max({peak, std::abs(blk.left[i]), std::abs(blk.right[i])});
    }
    // The peak must be exactly zero; any leftover tail would show up here.
    EXPECT_EQ(peak, 0.0f);
}

}  // namespace
}  // namespace kelvo
