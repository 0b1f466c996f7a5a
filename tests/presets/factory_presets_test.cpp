// Factory presets: every text is canonical, loads unchanged and differs from the defaults exactly as designed.
#include "presets/factory_presets.h"

#include <gtest/gtest.h>

#include <bit>

#include "patch/params.h"
#include "presets/preset.h"

namespace kelvo {
namespace {

// "Name=value; ..." for every parameter a preset sets away from its default, in table order.
std::string differences(const std::vector<float>& values) {
    // The result lists only parameters whose value differs from PARAMS[i].default_value, joined by
    // "; " and in table order. An empty string therefore means the preset matches every default.
    std::string out;
    for (int i = 0; i < PARAM_COUNT; ++i) {
        // The comparison is exact, so a value that differs from its default by any rounding still
        // appears in the list.
        if (values[i] == PARAMS[i].default_value) continue;
        if (!out.empty()) out += "; ";
        // Values print in their shortest text form, which is why the sheets below can spell them
        // as "0.45" or "180".
        out += std::string(PARAMS[i].name_text()) + "=" + shortest_float_text(values[i]);
    }
    return out;
}

// For each factory preset, this parses its text, checks the header fields, and writes it back byte
// for byte. It then checks that clamping leaves every listed value bit-identical.
TEST(FactoryPresets, TextsAreCanonicalAndLoadWithoutClampingOrRounding) {
    for (const FactoryPreset& f : FACTORY_PRESETS) {
        // Failures inside the loop are labelled with the preset's name, so one bad entry is easy
        // to find among many.
        SCOPED_TRACE(f.name);
        const auto parsed = Preset::parse(f.text);
        // The ASSERT ends this test on a parse error, because the value() call on the next line
        // needs a successful result.
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        const Preset& p = parsed.value();
        EXPECT_EQ(p.name, f.name);
        EXPECT_EQ(p.category, std::string(f.category));
        EXPECT_EQ(p.author, "Ondrel Labs");
        EXPECT_TRUE(p.comment && !p.comment->empty());
        // Factory texts carry neither a product nor a version header, unlike files that are
        // exported with a build.
        EXPECT_FALSE(p.product || p.version);
        // Writing the parsed preset gives the same bytes: header order, labels and number forms all canonical.
        EXPECT_EQ(p.to_text(PARAMS), f.text);

        // Only "Split Arp and Pad" lists every parameter. Every other preset lists ids 0 to
        // ARP_FIRST - 1 and leaves out the arpeggiator block that follows.
        const std::size_t listed = f.name == "Split Arp and Pad" ? PARAM_COUNT : ARP_FIRST;
        ASSERT_EQ(p.values.size(), listed);
        for (std::size_t i = 0; i < listed; ++i) {
            // Ids must run 0, 1, 2 and so on without gaps. That lets entry i be checked against
            // PARAMS[i].
            ASSERT_EQ(p.values[i].id, i);
            const float v = p.values[i].value;
            // Bit patterns are compared, not float values. A clamp that turned -0.0 into 0.0, or
            // rounded a value in its last bit, fails here even though == would pass it.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(PARAMS[i].clamp(v)), std::bit_cast<std::uint32_t>(v))
                << PARAMS[i].name_text();
        }
    }
}

// Categories must never decrease from one entry to the next, so each category's presets sit
// together. The arpeggiator block must stay at defaults in every preset except the split arp one.
TEST(FactoryPresets, TableIsGroupedByCategoryAndOnlyTheArpPresetTouchesTheArpeggiators) {
    // The loop starts at 1 so that each entry is compared with the one before it. An empty or
    // one-entry table has no pairs to check.
    for (std::size_t i = 1; i < FACTORY_PRESETS.size(); ++i) {
        EXPECT_LE(FACTORY_PRESETS[i - 1].category, FACTORY_PRESETS[i].category);
    }
    for (const FactoryPreset& f : FACTORY_PRESETS) {
        SCOPED_TRACE(f.name);
        // values_for gives one value per parameter in PARAMS, and the loop below reads it up to
        // PARAM_COUNT. For presets that list only ids below ARP_FIRST, those later entries must
        // come out at their defaults for this test to pass.
        const auto values = Preset::parse(f.text).value().values_for(PARAMS);
        bool arps_default = true;
        // &= keeps the flag true only while every arpeggiator parameter equals its default. One
        // changed value clears it for good.
        for (int i = ARP_FIRST; i < PARAM_COUNT; ++i) arps_default &= values[i] == PARAMS[i].default_value;
        // The flag must be false for the split arp preset and true for every other preset.
        EXPECT_EQ(arps_default, f.name != "Split Arp and Pad");
    }
}

// This pins each preset's full sound design. Changing any setting, or adding one that differs from
// its default, changes the difference string and fails this test.
TEST(FactoryPresets, DifferFromTheDefaultsExactlyAsDesigned) {
    // The sound-design sheet of each preset: every setting that differs from the parameter table's default.
    struct Sheet {
        const char* name;
        // This is the number of values the preset text lists. It matches what the first test
        // requires: 381 where the preset stops at ARP_FIRST, and 395 for the one preset that lists
        // all PARAM_COUNT values.
        std::size_t listed;
        // This is the expected output of differences() for the preset, in parameter-table order,
        // not in the order the text lists values.
        const char* settings;
    };
    // Sheets are matched to FACTORY_PRESETS by position, so this array must follow the table's
    // order. The name check below catches any reordering.
    const Sheet sheets[] = {
        {"Filter Envelope Bass", 381,
         "L1 Osc 2 Fine=7; L1 Sub Level=0.5; L1 Cutoff=180; L1 Resonance=0.45; L1 Drive=1.5; "
         "L1 Env 1 Attack=0.001; L1 Env 1 Decay=0.35; L1 Env 1 Release=0.15; L1 Env 1 Shape=1; "
         "L1 Env 2 Attack=0.001; L1 Env 2 Decay=0.3; L1 Env 2 Sustain=0.85; L1 Env 2 Release=0.12; "
         "L1 Voice=1; L1 Glide Time=0.03; L1 Slot 4 Depth=0.7; L1 Slot 5 Depth=0.2; Volume=1; "
         "L1 Slot 1 Scale By=5; L1 Slot 1 Scale Curve=2; L1 Slot 4 On=1; L1 Slot 4 Source=1; "
         "L1 Slot 4 Dest=4; L1 Slot 5 On=1; L1 Slot 5 Source=5; L1 Slot 5 Dest=4"},
        {"Ladder Bass", 381,
         "L1 Osc 1 Level=0.9; L1 Osc 2 Fine=-7; L1 Osc 2 Level=0.5; L1 Sub Level=0.45; L1 Cutoff=180; "
         "L1 Resonance=0.35; L1 Drive=0.3; L1 Env 1 Attack=0.002; L1 Env 1 Decay=0.28; "
         "L1 Env 2 Attack=0.002; L1 Env 2 Decay=0.5; L1 Env 2 Sustain=0.6; L1 Env 2 Release=0.12; "
         "L1 Slot 2 Depth=0; L1 Slot 4 Depth=0.55; L1 Slot 5 Depth=0.2; L1 Slot 2 On=0; "
         "L1 Slot 2 Source=0; L1 Slot 2 Dest=0; L1 Slot 4 On=1; L1 Slot 4 Source=1; L1 Slot 4 Dest=4; "
         "L1 Slot 4 Curve=1; L1 Slot 5 On=1; L1 Slot 5 Source=5; L1 Slot 5 Dest=4"},
        {"Wide Sub", 381,
         "L1 Osc 2 Level=0.8; L1 Sub Level=0.6; L1 Cutoff=320; L1 Env 1 Decay=0.4; L1 Env 1 Sustain=0.1; "
         "L1 Width=2; L1 Detune=14; L1 Spread=0.7; L1 Slot 2 Depth=0; L1 Slot 4 Depth=0.4; Volume=0.22; "
         "L1 Slot 2 On=0; L1 Slot 2 Source=0; L1 Slot 2 Dest=0; L1 Slot 4 On=1; L1 Slot 4 Source=1; "
         "L1 Slot 4 Dest=4; L1 Slot 4 Curve=1"},
        {"Dual Layer Pad", 381,
         "L1 Osc 2 Fine=9; L1 Osc 2 Octave=4; L1 Cutoff=1800; L1 Resonance=0.25; L1 Env 2 Attack=0.6; "
         "L1 Env 2 Sustain=0.9; L1 Env 2 Release=1.5; L1 LFO 2 Rate=0.2; L1 Slot 4 Depth=0.1; "
         "L2 Osc 1 Wave=1; L2 Osc 1 Octave=5; L2 Osc 2 Level=0; L2 Env 2 Attack=1.2; L2 Env 2 Sustain=1; "
         "L2 Env 2 Release=2; L2 Layer Level=0.6; L2 Layer Detune=4; L2 Slot 4 Depth=0.6; Volume=0.24; "
         "Reverb=1; Reverb Size=0.8; Reverb Mix=0.35; L1 Slot 4 On=1; L1 Slot 4 Source=4; "
         "L1 Slot 4 Dest=4; L2 Slot 4 On=1; L2 Slot 4 Source=4; L2 Slot 4 Dest=8; Layer 2=1; "
         "LFO 2 Link=1"},
        {"Dual Locked Sweep", 381,
         "L1 Osc 2 Level=0.7; L1 Cutoff=700; L1 Resonance=0.4; L1 Env 2 Attack=0.3; L1 Env 2 Release=0.9; "
         "L1 Layer Pan=-0.6; L1 Layer Detune=-7; L1 LFO 2 Rate=0.3; L1 Slot 2 Depth=0; "
         "L1 Slot 4 Depth=0.45; L2 Osc 1 Wave=3; L2 Osc 1 PW=0.35; L2 Osc 2 Octave=5; L2 Cutoff=700; "
         "L2 Resonance=0.4; L2 Env 2 Attack=0.3; L2 Env 2 Release=0.9; L2 Layer Pan=0.6; "
         "L2 Layer Detune=7; L2 LFO 2 Rate=0.3; L2 Slot 2 Depth=0; L2 Slot 4 Depth=0.45; Volume=0.24; L1 Slot 2 On=0; "
         "L1 Slot 2 Source=0; L1 Slot 2 Dest=0; L1 Slot 4 On=1; L1 Slot 4 Source=4; L1 Slot 4 Dest=4; "
         "L1 Slot 4 Curve=1; L2 Slot 2 On=0; L2 Slot 2 Source=0; L2 Slot 2 Dest=0; L2 Slot 4 On=1; "
         "L2 Slot 4 Source=4; L2 Slot 4 Dest=4; L2 Slot 4 Curve=1; Layer 2=1; LFO 2 Link=1"},
        {"Phase Mod Bell", 381,
         "L1 Osc 1 Wave=0; L1 Osc 2 Wave=0; L1 Osc 2 Coarse=9; L1 Osc 2 Octave=6; L1 Osc 2 Level=0; "
         "L1 Cross Mod=2; L1 Cross Mod Amt=0.1; L1 Cutoff=12000; L1 Resonance=0; L1 Env 1 Attack=0.001; "
         "L1 Env 1 Decay=1.2; L1 Env 1 Release=0.8; L1 Env 1 Shape=1; L1 Env 2 Attack=0.001; "
         "L1 Env 2 Decay=3; L1 Env 2 Sustain=0; L1 Env 2 Release=2.5; L1 Slot 4 Depth=0.1; "
         "L1 Slot 5 Depth=0.05; Volume=0.23; Reverb=1; Reverb Size=0.7; Reverb Decay=3; L1 Slot 4 On=1; "
         "L1 Slot 4 Source=1; L1 Slot 4 Dest=7; L1 Slot 5 On=1; L1 Slot 5 Source=5; L1 Slot 5 Dest=7"},
        {"Sync Lead", 381,
         "L1 Osc 2 Octave=4; L1 Osc 2 Level=0; L1 Cross Mod=1; L1 Cutoff=6000; L1 Env 1 Attack=0.001; "
         "L1 Env 1 Decay=0.6; L1 Env 1 Sustain=0.2; L1 Env 1 Shape=1; L1 Voice=1; L1 Legato=1; "
         "L1 Glide Time=0.05; L1 Slot 4 Depth=0.5; L1 Slot 5 Depth=0.3; Volume=1; Delay=1; "
         "Delay Time=1.18; Delay FB=0.35; Delay Mix=0.2; Delay Sync=1; L1 Slot 4 On=1; "
         "L1 Slot 4 Source=1; L1 Slot 4 Dest=2; L1 Slot 5 On=1; L1 Slot 5 Source=7; L1 Slot 5 Dest=2"},
        {"Unlocked PWM", 381,
         "L1 Osc 1 Wave=3; L1 Osc 2 Wave=3; L1 Osc 2 Fine=-4; L1 Osc 2 Level=0.8; L1 Cutoff=3200; "
         "L1 Env 2 Attack=0.05; L1 Env 2 Sustain=0.9; L1 Env 2 Release=0.35; L1 LFO 1 Rate=0.35; "
         "L1 LFO 2 Rate=0.23; L1 Slot 2 Depth=0; L1 Slot 4 Depth=0.7; L1 Slot 5 Depth=0.7; Volume=0.24; "
         "L1 Slot 2 On=0; L1 Slot 2 Source=0; L1 Slot 2 Dest=0; L1 Slot 4 On=1; L1 Slot 4 Source=3; "
         "L1 Slot 4 Dest=9; L1 Slot 5 On=1; L1 Slot 5 Source=4; L1 Slot 5 Dest=10"},
        {"Wheel Vibrato Lead", 381,
         "L1 Osc 2 Wave=3; L1 Osc 2 Fine=6; L1 Cutoff=2400; L1 Env 2 Attack=0.01; L1 Env 2 Sustain=0.85; "
         "L1 Env 2 Release=0.2; L1 LFO 1 Rate=5.2; L1 LFO 1 Delay=0.15; L1 Voice=1; L1 Legato=1; "
         "L1 Glide Time=0.06; L1 Slot 2 Depth=0.35; L1 Slot 5 Depth=0.3; L1 Slot 2 Scale By=7; "
         "L1 Slot 5 On=1; L1 Slot 5 Source=9; L1 Slot 5 Dest=4"},
        {"Wide Unison Lead", 381,
         "L1 Osc 2 Octave=4; L1 Cutoff=3000; L1 Resonance=0.15; L1 Env 1 Decay=0.5; L1 Env 1 Sustain=0.3; "
         "L1 LFO 1 Rate=5.5; L1 LFO 1 Delay=0.4; L1 LFO 1 Fade=0.6; L1 Width=3; L1 Voice=1; L1 Legato=1; "
         "L1 Detune=18; L1 Glide Time=0.04; L1 Spread=0.8; L1 Slot 2 Depth=0.35; L1 Slot 4 Depth=0.25; "
         "L1 Slot 2 Scale By=7; L1 Slot 4 On=1; L1 Slot 4 Source=1; L1 Slot 4 Dest=4"},
        {"Drifting Pad", 381,
         "L1 Osc 1 Wave=1; L1 Osc 2 Level=0.5; L1 Cutoff=900; L1 Env 2 Attack=0.9; L1 Env 2 Sustain=0.75; "
         "L1 Env 2 Release=2; L1 LFO 2 Rate=0.12; L1 Slot 2 Depth=0; L1 Slot 4 Depth=0.5; "
         "L1 Slot 5 Depth=0.15; Volume=0.34; Drift=0.35; Reverb=1; Reverb Size=0.7; Reverb Mix=0.35; L1 Slot 2 On=0; "
         "L1 Slot 2 Source=0; L1 Slot 2 Dest=0; L1 Slot 4 On=1; L1 Slot 4 Source=4; L1 Slot 4 Dest=8; "
         "L1 Slot 5 On=1; L1 Slot 5 Source=6; L1 Slot 5 Dest=4"},
        {"Pressure Pad", 381,
         "L1 Osc 2 Fine=8; L1 Osc 2 Level=0.75; L1 Cutoff=520; L1 Resonance=0.25; L1 Env 2 Attack=0.6; "
         "L1 Env 2 Decay=1.2; L1 Env 2 Sustain=0.7; L1 Env 2 Release=1.6; L1 Width=1; L1 Detune=9; "
         "L1 Spread=0.85; L1 Slot 2 Depth=0; L1 Slot 4 Depth=0.6; L1 Slot 5 Depth=0.3; Volume=0.34; Chorus=1; "
         "Reverb=1; L1 Slot 2 On=0; L1 Slot 2 Source=0; L1 Slot 2 Dest=0; L1 Slot 4 On=1; "
         "L1 Slot 4 Source=9; L1 Slot 4 Dest=4; L1 Slot 4 Curve=1; L1 Slot 5 On=1; L1 Slot 5 Source=9; "
         "L1 Slot 5 Dest=6"},
        {"PWM Strings", 381,
         "L1 Osc 1 Wave=3; L1 Osc 2 Wave=3; L1 Osc 2 Fine=6; L1 Osc 2 Octave=4; L1 Cutoff=2500; "
         "L1 Resonance=0.1; L1 HPF Cutoff=150; L1 Key Track=0.5; L1 Env 2 Attack=0.45; L1 Env 2 Decay=1; "
         "L1 Env 2 Release=1.2; L1 LFO 1 Rate=0.6; L1 LFO 1 Free=1; L1 LFO 2 Shape=1; L1 LFO 2 Rate=0.35; "
         "L1 Width=1; L1 Detune=6; L1 Spread=0.6; L1 Slot 4 Depth=0.7; L1 Slot 5 Depth=0.6; Volume=0.24; "
         "Chorus=1; Chorus Rate=0.5; Chorus Depth=0.6; Chorus Mix=0.5; Reverb=1; Reverb Mix=0.25; "
         "L1 Slot 4 On=1; L1 Slot 4 Source=4; L1 Slot 4 Dest=9; L1 Slot 5 On=1; L1 Slot 5 Source=3; "
         "L1 Slot 5 Dest=10"},
        {"Split Arp and Pad", 395,
         "L1 Cutoff=1800; L1 Env 2 Attack=0.6; L1 Env 2 Release=1.2; L1 Layer Level=0.6; L1 Width=1; "
         "L1 Detune=10; L1 Spread=0.5; L2 Osc 2 Wave=3; L2 Osc 2 Fine=7; L2 Osc 2 Octave=4; "
         "L2 Osc 2 Level=0.5; L2 Osc 2 PW=0.3; L2 Cutoff=500; L2 Resonance=0.35; L2 Env 1 Attack=0.001; "
         "L2 Env 1 Decay=0.18; L2 Env 1 Release=0.15; L2 Env 2 Attack=0.002; L2 Env 2 Decay=0.25; "
         "L2 Env 2 Sustain=0.3; L2 Env 2 Release=0.15; L2 Slot 4 Depth=0.5; Volume=0.5; Delay=1; Delay Time=1.18; "
         "Delay FB=0.35; Delay Mix=0.2; Delay Sync=1; Reverb=1; Reverb Mix=0.25; L2 Slot 4 On=1; "
         "L2 Slot 4 Source=1; L2 Slot 4 Dest=4; Layer 2=1; Split=1; L2 Arp=1; L2 Arp Mode=2; "
         "L2 Arp Octaves=1; L2 Arp Gate=60; L2 Arp Swing=15"},
        {"Split Bass and Lead", 381,
         "L1 Osc 2 Wave=3; L1 Osc 2 Level=0.5; L1 Cutoff=2600; L1 Voice=1; L1 Legato=1; "
         "L1 Glide Time=0.04; L1 Slot 2 Depth=0; L1 Slot 4 Depth=0.3; L2 Osc 1 Level=0.9; "
         "L2 Osc 2 Level=0; L2 Sub Level=0.5; L2 Cutoff=200; L2 Drive=0.25; L2 Env 1 Decay=0.25; "
         "L2 Env 2 Sustain=0.5; L2 Env 2 Release=0.1; L2 Slot 2 Depth=0; L2 Slot 4 Depth=0.5; "
         "L1 Slot 2 On=0; L1 Slot 2 Source=0; L1 Slot 2 Dest=0; L1 Slot 4 On=1; L1 Slot 4 Source=3; "
         "L1 Slot 4 Dest=1; L1 Slot 4 Scale By=7; L2 Slot 2 On=0; L2 Slot 2 Source=0; L2 Slot 2 Dest=0; "
         "L2 Slot 4 On=1; L2 Slot 4 Source=1; L2 Slot 4 Dest=4; L2 Slot 4 Curve=1; Layer 2=1; Split=1; "
         "Split Point=48"},
    };
    // Equal sizes ensure that no factory preset goes without a sheet, and that no sheet is left
    // unused.
    ASSERT_EQ(std::size(sheets), FACTORY_PRESETS.size());
    for (std::size_t i = 0; i < FACTORY_PRESETS.size(); ++i) {
        SCOPED_TRACE(sheets[i].name);
        EXPECT_EQ(FACTORY_PRESETS[i].name, sheets[i].name);
        // value() is called without an ok() check. The first test already asserts that every
        // factory text parses.
        const Preset p = Preset::parse(FACTORY_PRESETS[i].text).value();
        EXPECT_EQ(p.values.size(), sheets[i].listed);
        // Example: if Wide Sub's Volume changed from 0.22 to 0.25, "Volume=0.22" in the expected
        // string would no longer match. If a value were set back to its default, its entry would
        // vanish from the actual string.
        EXPECT_EQ(differences(p.values_for(PARAMS)), sheets[i].settings);
    }
}

}  // namespace
}  // namespace kelvo
