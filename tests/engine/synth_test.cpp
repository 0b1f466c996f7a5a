/*
 * Tests a single layer's Synth directly, without the engine. LayerRig renders a note in 32-sample
 * control blocks at an oversampling factor and passes each block through OutputStage down to the
 * host rate. Pitch and spectrum are then measured with zero_crossing_hz and the Hann-windowed
 * magnitude_at. The other tests call render_control_block on raw buffers and inspect LFO 2 phase,
 * voice banks, envelopes, oscillator phases and glide between blocks.
 */
#include "engine/synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "voice/output_stage.h"

namespace kelvo {
namespace {

constexpr float RATE = 48000.0f;

// Writes the raw value by ParamId index with no setter, so a test can shape a LayerState before a
// Synth is built from it.
void set(LayerState& s, ParamId id, float v) { s.values[static_cast<std::size_t>(id)] = v; }

// Renders a layer at `factor` through the output stage to the host rate, in 32-sample control blocks.
struct LayerRig {
    Synth synth;
    OutputStage out{RATE};
    std::uint32_t factor;
    std::vector<float> left, right;

    LayerRig(const LayerState& state, std::uint32_t f) : synth(state, LayerSeeds::for_layer(0), RATE), factor(f) {
        out.set_factor(f);
    }

    void run(int samples) {
        // ol and or_ hold one control block at the oversampled rate, which is 32 × factor and
        // reaches 256 at factor 8; hl and hr hold its 32 host-rate samples.
        float ol[256], or_[256], hl[32], hr[32];
        for (int done = 0; done < samples; done += 32) {
            // The last chunk may be short: 100 samples run as 32, 32, 32 and 4.
            const int n = std::min(32, samples - done);
            std::fill(ol, ol + 256, 0.0f);
            std::fill(or_, or_ + 256, 0.0f);
            const std::size_t over = static_cast<std::size_t>(n) * factor;
            // false and 0.0f leave LFO 2 unlinked; LinkedLfo2FollowsLayer1Phase instead passes
            // true and Layer 1's phase.
            synth.render_control_block({ol, over}, {or_, over}, false, 0.0f, factor);
            out.decimate_block({ol, over}, {or_, over}, {hl, static_cast<std::size_t>(n)},
                               {hr, static_cast<std::size_t>(n)}, factor, synth.is_silent());
            left.insert(left.end(), hl, hl + n);
            right.insert(right.end(), hr, hr + n);
        }
    }
};

// Mean frequency from rising zero crossings (linearly interpolated) of x[from, to).
double zero_crossing_hz(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double first = -1.0, last = -1.0;
    // periods starts at -1 so that it counts the gaps between the first and last crossing, which
    // are the whole periods spanned.
    int periods = -1;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Interpolates the crossing point: with x[i-1] = -0.2 and x[i] = 0.6 it lies 0.2 / 0.8
            // = 0.25 samples after i - 1.
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++periods;
        }
    }
    // Fewer than two crossings return 0 Hz instead of dividing by a zero span.
    return periods > 0 ? periods * RATE / (last - first) : 0.0;
}

// Hann-windowed DFT magnitude of x[from, from + n) at frequency f.
double magnitude_at(const std::vector<float>& x, std::size_t from, std::size_t n, double f) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The Hann weight is 0 at the ends and 1 at the centre, which cuts leakage from the block
        // edges.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        const double ph = 2.0 * std::numbers::pi * f * static_cast<double>(i) / RATE;
        re += w * x[from + i] * std::cos(ph);
        im -= w * x[from + i] * std::sin(ph);
    }
    return std::hypot(re, im) / static_cast<double>(n);
}

// The factory patch with Osc 2 silenced and the vibrato slot off, so pitch tests see neither the
// sub-octave nor vibrato.
LayerState plain_saw() {
    LayerState s = LayerState::factory_default();
    set(s, ParamId::osc2_level, 0.0f);
    s.slots[1].on = 0;  // slot 2: LFO 1 vibrato
    return s;
}

TEST(Synth, RendersKey69At440HzAtEveryFactor) {
    for (std::uint32_t factor : {2u, 4u, 8u}) {
        SCOPED_TRACE(factor);
        LayerRig rig(plain_saw(), factor);
        ASSERT_TRUE(rig.synth.note_on(0, 69, 1.0f).has_value());
        rig.run(24000);
        // Skip the attack and decay; 0.3 s of sustain is 132 periods.
        const double hz = zero_crossing_hz(rig.left, 9600, 24000);
        EXPECT_NEAR(hz, 440.0, 440.0 * 0.0005);
        EXPECT_GT(magnitude_at(rig.left, 8192, 8192, 440.0), 0.05);
        EXPECT_EQ(rig.left, rig.right) << "a centred single voice is the same on both sides";
    }
}

