/*
 * Checks the PARAMS table of ParamSpec entries and the helpers around it: names, kinds, ranges,
 * defaults and CLAP ids; the mirroring of layer 2 onto layer 1; clamping, normalising and their
 * round trips; text formatting and parsing; mapping between table indices and ParamId; conversion
 * from table values to engine values; and the factory LayerState. Many checks run over every
 * parameter up to PARAM_COUNT, so a new table entry must clamp its own default, round-trip through
 * normalisation and reparse its own text. The spot rows also fix the layout that the later id
 * tests depend on.
 */
#include "patch/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "patch/layer_state.h"

namespace kelvo {
namespace {

// Looks up a table entry by its plain int index, which is also its CLAP id.
const ParamSpec& P(int i) { return PARAMS[static_cast<std::size_t>(i)]; }

TEST(ParamTable, SpotChecksAgainstTheTables) {
    struct Row {
        int index;
        const char* name;
        ParamKind kind;
        float min, max, def;
        const char* unit;
        int precision;
        bool automatable;
    };
    // Layer 2 entries sit 75 indices after their layer 1 twins (Cutoff is 19 and 94), shared
    // parameters start at 150, and routing fields from 185 on are not automatable.
    const Row rows[] = {
        {0, "L1 Osc 1 Wave", ParamKind::Stepped, 0, 3, 2, "", 0, true},
        {1, "L1 Osc 1 Coarse", ParamKind::Stepped, 0, 14, 7, "", 0, true},
        {10, "L1 Osc 2 Octave", ParamKind::Stepped, 0, 8, 3, "", 0, true},
        {19, "L1 Cutoff", ParamKind::Continuous, 16.3516f, 16000, 1000, "Hz", 1, true},
        {27, "L1 Env 1 Attack", ParamKind::Continuous, 0.001f, 10, 0.005f, "s", 3, true},
        {41, "L1 Layer Detune", ParamKind::Continuous, -50, 50, 0, "ct", 1, true},
        {57, "L1 Phase", ParamKind::Continuous, 0, 1, 1, "", 2, true},
        {60, "L1 Slot 2 Depth", ParamKind::Continuous, -1, 1, 0.160918f, "", 2, true},
        {74, "L1 Slot 16 Depth", ParamKind::Continuous, -1, 1, 0, "", 2, true},
        {94, "L2 Cutoff", ParamKind::Continuous, 16.3516f, 16000, 1000, "Hz", 1, true},
        {149, "L2 Slot 16 Depth", ParamKind::Continuous, -1, 1, 0, "", 2, true},
        {150, "Bend Range", ParamKind::Continuous, 0, 12, 2, "st", 2, true},
        {165, "Phaser Stereo", ParamKind::Continuous, 0, 180, 180, "\u00B0", 0, true},
        {171, "Ping-Pong", ParamKind::Toggle, 0, 1, 1, "", 0, true},
        {184, "Dyn Mix", ParamKind::Continuous, 0, 1, 1, "", 2, true},
        {185, "L1 Slot 1 On", ParamKind::Toggle, 0, 1, 1, "", 0, false},
        {186, "L1 Slot 1 Source", ParamKind::Stepped, 0, 12, 2, "", 0, false},
        {187, "L1 Slot 1 Dest", ParamKind::Stepped, 0, 15, 6, "", 0, false},
        {188, "L1 Slot 1 Curve", ParamKind::Stepped, 0, 11, 0, "", 0, false},
        {192, "L1 Slot 2 Source", ParamKind::Stepped, 0, 12, 3, "", 0, false},
        {198, "L1 Slot 3 Source", ParamKind::Stepped, 0, 12, 11, "", 0, false},
        {199, "L1 Slot 3 Dest", ParamKind::Stepped, 0, 15, 8, "", 0, false},
        {281, "L2 Slot 1 On", ParamKind::Toggle, 0, 1, 1, "", 0, false},
        {376, "L2 Slot 16 Scale Curve", ParamKind::Stepped, 0, 11, 0, "", 0, false},
        {377, "Layer 2", ParamKind::Toggle, 0, 1, 0, "", 0, false},
        {379, "Split Point", ParamKind::Stepped, 0, 127, 60, "", 0, false},
        {380, "LFO 2 Link", ParamKind::Toggle, 0, 1, 0, "", 0, false},
        {385, "L1 Arp Rate", ParamKind::Stepped, 0, 5, 3, "", 0, true},
        {386, "L1 Arp Gate", ParamKind::Continuous, 5, 100, 50, "%", 0, true},
        {394, "L2 Arp Swing", ParamKind::Continuous, 0, 50, 0, "%", 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const ParamSpec& p = P(r.index);
        EXPECT_EQ(p.name_text(), std::string_view(r.name));
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.min, r.min);
        EXPECT_EQ(p.max, r.max);
        EXPECT_EQ(p.default_value, r.def);
        EXPECT_EQ(p.unit, r.unit);
        // Precision matters only for continuous values, so it is not checked for stepped or toggle
        // rows.
        if (r.kind == ParamKind::Continuous) {
            EXPECT_EQ(p.precision, r.precision);
        }
        EXPECT_EQ(p.automatable, r.automatable);
        EXPECT_EQ(p.clap_id, static_cast<std::uint32_t>(r.index));
    }
}

TEST(ParamTable, LayerTwoMirrorsLayerOneAndEveryEntryIsSound) {
    for (int i = 0; i < LAYER_BLOCK; ++i) {
        const ParamSpec& a = P(i);
        const ParamSpec& b = P(i + LAYER_BLOCK);
        // Twin names differ only in their first two characters, "L1" against "L2".
        EXPECT_EQ("L2" + std::string(a.name_text().substr(2)), b.name_text());
        EXPECT_EQ(a.min, b.min);
        EXPECT_EQ(a.max, b.max);
        EXPECT_EQ(a.default_value, b.default_value);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.scale, b.scale);
    }
    for (int i = 0; i < PARAM_COUNT; ++i) {
        const ParamSpec& p = P(i);
        EXPECT_LE(p.min, p.max) << i;
        // A default outside its range would come back changed from clamp.
        EXPECT_EQ(p.clamp(p.default_value), p.default_value) << i << " default outside its range";
        if (p.kind == ParamKind::Stepped) {
            // Stepped values count from 0, so Wave, with a range of 0..3, needs 4 labels.
            EXPECT_EQ(p.labels.size(), static_cast<std::size_t>(p.max) + 1) << i;
        }
    }
}

TEST(ParamSpec, ClampRoundsDiscreteHalvesAwayFromZero) {
    const ParamSpec& cross_mod = P(15);  // 0-4 choice
    // Discrete values round to the nearest step with halves going away from zero (2.5 → 3), and
    // values outside the range go to the nearest end.
    EXPECT_EQ(cross_mod.clamp(3.7f), 4.0f);
    EXPECT_EQ(cross_mod.clamp(2.5f), 3.0f);
    EXPECT_EQ(cross_mod.clamp(9.0f), 4.0f);
    EXPECT_EQ(cross_mod.clamp(-1.0f), 0.0f);
    // Entry 4 is continuous: 1.5 is clamped to its maximum 1, but 0.123 is not rounded to a step.
    EXPECT_EQ(P(4).clamp(1.5f), 1.0f);
    EXPECT_EQ(P(4).clamp(0.123f), 0.123f);
    EXPECT_EQ(P(4).clamp(std::nanf("")), 0.8f) << "NaN must not reach the engine";
}

TEST(ParamSpec, SkewedScalesPutTheirMidAtTheCentre) {
    // Cutoff is skewed so that 800 Hz, not the linear midpoint near 8008 Hz, sits at 0.5.
    EXPECT_FLOAT_EQ(P(19).normalize(800.0f), 0.5f);
    EXPECT_EQ(P(19).normalize(16.3516f), 0.0f);
    EXPECT_EQ(P(19).normalize(16000.0f), 1.0f);
    EXPECT_FLOAT_EQ(P(55).denormalize(0.5f), 0.1f);  // Glide Time: exponential case (min 0)
    // Detune is not linear: 0.75 gives 20 ct where a linear scale would give 25, and 0 ct still
    // sits at the centre.
    EXPECT_FLOAT_EQ(P(41).denormalize(0.75f), 20.0f);
    EXPECT_FLOAT_EQ(P(41).denormalize(0.25f), -20.0f);
    EXPECT_EQ(P(41).normalize(0.0f), 0.5f);
    // Both ends must map exactly so that the full range of the scale is reachable.
    EXPECT_EQ(P(19).denormalize(0.0f), 16.3516f);
    EXPECT_EQ(P(19).denormalize(1.0f), 16000.0f);
}

TEST(ParamSpec, NormaliseRoundTripsForEveryParameter) {
    for (int i = 0; i < PARAM_COUNT; ++i) {
        const ParamSpec& p = P(i);
        for (int k = 0; k <= 20; ++k) {
            // 21 evenly spaced positions from 0 to 1 in steps of 0.05.
            const float n = static_cast<float>(k) / 20.0f;
            const float v = p.denormalize(n);
            ASSERT_GE(v, p.min) << i;
            ASSERT_LE(v, p.max) << i;
            // Discrete values land on a step, so their round trip must be exact.
            if (p.discrete()) {
                EXPECT_EQ(p.denormalize(p.normalize(v)), v) << i;
            } else {
                EXPECT_NEAR(p.normalize(v), n, 2e-5f) << p.name_text() << " at " << n;
                // The tolerance is relative, 1e-5 of the value, plus 1e-6 for values near zero.
                EXPECT_NEAR(p.denormalize(p.normalize(v)), v, std::fabs(v) * 1e-5f + 1e-6f) << p.name_text();
            }
        }
    }
}

TEST(ParamSpec, FormatExamples) {
    struct Case {
        int index;
        float value;
        const char* text;
    };
    // Coarse index 7 shows as "0 st", split-point notes put 60 at C4 and 0 at C-1, and source 0
    // shows as an em dash.
    const Case cases[] = {
        {19, 1000.0f, "1000.0 Hz"},
        {27, 0.005f, "0.005 s"},
        {4, 0.8f, "0.80"},
        {165, 180.0f, "180 \u00B0"},
        {1, 7.0f, "0 st"},
        {0, 2.0f, "Saw"},
        {379, 60.0f, "C4"},
        {379, 0.0f, "C-1"},
        {379, 127.0f, "G9"},
        {379, 61.0f, "C#4"},
        {6, 1.0f, "On"},
        {6, 0.0f, "Off"},
        {186, 0.0f, "\u2014"},
        {51, 5.0f, "32"},
        {386, 50.0f, "50 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(P(c.index).format(c.value), c.text);
    }
}

TEST(ParamSpec, ParseExamples) {
    struct Case {
        int index;
        const char* text;
        std::optional<float> value;
    };
    // Labels match regardless of case, bare numbers are read as indices and clamped ("9" → 3),
    // units and surrounding spaces are optional, and a malformed or empty string gives nullopt.
    const Case cases[] = {
        {19, "440 Hz", 440.0f},
        {178, " -3.5dB", -3.5f},
        {0, "saw", 2.0f},
        {0, "SAW", 2.0f},
        {0, "2", 2.0f},
        {0, "9", 3.0f},
        {0, "abc", std::nullopt},
        {19, "1.2.3", std::nullopt},
        {19, "", std::nullopt},
        {19, "-", std::nullopt},
        {19, "+100", 100.0f},
        {19, "100000", 16000.0f},
        {6, "on", 1.0f},
        {171, "OFF", 0.0f},
        {185, "On", 1.0f},
        {379, "c#4", 61.0f},
        {1, " 0 st ", 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(P(c.index).name_text()) + " <- \"" + c.text + "\"");
        EXPECT_EQ(P(c.index).parse(c.text), c.value);
    }
}

// format rounds to the display precision, so parse(format(v)) == v cannot hold; the text must be a fixed point.
TEST(ParamSpec, TextConversionIsIdempotentForEveryParameter) {
    for (int i = 0; i < PARAM_COUNT; ++i) {
        const ParamSpec& p = P(i);
        for (int k = 0; k <= 10; ++k) {
            const float v = p.denormalize(static_cast<float>(k) / 10.0f);
            const std::string s1 = p.format(v);
            const auto v1 = p.parse(s1);
            ASSERT_TRUE(v1.has_value()) << p.name_text() << " cannot parse \"" << s1 << "\"";
            // One format-then-parse cycle must reach text that formats the same again.
            EXPECT_EQ(p.format(*v1), s1) << p.name_text();
            EXPECT_EQ(p.parse(p.format(*v1)), v1) << p.name_text();
        }
    }
}

TEST(EngineIds, MapsBetweenNumberings) {
    // Layer 1 adds 75 to a layered id (Cutoff 19 → 94), while shared ids such as bend range stay
    // at 150 for either layer.
    EXPECT_EQ(clap_id_of(1, ParamId::cutoff), 94);
    EXPECT_EQ(clap_id_of(0, ParamId::cutoff), 19);
    EXPECT_EQ(clap_id_of(1, ParamId::pitch_bend_range), 150);
    EXPECT_EQ(clap_id_of(0, ParamId::stack_width), 51);
    EXPECT_EQ(clap_id_of(1, ParamId::stack_distrib), 133);
    EXPECT_EQ(clap_id_of(0, ParamId::master_tune), 151);
    EXPECT_EQ(clap_id_of(0, ParamId::dynamics_mix), 184);
    EXPECT_EQ(clap_id_of(1, ParamId::matrix_slot0_depth), 134);
    EXPECT_EQ(slot_depth(0), ParamId::matrix_slot0_depth);
    EXPECT_EQ(slot_depth(15), ParamId::matrix_slot15_depth);
    // Slot depth ids exist only for slots 0..15.
    EXPECT_EQ(slot_depth(16), std::nullopt);
    EXPECT_EQ(slot_depth(-1), std::nullopt);
    // Every ParamId is reachable and maps back to itself.
    for (int id = 0; id < PARAM_ID_COUNT; ++id) {
        const int index = clap_id_of(0, static_cast<ParamId>(id));
        ASSERT_GE(index, 0) << id;
        EXPECT_EQ(param_id_of(index), static_cast<ParamId>(id));
        EXPECT_EQ(param_desc(static_cast<ParamId>(id)).key.empty(), false) << id;
    }
    // Routing fields such as Slot 1 On at 185 have no ParamId.
    EXPECT_EQ(param_id_of(185), std::nullopt);
}

TEST(EngineIds, EngineValuesAndDisplay) {
    // Coarse is its index minus 7 and Octave its index minus 4; choices and continuous values pass
    // through unchanged.
    EXPECT_EQ(kelvo_value(1, 7.0f), 0.0f);    // Osc 1 Coarse index 7 is 0 semitones
    EXPECT_EQ(kelvo_value(3, 0.0f), -4.0f);   // Osc 1 Octave index 0 is -4 octaves
    // 76 is Osc 1 Coarse of layer 2 (1 + 75): index 14 gives +7.
    EXPECT_EQ(kelvo_value(76, 14.0f), 7.0f);  // Layer 2 Osc 1 Coarse
    EXPECT_EQ(kelvo_value(0, 2.0f), 2.0f);    // choices keep their index
    EXPECT_EQ(kelvo_value(19, 440.0f), 440.0f);
    EXPECT_EQ(kelvo_value(300, 3.0f), 3.0f);
    EXPECT_EQ(param_desc(ParamId::lfo1_rate).display(5.0f), "5 Hz");
    EXPECT_EQ(param_desc(ParamId::resonance).display(0.2f), "0.2");
    EXPECT_EQ(param_desc(ParamId::osc1_coarse).display(-7.0f), "-7 st");
    // 9 is past the four labels of Wave yet still shows "Pulse".
    EXPECT_EQ(param_desc(ParamId::osc1_wave).display(9.0f), "Pulse");
    EXPECT_EQ(param_desc(ParamId::lfo1_sync).display(0.5f), "On");
    EXPECT_EQ(param_desc(*slot_depth(0)).name, "Slot 1 Depth");
    EXPECT_EQ(param_desc(*slot_depth(0)).default_value, 0.0f);
}

// Values are in engine units, not table indices: the Osc 2 Octave table default of index 3 reads
// as 3 − 4 = −1.
TEST(LayerState, FactoryDefault) {
    const LayerState s = LayerState::factory_default();
    EXPECT_EQ(s.value(ParamId::osc1_coarse), 0.0f);
    EXPECT_EQ(s.value(ParamId::osc2_octave), -1.0f);
    EXPECT_EQ(s.value(ParamId::cutoff), 1000.0f);
    EXPECT_EQ(s.value(ParamId::master_volume), 0.7f);
    // The first three slots start switched on, and every slot after them starts off with depth 0.
    EXPECT_EQ(s.slots[0].on, 1);
    EXPECT_EQ(s.slots[0].source, 2);
    EXPECT_EQ(s.slots[0].dest, 6);
    EXPECT_EQ(s.slots[0].depth, 1.0f);
    EXPECT_EQ(s.slots[1].source, 3);
    EXPECT_EQ(s.slots[1].dest, 1);
    EXPECT_EQ(s.slots[1].depth, 0.160918f);
    EXPECT_EQ(s.slots[2].source, 11);
    EXPECT_EQ(s.slots[2].dest, 8);
    // Slot 3's depth is read through its ParamId and is 1.
    EXPECT_EQ(s.value(*slot_depth(2)), 1.0f);
    for (int k = 3; k < MATRIX_SLOTS; ++k) {
        EXPECT_EQ(s.slots[static_cast<std::size_t>(k)].on, 0);
        EXPECT_EQ(s.slots[static_cast<std::size_t>(k)].depth, 0.0f);
    }
}

}  // namespace
}  // namespace kelvo
