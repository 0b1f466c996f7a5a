/*
 * Tests LFO rates that switch between free-running Hz and tempo-locked subdivisions when a partner
 * sync switch is on. They also cover how knob positions map to subdivision steps, how displayed
 * text follows the partner switch, and that every stepped parameter displays the same text as its
 * spec's own formatter. Values come either from LayerState's factory default or from a flat vector
 * built from each ParamSpec's default_value.
 */
#include "patch/tempo_sync.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "patch/layer_state.h"

namespace kelvo {
namespace {

// Builds a value vector indexed by position in PARAMS, holding each spec's default, so tests can
// set single entries such as a sync switch by index.
std::vector<float> default_values() {
    std::vector<float> v(PARAM_COUNT);
    for (int i = 0; i < PARAM_COUNT; ++i) v[static_cast<std::size_t>(i)] = PARAMS[static_cast<std::size_t>(i)].default_value;
    return v;
}

TEST(TempoSync, SyncedLfoRatesAt120Bpm) {
    LayerState s = LayerState::factory_default();
    auto& v = s.values;
    v[to_int(ParamId::lfo1_sync)] = 1.0f;
    v[to_int(ParamId::lfo1_rate)] = 0.01f;
    // At 120 bpm there are 2 beats per second, so 0.5 Hz is one cycle every four beats. With sync
    // on, the stored value picks a subdivision rather than a rate: 40 gives 24 Hz, which is a 1/32
    // triplet (16 Hz × 1.5).
    EXPECT_FLOAT_EQ(lfo_rate_hz(v, ParamId::lfo1_rate, ParamId::lfo1_sync, 120.0f), 0.5f);
    v[to_int(ParamId::lfo1_rate)] = 40.0f;
    EXPECT_FLOAT_EQ(lfo_rate_hz(v, ParamId::lfo1_rate, ParamId::lfo1_sync, 120.0f), 24.0f);
    v[to_int(ParamId::lfo1_rate)] = 5.0f;
    // An eighth note at 120 bpm lasts 0.25 s, giving 4 Hz.
    EXPECT_FLOAT_EQ(lfo_rate_hz(v, ParamId::lfo1_rate, ParamId::lfo1_sync, 120.0f), 4.0f);  // "1/8"
    v[to_int(ParamId::lfo1_sync)] = 0.0f;
    // With sync off, the stored Hz passes through unchanged, so an exact comparison holds.
    EXPECT_EQ(lfo_rate_hz(v, ParamId::lfo1_rate, ParamId::lfo1_sync, 120.0f), 5.0f);
}

TEST(TempoSync, SubdivisionIndexAtKnobPositions) {
    // Subdivision steps run from 0 at the knob minimum to 17 at its maximum. Spec 167 reaches step
    // 17 at 2.0 where spec 43 needs 40, so each spec is measured against its own range.
    EXPECT_EQ(subdivision_index(PARAMS[43], 0.01f), 0);
    EXPECT_EQ(subdivision_index(PARAMS[43], 5.0f), 9);  // 8.5 rounds up
    EXPECT_EQ(subdivision_index(PARAMS[43], 40.0f), 17);
    EXPECT_EQ(subdivision_index(PARAMS[167], 2.0f), 17);
    EXPECT_EQ(subdivision_index(PARAMS[167], 0.01f), 0);
}

TEST(TempoSync, DisplayFollowsThePartner) {
    auto values = default_values();
    // Partner 44 is still at its default here, so the plain Hz text shows. Setting it to 1 turns
    // the same value into a subdivision name.
    EXPECT_EQ(sync_aware_display(values, 43, 5.0f), "5 Hz");
    values[44] = 1.0f;
    EXPECT_EQ(sync_aware_display(values, 43, 5.0f), "1/8");
    // 118's partner is 119, which is still off, so switching 44 on leaves it in Hz.
    EXPECT_EQ(sync_aware_display(values, 118, 5.0f), "5 Hz") << "Layer 2's rate follows Layer 2's switch";
    values[170] = 1.0f;
    // 167's partner is 170, not the next id, so partners cannot be found by adding one.
    EXPECT_EQ(sync_aware_display(values, 167, 2.0f), "1/32T");
}

TEST(TempoSync, SteppedDisplaysMatchTheHostText) {
    // The engine descriptor counts Coarse and Octave from their engine minimum, so the plug-in's step
    // index must be converted first: step 7 of Coarse is "0 st", not "7 st".
    const auto values = default_values();
    // Every non-continuous spec is walked one step at a time from min to max. Each step must read
    // exactly what spec.format gives for that value.
    for (int i = 0; i < PARAM_COUNT; ++i) {
        const ParamSpec& spec = PARAMS[static_cast<std::size_t>(i)];
        if (spec.kind == ParamKind::Continuous) continue;
        for (float v = spec.min; v <= spec.max; v += 1.0f) {
            ASSERT_EQ(sync_aware_display(values, i, v), spec.format(v)) << spec.name.view() << " at " << v;
        }
    }
    EXPECT_EQ(sync_aware_display(values, 1, 7.0f), "0 st");
    EXPECT_EQ(sync_aware_display(values, 3, 4.0f), "0 oct");
}

TEST(TempoSync, Partners) {
    // The four LFO rates pair with the following id and 167 pairs with 170. Any other id,
    // including one past the table, has no partner.
    EXPECT_EQ(sync_partner_clap_id(43), 44);
    EXPECT_EQ(sync_partner_clap_id(49), 50);
    EXPECT_EQ(sync_partner_clap_id(118), 119);
    EXPECT_EQ(sync_partner_clap_id(124), 125);
    EXPECT_EQ(sync_partner_clap_id(167), 170);
    EXPECT_EQ(sync_partner_clap_id(19), std::nullopt);
    EXPECT_EQ(sync_partner_clap_id(300), std::nullopt);
}

}  // namespace
}  // namespace kelvo
