// Notes end when they should through the built plug-in: host panic paths, Solo width changes and
// Layer 2 switched off and on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render_run.h"

namespace kelvo::e2e {
namespace {

// A stuck voice of these patches sounds at about -15 dB.
constexpr double SILENT_DB = -100.0;

const std::string LONG_RELEASE = "--set 'L1 Env 2 Release=2' --set 'L1 Env 1 Release=2' --tail 0.1 ";

TEST(NoteEndingsEndToEnd, HostPanicPathsLeaveNothingSounding) {
    // Held notes on two channels, one held by the pedal only; each panic at 0.5 s.
    const std::string held = "0 cc 64 127\n0 on 60 100\n0 on 64 100 ch=1\n0.1 off 60\n0.1 on 67 100\n";
    const struct {
        const char* name;
        const char* panic;
        bool choke;
    } cases[] = {
        {"off_all", "0.5 off * ch=*\n", false},
        {"choke_all", "0.5 choke * ch=*\n", true},
        {"choke_key", "0.5 choke 60 ch=*\n0.5 choke 67 ch=*\n0.5 choke 64 ch=*\n", true},
        {"cc120", "0.5 cc 120 0\n0.5 cc 120 0 ch=1\n", true},
        {"cc123", "0.5 cc 123 0\n0.5 cc 123 0 ch=1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Wav w = render(std::string("panic_") + c.name, held + c.panic + "4 cc 1 0\n", LONG_RELEASE);
        EXPECT_GT(rms_db(w, 0.3, 0.5), -40.0) << "the chord sounds before the panic";
        if (c.choke) {
            // Silent at once; the layer high-pass's 8 ms tail is gone 100 ms later.
            EXPECT_LT(rms_db(w, 0.6, 4.0), SILENT_DB);
            EXPECT_EQ(peak(w, 1.0, 4.0), 0.0f);
        } else {
            // The exponential 2 s release has fallen far (it never ends while a note hangs).
            EXPECT_LT(rms_db(w, 3.5, 4.0), -75.0);
        }
    }
}

TEST(NoteEndingsEndToEnd, ChannelWildcardsKeepOtherChannels) {
    const Wav w = render("panic_channel", "0 on 60 100\n0 on 64 100 ch=1\n0.5 off * ch=1\n0.5 choke * ch=2\n4 off 60\n",
                         LONG_RELEASE);
    EXPECT_GT(rms_db(w, 3.5, 4.0), -40.0) << "the channel 0 note still sounds";
}

TEST(NoteEndingsEndToEnd, ChokeFadesWithoutAStep) {
    // A sine at full sustain: the largest sample-to-sample step is 2 pi f / rate of its amplitude, and
    // a hard cut would be a step as large as the amplitude. A 1 ms fade adds only amplitude / 48.
    const Wav w = render("choke_step", "0 on 69 100\n0.5 choke 69\n",
                         "--set 'L1 Osc 1 Wave=Sine' --set 'L1 Osc 2 Level=0' --set 'L1 Slot 2 On=Off' "
                         "--set 'L1 Env 2 Sustain=1' --set 'L1 Env 2 Release=2' --tail 0.5");
    const float amplitude = peak(w, 0.3, 0.49);
    float steady = 0.0f, around = 0.0f;
    for (std::size_t i = at(w, 0.3); i < at(w, 0.49); ++i) steady = std::max(steady, std::fabs(w.left[i] - w.left[i - 1]));
    for (std::size_t i = at(w, 0.49); i < at(w, 0.52); ++i) around = std::max(around, std::fabs(w.left[i] - w.left[i - 1]));
    EXPECT_GT(amplitude, 0.1f);
    EXPECT_LT(around, steady + amplitude / 20.0f);
    EXPECT_LT(rms_db(w, 0.6, 1.0), SILENT_DB) << "the 2 s release never starts";
}

TEST(NoteEndingsEndToEnd, SoloReleaseEndsTheWholeStackAfterAWidthChange) {
    const Wav w = render("solo_width", "0 on 60 100\n0.5 set L1 Width=1\n1.0 off 60\n",
                         "--set 'L1 Voice=Solo' --set 'L1 Width=8' --tail 2");
    EXPECT_GT(rms_db(w, 0.6, 1.0), -40.0);
    EXPECT_LT(rms_db(w, 2.0, 3.0), SILENT_DB) << "a release of 0.3 s has long ended";
}

TEST(NoteEndingsEndToEnd, SoloForgetsKeysEndedOnTheirOwnChannel) {
    // Key 60 on channel 0 is held under 64 on channel 1 and ended by a panic aimed at channel 0 or at
    // key 60; releasing 64 must end the stack rather than fall back to 60 for ever. Layer 2 plays the
    // same notes in Solo too.
    const char* endings[] = {"cc 123 0", "cc 120 0", "off * ch=0", "choke 60", "choke 60 ch=*"};
    for (const char* ending : endings) {
        SCOPED_TRACE(ending);
        const Wav w = render("solo_cross_channel",
                             std::string("0.0 on 60 100\n0.2 on 64 100 ch=1\n0.5 ") + ending + "\n1.0 off 64 ch=1\n",
                             "--set 'L1 Voice=Solo' --set 'Layer 2=On' --set 'L2 Voice=Solo' --tail 2");
        EXPECT_GT(rms_db(w, 0.6, 1.0), -40.0) << "64 sounds until its release";
        EXPECT_LT(rms_db(w, 2.0, 3.0), SILENT_DB);
    }
}

TEST(NoteEndingsEndToEnd, Layer2OffEndsItsVoicesWithoutAClickAndOnStartsClean) {
    // Only Layer 2 is heard: a sine held with a 2 s release. Switched off at 0.5 s, key up at 0.7 s,
    // switched on at 1.7 s: the release must not come back.
    const std::string patch =
        "--set 'Layer 2=On' --set 'L1 Layer Mute=On' --set 'L2 Osc 1 Wave=Sine' --set 'L2 Osc 2 Level=0' "
        "--set 'L2 Slot 2 On=Off' --set 'L2 Env 2 Sustain=1' --set 'L2 Env 2 Release=2' --tail 2";
    const Wav w = render("layer2_off_on", "0 on 57 100\n0.5 set Layer 2=Off\n0.7 off 57\n1.7 set Layer 2=On\n", patch);
    const float amplitude = peak(w, 0.3, 0.49);
    float steady = 0.0f, around = 0.0f;
    for (std::size_t i = at(w, 0.3); i < at(w, 0.49); ++i) steady = std::max(steady, std::fabs(w.left[i] - w.left[i - 1]));
    for (std::size_t i = at(w, 0.49); i < at(w, 0.52); ++i) around = std::max(around, std::fabs(w.left[i] - w.left[i - 1]));
    EXPECT_GT(amplitude, 0.1f);
    EXPECT_LT(around, steady + amplitude / 50.0f) << "a 5 ms fade, not a cut";
    EXPECT_EQ(peak(w, 0.52, 3.7), 0.0f) << "off means off, and on again starts with nothing held";
}

}  // namespace
}  // namespace kelvo::e2e
