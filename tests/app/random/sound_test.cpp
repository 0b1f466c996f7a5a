// Building blocks the recipes share: synced rates, matrix slots, cross modulation, motion and voicing.
#include "app/random/sound.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/random/randomiser.h"
#include "app/random/recipes.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

using P = ParamId;

// Converts a layer and parameter id to a flat index with clap_id_of and reads it without a bounds
// check, so the vector must be a full parameter vector such as the one default_values() returns.
float value_at(const std::vector<float>& v, int layer, ParamId id) {
    return v[static_cast<std::size_t>(clap_id_of(layer, id))];
}
// The flat position of field f in matrix slot `slot` of the layer, taken from routing_index.
float route_at(const std::vector<float>& v, int layer, int slot, SlotField f) {
    return v[static_cast<std::size_t>(routing_index(layer, slot, static_cast<int>(f)))];
}
// Depths sit inside the layer's own block, one per slot, right after its LAYER_SOUND_PARAMS sound
// parameters. For example, layer 1 slot 3 is at LAYER_BLOCK + LAYER_SOUND_PARAMS + 3.
float depth_at(const std::vector<float>& v, int layer, int slot) {
    return v[static_cast<std::size_t>(layer * LAYER_BLOCK + LAYER_SOUND_PARAMS + slot)];
}
// Slots from the first free one that are switched on.
int added_routings(const std::vector<float>& v, int layer) {
    int n = 0;
    // Only an On field of exactly 1.0 counts, and the slots below FIRST_FREE_SLOT are never looked
    // at, so whatever the defaults route there is never counted.
    for (int s = Sound::FIRST_FREE_SLOT; s < MATRIX_SLOTS; ++s) n += route_at(v, layer, s, SlotField::On) == 1.0f;
    return n;
}

// Covers four LFO rates across both layers plus the delay time. Each one must round-trip every
// subdivision label.
TEST(Synced, RateSelectsTheNamedSubdivision) {
    const int rates[] = {clap_id_of(0, P::lfo1_rate), clap_id_of(0, P::lfo2_rate), clap_id_of(1, P::lfo1_rate),
                         clap_id_of(1, P::lfo2_rate), clap_id_of(0, P::delay_time)};
    for (const int index : rates) {
        const ParamSpec& spec = PARAMS[static_cast<std::size_t>(index)];
        for (std::size_t i = 0; i < SUBDIVISIONS.size(); ++i) {
            SCOPED_TRACE(std::string(spec.name_text()) + " " + std::string(SUBDIVISIONS[i].label));
            // synced must return a value that subdivision_index maps back to the label's own
            // position. clamp must leave it unchanged, so the value lies inside the parameter's
            // range.
            const float v = synced(index, SUBDIVISIONS[i].label);
            EXPECT_EQ(subdivision_index(spec, v), static_cast<int>(i));
            EXPECT_EQ(spec.clamp(v), v);
        }
    }
}

TEST(SoundSlot, FillsFromSlotFourUntilSixteenAndClampsDepth) {
    for (const int layer : {0, 1}) {
        SCOPED_TRACE(layer);
        Rng rng(7);
        const std::vector<float> defaults = default_values();
        Sound sound(layer, defaults, rng);
        // Fifteen calls for thirteen free slots. The last two find nothing free, and the checks
        // below show they overwrite neither the defaults nor earlier slots.
        for (int k = 0; k < 15; ++k) {
            sound.slot(ModSource::key, ModDest::pan, label::Curve::AbsLog, ModSource::velocity, k % 2 ? 1.5f : -2.0f);
        }
        const std::vector<float> v = sound.take_values();
        for (int s = 0; s < MATRIX_SLOTS; ++s) {
            SCOPED_TRACE(s);
            if (s < Sound::FIRST_FREE_SLOT) {
                for (int f = 0; f < ROUTING_FIELDS; ++f) {
                    EXPECT_EQ(route_at(v, layer, s, SlotField(f)), route_at(defaults, layer, s, SlotField(f)));
                }
                EXPECT_EQ(depth_at(v, layer, s), depth_at(defaults, layer, s));
                continue;
            }
            EXPECT_EQ(route_at(v, layer, s, SlotField::On), 1.0f);
            EXPECT_EQ(route_at(v, layer, s, SlotField::Source), float(ModSource::key));
            EXPECT_EQ(route_at(v, layer, s, SlotField::Dest), float(ModDest::pan));
            EXPECT_EQ(route_at(v, layer, s, SlotField::Curve), float(label::Curve::AbsLog));
            EXPECT_EQ(route_at(v, layer, s, SlotField::ScaleBy), float(ModSource::velocity));
            // slot takes no scale-curve argument, yet every added slot is expected to get Lin.
            EXPECT_EQ(route_at(v, layer, s, SlotField::ScaleCurve), float(label::Curve::Lin));
            // The 13 added slots take the first 13 calls: even calls ask for -2, odd ones for 1.5.
            EXPECT_EQ(depth_at(v, layer, s), (s - Sound::FIRST_FREE_SLOT) % 2 ? 1.0f : -1.0f);
        }
        // Nothing outside the layer's own block, slots and arpeggiator changed.
        for (int i = 0; i < PARAM_COUNT; ++i) {
            // A layer owns its parameter block plus ROUTING_PER_LAYER routing entries, starting at
            // field 0 of its slot 0. Everything else must match the defaults exactly.
            const bool own = (i >= layer * LAYER_BLOCK && i < (layer + 1) * LAYER_BLOCK) ||
                             (i >= routing_index(layer, 0, 0) && i < routing_index(layer, 0, 0) + ROUTING_PER_LAYER);
            if (!own) {
                EXPECT_EQ(v[static_cast<std::size_t>(i)], defaults[static_cast<std::size_t>(i)]) << i;
            }
        }
    }
}

