// Output level of the factory presets and of random patches on a big chord, through the built plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "render_run.h"

namespace kelvo::e2e {
namespace {

// Eight notes over two and a half octaves at full velocity, held 2.5 s and released for 1 s: wide stacks,
// resonance and effects add up across many voices.
std::string big_chord() {
    const int keys[] = {36, 43, 48, 52, 55, 60, 64, 67};
    std::string on, off;
    for (const int k : keys) {
        on += "0 on " + std::to_string(k) + " 127\n";
        off += "2.5 off " + std::to_string(k) + "\n";
    }
    return on + off;
}

double peak_db(const Wav& w) { return 20.0 * std::log10(std::max(peak(w, 0.0, 10.0), 1e-9f)); }

TEST(LoudnessEndToEnd, FactoryPresetsPeakAtOrBelowMinusOneDecibel) {
    const char* names[] = {"Filter Envelope Bass", "Ladder Bass",       "Wide Sub",           "Dual Layer Pad",
                           "Dual Locked Sweep",    "Phase Mod Bell",    "Sync Lead",          "Unlocked PWM",
                           "Wheel Vibrato Lead",   "Wide Unison Lead",  "Drifting Pad",       "Pressure Pad",
                           "PWM Strings",          "Split Arp and Pad", "Split Bass and Lead"};
    for (const int rate : {44100, 96000}) {
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " Hz");
            const Wav w = render("loud_factory", big_chord(),
                                 std::string("--preset '") + name + "' --tail 1 --rate " + std::to_string(rate));
            EXPECT_LE(peak_db(w), -1.0);
            EXPECT_GT(peak_db(w), -30.0) << "nearly silent: not the preset";
        }
    }
}

// The Random button's patches for each sound kind, on both layers; a Layer 2 patch is heard alone, as
// the randomiser only answers for the layer it made.
class RandomLoudness : public testing::TestWithParam<const char*> {};

TEST_P(RandomLoudness, PatchesPeakAtOrBelowMinusThreeDecibels) {
    const std::string kind = GetParam();
    const std::string file = std::string(KELVO_TEST_TMP) + "/loud_random_" + kind + ".preset";
    for (int n = 0; n < 19; ++n) {
        const int seed = 1 + 997 * n;
        const int layer = 1 + n % 2;
        SCOPED_TRACE(kind + " seed " + std::to_string(seed) + " layer " + std::to_string(layer));
        const std::string make = std::string(KELVO_PRESET_TOOL) + " random --kind " + kind + " --seed " +
                                 std::to_string(seed) + " --layer " + std::to_string(layer) + " --out " + file;
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const Wav w = render("loud_random_" + kind, big_chord(),
                             "--preset " + file + " --tail 1" + (layer == 2 ? " --set 'L1 Layer Mute=On'" : ""));
        EXPECT_LE(peak_db(w), -3.0);
        EXPECT_GT(peak_db(w), -60.0) << "silent";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RandomLoudness,
                         testing::Values("Bass", "Pluck", "Brass", "Lead", "Pad", "Keys", "Bell", "Poly", "FX",
                                         "String", "Arp"));

}  // namespace
}  // namespace kelvo::e2e