TEST(Synth, DefaultOsc2AddsAnOctaveBelow) {
    LayerRig with(LayerState::factory_default(), 2);
    LayerRig without(plain_saw(), 2);
    for (LayerRig* r : {&with, &without}) {
        r->synth.note_on(0, 69, 1.0f);
        r->run(24000);
    }
    // 220 Hz is an octave below the 440 Hz of key 69, and the plain saw must have almost none of
    // it.
    const double sub_with = magnitude_at(with.left, 8192, 8192, 220.0);
    const double sub_without = magnitude_at(without.left, 8192, 8192, 220.0);
    EXPECT_GT(sub_with, 0.03);
    EXPECT_LT(sub_without, sub_with * 0.01);
    // Nothing between the two partials.
    EXPECT_LT(magnitude_at(with.left, 8192, 8192, 330.0), sub_with * 0.01);
}

TEST(Synth, ReleasedNoteDecaysToSilenceAndFreesItsVoices) {
    LayerRig rig(LayerState::factory_default(), 2);
    rig.synth.state().values[static_cast<std::size_t>(ParamId::stack_width)] = 2.0f;  // four voices
    rig.synth.note_on(0, 60, 0.8f);
    rig.run(4800);
    int active = 0;
    for (auto a : rig.synth.voices().active) active += a;
    EXPECT_EQ(active, 4);
    EXPECT_FALSE(rig.synth.is_silent());

    rig.synth.note_off(0, 60);
    // Env 2 releases exponentially over 0.3 s: idle after about 1.84 x 0.3 s, then an 8 ms fade.
    rig.run(26000);
    // 26000 samples after note-off is 0.54 s, short of the roughly 0.56 s (0.552 s to idle plus
    // the 8 ms fade) that the release needs.
    EXPECT_FALSE(rig.synth.is_silent()) << "still releasing at 0.54 s";
    rig.run(10000);
    float peak_end = 0.0f;
    // The last 4800 samples (0.1 s) end 36000 samples, or 0.75 s, after note-off, well past the
    // end of the release.
    for (std::size_t i = rig.left.size() - 4800; i < rig.left.size(); ++i) peak_end = std::max(peak_end, std::fabs(rig.left[i]));
    EXPECT_TRUE(rig.synth.is_silent());
    EXPECT_EQ(peak_end, 0.0f);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(rig.synth.bank(0).voice_gain(l), 1.0f) << "gain is back at 1 after the end";
}

TEST(Synth, Lfo2StepsOncePerControlPeriodAt5Hz) {
    Synth synth(LayerState::factory_default(), LayerSeeds::for_layer(0), RATE);
    float buf[64] = {};
    synth.render_control_block({buf, 64}, {buf, 64}, false, 0.0f, 2);
    // At factor 2 a 64-sample block is 32 host samples, so the control rate is 48000 / 32 = 1500
    // Hz and a 5 Hz LFO steps 5 / 1500 = 1/300 per period.
    EXPECT_FLOAT_EQ(synth.control_rate(), 1500.0f);
    EXPECT_FLOAT_EQ(synth.lfo2_increment(), 1.0f / 300.0f);
    // One block is one step, taken at its start.
    EXPECT_FLOAT_EQ(synth.lfo2_phase(), 1.0f / 300.0f);
    // The step comes at the period's start; the rest of a period split into single samples adds nothing,
    // so the phase has the bits of two whole blocks.
    synth.render_control_block({buf, 2}, {buf, 2}, false, 0.0f, 2, 0);
    const float two = synth.lfo2_phase();
    // Positions 1 to 31 finish the period one sample at a time, with the last argument varied, and
    // none of them may move the phase.
    for (int pos = 1; pos < 32; ++pos) synth.render_control_block({buf, 2}, {buf, 2}, false, 0.0f, 2, pos, pos % 3 != 0);
    EXPECT_EQ(synth.lfo2_phase(), two);
    Synth whole(LayerState::factory_default(), LayerSeeds::for_layer(0), RATE);
    whole.render_control_block({buf, 64}, {buf, 64}, false, 0.0f, 2);
    whole.render_control_block({buf, 64}, {buf, 64}, false, 0.0f, 2);
    // Two whole blocks must reach a bit-identical phase, so splitting a period changes nothing.
    EXPECT_EQ(whole.lfo2_phase(), two);
}