TEST(SoundCrossMod, EachChoiceSetsItsOscillators) {
    struct Case {
        const char* name;
        CrossOdds odds;
    };
    // The odds are one weight per choice. A single 1 forces that choice, and all zeros means no
    // cross modulation.
    const Case cases[] = {
        {"none", {0.0f, 0.0f, 0.0f}},
        {"sync", {1.0f, 0.0f, 0.0f}},
        {"fm", {0.0f, 1.0f, 0.0f}},
        {"ring", {0.0f, 0.0f, 1.0f}},
    };
    std::vector<float> start = default_values();
    // A non-default octave lets the sync case prove that the slave copies Osc 1's starting octave.
    start[static_cast<std::size_t>(clap_id_of(0, P::osc1_octave))] = 3.0f;  // "-1 oct", as a bass sets it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint64_t g = 1; g <= 300; ++g) {
            // Multiplying by an odd constant is a bijection modulo 2^64, so the 300 seeds give
            // distinct, widely spread states.
            Rng rng(g * 0x9E3779B97F4A7C15ull);
            Sound sound(0, start, rng);
            const float amount = rng.uniform();
            sound.cross_mod(c.odds, amount);
            const std::vector<float> v = sound.take_values();
            const auto type = static_cast<label::CrossMod>(value_at(v, 0, P::cross_mod_type));
            const float osc1_oct = value_at(v, 0, P::osc1_octave);
            const float osc2_oct = value_at(v, 0, P::osc2_octave);
            const std::string kind = c.name;
            if (kind == "none") {
                // With every weight zero, the whole vector, routings included, must be untouched.
                ASSERT_EQ(v, start);
            } else if (kind == "sync") {
                ASSERT_EQ(type, label::CrossMod::Sync);
                ASSERT_EQ(osc2_oct, 3.0f);  // the slave keeps Osc 1's original octave
                ASSERT_EQ(value_at(v, 0, P::osc2_coarse), 7.0f);
                // The master either stays in the original octave 3 or moves one octave up to 4.
                ASSERT_TRUE(osc1_oct == 3.0f || osc1_oct == 4.0f);
                ASSERT_GE(value_at(v, 0, P::osc1_level), 0.7f);
                ASSERT_LT(value_at(v, 0, P::osc2_level), 0.2f);
                // A master in the slave's own octave always gets the sweep.
                if (osc1_oct == 3.0f) {
                    // Slot 3 is where the motion test below also finds the first added routing.
                    ASSERT_EQ(route_at(v, 0, 3, SlotField::Dest), float(ModDest::cross_mod_sweep));
                }
            } else if (kind == "fm") {
                ASSERT_EQ(type, label::CrossMod::Fm);
                ASSERT_EQ(value_at(v, 0, P::osc2_level), 0.0f);
                ASSERT_LE(value_at(v, 0, P::osc2_wave), float(label::Wave::Triangle));
                // Octave difference of modulator over carrier. It must stay from one octave below
                // to two above.
                const float ratio = osc2_oct - osc1_oct;
                ASSERT_TRUE(ratio >= -1.0f && ratio <= 2.0f) << ratio;
                ASSERT_GE(value_at(v, 0, P::cross_mod_amount), 0.03f);
                ASSERT_LE(value_at(v, 0, P::cross_mod_amount), 0.25f);
            } else {
                ASSERT_TRUE(type == label::CrossMod::Ring1 || type == label::CrossMod::Ring2);
                ASSERT_EQ(value_at(v, 0, P::osc1_level), 1.0f);
                ASSERT_GE(value_at(v, 0, P::osc2_level), 0.2f);
                ASSERT_LT(value_at(v, 0, P::osc2_level), 0.45f);
                // Ring modulation keeps Osc 2 in Osc 1's octave or exactly one above.
                ASSERT_TRUE(osc2_oct - osc1_oct == 0.0f || osc2_oct - osc1_oct == 1.0f);
            }
        }
    }
}

