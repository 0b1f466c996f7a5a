// The arpeggiator against the host transport, through the built plug-in.
#include <gtest/gtest.h>

#include <string>

#include "render_run.h"

namespace kelvo::e2e {
namespace {

// Short, gated sixteenths (62.5 ms at 120 bpm) so every step is a separate onset.
const std::string ARP = "--set 'L1 Arp=On' --set 'L1 Arp Rate=1/16' --set 'L1 Arp Gate=50' --set 'L1 Osc 2 Level=0' "
                        "--set 'L1 Slot 2 On=Off' --set 'L1 Env 2 Attack=0.001' --set 'L1 Env 2 Release=0.005' ";

TEST(ArpEndToEnd, AJumpBackEndsTheSoundingNote) {
    // Quarter notes at Gate 100 %; the key is up at beat 19.8, so the grid has stopped when the loop wraps
    // at beat 19.9 while the note of beat 19 sounds. It once kept sounding until the clock came back to
    // its release at beat 20, 10 s later.
    const Wav w = render("arp_jump", "0 transport play 16 120\n0.1 on 60 100\n1.9 off 60\n1.95 transport play 0\n",
                         ARP + "--set 'L1 Arp Gate=100' --set 'L1 Arp Rate=1/4' --tail 4");
    EXPECT_GT(rms_db(w, 1.0, 1.9), -40.0);
    EXPECT_LT(rms_db(w, 2.1, 5.9), -100.0);
}

TEST(ArpEndToEnd, PlayAfterHoldingWhileStoppedFollowsTheSongGrid) {
    // Held while stopped from 4 s (beat 8 of the free clock), then play from beat 0 at 6 s: steps at
    // once, on the song's sixteenths, instead of waiting for the free grid to come round.
    const Wav w = render("arp_play", "0 transport stop\n4 on 60 100\n6 transport play 0 120\n7 off 60\n", ARP + "--tail 0.5");
    const auto starts = onsets(w, 6.0, 6.5);
    ASSERT_GE(starts.size(), 3u);
    EXPECT_LT(starts.front(), 6.02);
    EXPECT_GE(starts.size(), 4u) << "four sixteenths in half a second";
}

TEST(ArpEndToEnd, PlayingWithoutASongPositionKeepsTheFreeClock) {
    // A host reporting "playing" with no position once reset the clock every block: one note in 2 s.
    const Wav w = render("arp_nobeat", "0 transport play nobeat 120\n0.1 on 60 100\n3.1 off 60\n",
                         ARP + "--block 256 --tail 0.2");
    const auto starts = onsets(w, 1.0, 3.0);
    EXPECT_GE(starts.size(), 15u) << "eight sixteenths a second";
    EXPECT_LE(starts.size(), 17u);
}

TEST(ArpEndToEnd, SwitchingOffHandsHeldKeysToTheSynth) {
    const Wav w = render("arp_off", "0.1 on 60 100\n1.0 set L1 Arp=Off\n3.0 off 60\n", ARP + "--tail 0.2");
    EXPECT_GE(onsets(w, 0.1, 1.0).size(), 6u);
    for (double t = 1.1; t < 2.9; t += 0.1) EXPECT_GT(rms_db(w, t, t + 0.1), -40.0) << "held on at " << t << " s";
}

}  // namespace
}  // namespace kelvo::e2e