TEST(Synth, LinkedLfo2FollowsLayer1Phase) {
    LayerState s1 = LayerState::factory_default();
    set(s1, ParamId::lfo2_rate, 7.0f);
    LayerState s2 = LayerState::factory_default();
    set(s2, ParamId::lfo2_shape, 4.0f);  // Square
    set(s2, ParamId::lfo2_rate, 0.5f);   // ignored while linked
    // While linked, Layer 2 ignores its own rate and takes Layer 1's phase each block. Its square
    // shape reads +1 below phase 0.5 and -1 from 0.5 on.
    Synth l1(s1, LayerSeeds::for_layer(0), RATE);
    Synth l2(s2, LayerSeeds::for_layer(1), RATE);
    float buf[64] = {};
    for (int b = 0; b < 600; ++b) {
        l1.render_control_block({buf, 64}, {buf, 64}, false, 0.0f, 2);
        l2.render_control_block({buf, 64}, {buf, 64}, true, l1.lfo2_phase(), 2);
        ASSERT_EQ(l2.lfo2_phase(), l1.lfo2_phase());
        ASSERT_EQ(l2.lfo2_value(), l1.lfo2_phase() < 0.5f ? 1.0f : -1.0f);
    }
}

TEST(Synth, SampleAndHoldLfo2ChangesOncePerCycle) {
    LayerState s = LayerState::factory_default();
    set(s, ParamId::lfo2_shape, 5.0f);
    Synth synth(s, LayerSeeds::for_layer(0), RATE);
    float buf[64] = {};
    int changes = 0;
    float last = 0.0f;
    for (int b = 0; b < 1520; ++b) {  // just over one second: five cycles
        synth.render_control_block({buf, 64}, {buf, 64}, false, 0.0f, 2);
        const float v = synth.lfo2_value();
        // A change in value may come only in the block where the phase has just wrapped, while it
        // is still below one increment.
        if (v != last) {
            ++changes;
            EXPECT_LT(synth.lfo2_phase(), synth.lfo2_increment()) << "changes only at the wrap";
        }
        last = v;
    }
    // 1520 blocks × 32 / 48000 = 1.013 s, which is five wraps at 5 Hz.
    EXPECT_EQ(changes, 5);
}

TEST(Synth, RenderParamsFromLayerValues) {
    LayerState s = LayerState::factory_default();
    set(s, ParamId::osc1_coarse, 7.0f);  // index 14
    set(s, ParamId::osc1_octave, 4.0f);  // index 8
    set(s, ParamId::osc1_fine, 50.0f);
    set(s, ParamId::portamento_time, 0.2f);
    set(s, ParamId::pitch_bend_range, 2.0f);
    set(s, ParamId::master_tune, 1.0f);
    set(s, ParamId::layer_detune, 50.0f);
    Synth synth(s, LayerSeeds::for_layer(0), RATE);
    synth.set_pitch_bend(-0.5f);
    RenderParams p = synth.render_params(4);
    // 55.5 matches 4 × 12 + 7 semitones plus 50 cents.
    EXPECT_FLOAT_EQ(p.osc1_tuning, 55.5f);
    EXPECT_FLOAT_EQ(p.osc2_tuning, -12.0f) << "Osc 2 defaults an octave down";
    EXPECT_FLOAT_EQ(p.glide_time, 0.2f);
    // Bend -0.5 × range 2 = -1, master tune adds +1, and layer detune of 50 cents adds +0.5.
    EXPECT_FLOAT_EQ(p.pitch_offset, -1.0f + 1.0f + 0.5f);
    EXPECT_FLOAT_EQ(p.rate, 192000.0f);
    EXPECT_EQ(p.routes.count, 3) << "the three default routes";

    synth.state().values[static_cast<std::size_t>(ParamId::stack_width)] = 2.0f;  // width 4
    p = synth.render_params(4);
    // At width 4 glide_time comes out as 0.03 instead of the 0.2 portamento setting.
    EXPECT_FLOAT_EQ(p.glide_time, 0.03f);
}