TEST(SoundMotion, AddsAboutIntensityTimesMostDistinctRoutings) {
    const auto pad = motion_list(SoundKind::Pad);
    for (std::uint64_t g = 1; g <= 500; ++g) {
        Rng rng(g);
        Sound quiet(0, default_values(), rng);
        // Intensity 0 must add nothing whatever the list or count. The same rng then feeds `busy`,
        // so each seed also gives it a different draw.
        quiet.motion(motion_list(SoundKind::Bass), 0.0f, 2);
        ASSERT_EQ(added_routings(quiet.take_values(), 0), 0) << "intensity 0 adds nothing";

        Sound busy(1, default_values(), rng);
        busy.motion(pad, 1.0f, 3);
        const std::vector<float> v = busy.take_values();
        // Exactly the requested count at intensity 1. Together with the loop below, this means the
        // three added routings fill slots 3, 4 and 5.
        ASSERT_EQ(added_routings(v, 1), 3);
        std::set<std::pair<float, float>> seen;
        for (int s = 3; s < 6; ++s) {
            const float source = route_at(v, 1, s, SlotField::Source);
            const float dest = route_at(v, 1, s, SlotField::Dest);
            ASSERT_TRUE(seen.insert({source, dest}).second) << "a candidate is used once";
            bool matched = false;
            // Each added routing must come from the pad list, with that candidate's curve and a
            // depth inside its range.
            for (const MotionCandidate& c : pad) {
                if (float(c.source) == source && float(c.dest) == dest) {
                    matched = true;
                    ASSERT_EQ(route_at(v, 1, s, SlotField::Curve), float(c.curve));
                    // Intensity 1 jitters to 0.9..1, so the depth sits in the top tenth of the range.
                    ASSERT_GE(depth_at(v, 1, s), c.min_depth + 0.9f * (c.max_depth - c.min_depth) - 1e-6f);
                    ASSERT_LE(depth_at(v, 1, s), c.max_depth);
                }
            }
            ASSERT_TRUE(matched);
        }
    }
}

TEST(SoundVoicing, StackSettingsOnlyForWideStacks) {
    const std::vector<float> defaults = default_values();
    int distributed = 0;
    for (std::uint64_t g = 1; g <= 1000; ++g) {
        Rng rng(g);
        Sound narrow(0, defaults, rng);
        // Solo with only W1 weighted. The stack-only parameters must keep their defaults.
        narrow.voicing(true, {{label::Width::W1, 1.0f}}, 0.5f);
        // A first argument of 1 forces a portamento inside 0.02..0.12. With 0, as for the wide
        // sound below, portamento stays 0.
        narrow.glide(1.0f, 0.02f, 0.12f, 0.5f);
        const std::vector<float> n = narrow.take_values();
        ASSERT_EQ(value_at(n, 0, P::voice_mode), float(label::Voice::Solo));
        ASSERT_EQ(value_at(n, 0, P::unison_detune), value_at(defaults, 0, P::unison_detune));
        ASSERT_EQ(value_at(n, 0, P::spread), value_at(defaults, 0, P::spread));
        ASSERT_GE(value_at(n, 0, P::portamento_time), 0.02f);
        ASSERT_LE(value_at(n, 0, P::portamento_time), 0.12f);

        Sound wide(0, defaults, rng);
        // W1 has weight 0, so W4 is always chosen.
        wide.voicing(false, {{label::Width::W1, 0.0f}, {label::Width::W4, 1.0f}}, 0.5f);
        wide.glide(0.0f, 0.02f, 0.12f, 1.0f);
        const std::vector<float> w = wide.take_values();
        ASSERT_EQ(value_at(w, 0, P::stack_width), float(label::Width::W4));
        // With an amount of 0.5 the detune must land in 6 + 16 × (0.4..0.6), that is 12.4 to 15.6.
        ASSERT_GE(value_at(w, 0, P::unison_detune), 6.0f + 16.0f * 0.4f);
        ASSERT_LE(value_at(w, 0, P::unison_detune), 6.0f + 16.0f * 0.6f);
        ASSERT_EQ(value_at(w, 0, P::legato), 0.0f) << "legato is a solo setting";
        ASSERT_EQ(value_at(w, 0, P::portamento_time), 0.0f);
        // Counts the wide stacks whose distribution was switched on, meaning it left 0.
        distributed += value_at(w, 0, P::stack_distrib) != 0.0f;
    }
    // Probability 0.3 over 1000 stacks: 300 expected, standard deviation about 14.5.
    EXPECT_GT(distributed, 230);
    // The bounds are 70 from the mean, about 4.8 standard deviations, so a correct generator fails
    // this only very rarely.
    EXPECT_LT(distributed, 370);
}

}  // namespace
}  // namespace kelvo