TEST(Synth, SingleVoicesStartAtGoldenRatioPhasesUnlessFree) {
    LayerState s = LayerState::factory_default();
    Synth synth(s, LayerSeeds::for_layer(0), RATE);
    synth.note_on(0, 60, 1.0f);
    synth.note_on(0, 64, 1.0f);
    const PolyOscillator& o1 = synth.bank(0).osc1();
    // Voice 0 starts at 0.618034, the golden ratio's fractional part; voice 1 starts at twice
    // that, 1.236068, wrapped to 0.236068.
    EXPECT_NEAR(o1.phase[0], 0.618034f, 1e-6f);
    EXPECT_NEAR(o1.phase[1], 0.236068f, 1e-5f);
    EXPECT_EQ(synth.bank(0).osc2().phase[1], o1.phase[1]);

    set(s, ParamId::osc1_free_run, 1.0f);
    Synth free_run(s, LayerSeeds::for_layer(0), RATE);
    float buf[64] = {};
    free_run.note_on(0, 60, 1.0f);
    free_run.render_control_block({buf, 64}, {buf, 64}, false, 0.0f, 2);
    // Idle lanes run too, so lane 1's Osc 1 is somewhere mid-cycle; the trigger leaves it there.
    const float running = free_run.bank(0).osc1().phase[1];
    free_run.note_on(0, 60, 1.0f);
    // With Osc 1 free running, the retrigger leaves its phase where rendering left it, while Osc 2
    // still gets the golden-ratio start.
    EXPECT_EQ(free_run.bank(0).osc1().phase[1], running);
    EXPECT_NEAR(free_run.bank(0).osc2().phase[1], 0.236068f, 1e-5f);
}

TEST(Synth, StackNotesStartEveryVoiceOfTheStack) {
    LayerState s = LayerState::factory_default();
    set(s, ParamId::stack_width, 5.0f);  // 32
    Synth synth(s, LayerSeeds::for_layer(0), RATE);
    EXPECT_EQ(synth.note_on(0, 60, 1.0f), 0);
    float l[64] = {}, r[64] = {};
    synth.render_control_block({l, 64}, {r, 64}, false, 0.0f, 2);
    for (int b = 0; b < SYNTH_BANKS; ++b) {
        for (int lane = 0; lane < BANK_LANES; ++lane) {
            // After one block every lane of every bank holds key 60 and is in its attack.
            EXPECT_EQ(synth.bank(b).glide_note(lane), 60.0f) << "bank " << b << " lane " << lane;
            EXPECT_EQ(synth.bank(b).env2(lane).stage, AdsrStage::Attack);
        }
    }
    // Stack gain is 1 / sqrt(width), about 0.177 for 32 voices.
    EXPECT_EQ(synth.voices().stack_gain(), 1.0f / std::sqrt(32.0f));
}

TEST(Synth, SoloLegatoGlidesWithoutRetriggering) {
    LayerState s = LayerState::factory_default();
    set(s, ParamId::voice_mode, 1.0f);
    set(s, ParamId::legato, 1.0f);
    set(s, ParamId::portamento_time, 0.05f);
    Synth synth(s, LayerSeeds::for_layer(0), RATE);
    float l[64], r[64];
    auto block = [&] {
        std::fill(l, l + 64, 0.0f);
        synth.render_control_block({l, 64}, {r, 64}, false, 0.0f, 2);
    };
    synth.note_on(0, 60, 1.0f);
    for (int b = 0; b < 900; ++b) block();  // past the exponential decay
    ASSERT_EQ(synth.bank(0).env2(0).stage, AdsrStage::Sustain);
    // The legato note starts no new voice, and the envelope must stay in sustain.
    EXPECT_FALSE(synth.note_on(0, 67, 1.0f).has_value()) << "legato starts no voice";
    block();
    EXPECT_EQ(synth.bank(0).env2(0).stage, AdsrStage::Sustain) << "the envelope carries on";
    // Glide is one-pole per 32-sample block: g = 1 - exp(-32 / 2400) ≈ 0.0132, so after one block
    // the note is about 60.093.
    const float g = 1.0f - std::exp(-32.0f / (RATE * 0.05f));
    EXPECT_NEAR(synth.bank(0).glide_note(0), 60.0f + 7.0f * g, 1e-4f);
    // 1500 more blocks, which is 1 s or 20 glide time constants, bring the note within 0.001 of
    // 67.
    for (int b = 0; b < 1500; ++b) block();
    EXPECT_NEAR(synth.bank(0).glide_note(0), 67.0f, 1e-3f);
}

TEST(Synth, ResetSilencesEverything) {
    Synth synth(LayerState::factory_default(), LayerSeeds::for_layer(0), RATE);
    synth.note_on(0, 60, 1.0f);
    float l[64] = {}, r[64] = {};
    synth.render_control_block({l, 64}, {r, 64}, false, 0.0f, 2);
    // reset() right after a sounding block must leave the layer silent and make the next block all
    // zeros.
    synth.reset();
    EXPECT_TRUE(synth.is_silent());
    std::fill(l, l + 64, 0.0f);
    synth.render_control_block({l, 64}, {r, 64}, false, 0.0f, 2);
    for (float x : l) EXPECT_EQ(x, 0.0f);
}

}  // namespace
}  // namespace kelvo
