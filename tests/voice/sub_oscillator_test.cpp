/*
 * Checks process_sub, which advances a per-lane phase by half the source increment and writes one
 * sample per lane. With empty FadeWeights its output and phase must equal PolyOscillator's
 * 0.5-width pulse bit for bit; with weights it must blend towards a scaled sine at the sub's
 * fundamental.
 */
#include "voice/sub_oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kelvo {
namespace {

TEST(SubOscillator, IsTheCorrectedSquareAtHalfTheSourceIncrement) {
    // Reference: the oscillator's own pulse of width 0.5 running at half the increment.
    PolyOscillator square;
    alignas(16) float source_inc[OSC_LANES], phase[OSC_LANES] = {}, pw[OSC_LANES], out[OSC_LANES], want[OSC_LANES];
    for (int l = 0; l < OSC_LANES; ++l) {
        source_inc[l] = 0.002f + 0.045f * float(l);
        // The reference runs at half the source increment, e.g. lane 1 has source 0.047 and steps
        // 0.0235 per call, so both phases advance by the same step each iteration.
        square.increment[l] = 0.5f * source_inc[l];
        pw[l] = 0.5f;
    }
    const FadeWeights none;
    for (int i = 0; i < 5000; ++i) {
        process_sub(phase, source_inc, none, out);
        square.process(Wave::Pulse, pw, want);
        for (int l = 0; l < OSC_LANES; ++l) {
            // Exact equality: the sub must reuse the pulse path's arithmetic, not merely
            // approximate it.
            ASSERT_EQ(out[l], want[l]) << l;
            ASSERT_EQ(phase[l], square.phase[l]);
        }
    }
}

TEST(SubOscillator, FadesTowardsItsFundamental) {
    for (float k : {1.0f, 0.4f}) {
        alignas(16) float source_inc[OSC_LANES], phase[OSC_LANES], out[OSC_LANES], plain[OSC_LANES];
        FadeWeights w, none;
        for (int l = 0; l < OSC_LANES; ++l) {
            source_inc[l] = 0.6f + 0.02f * float(l);
            phase[l] = 0.11f * float(l);
            w.k[l] = k;
            w.gain[l] = 0.8f;
        }
        for (int i = 0; i < 200; ++i) {
            alignas(16) float p[OSC_LANES];
            // A copy of the phase feeds the unfaded render, so both calls start from the same
            // phase and the real phase advances only once per iteration.
            std::copy(phase, phase + OSC_LANES, p);
            process_sub(p, source_inc, none, plain);
            const float before[OSC_LANES] = {phase[0], phase[1], phase[2], phase[3], phase[4], phase[5], phase[6], phase[7]};
            process_sub(phase, source_inc, w, out);
            for (int l = 0; l < OSC_LANES; ++l) {
                // The fundamental uses the phase from before the call; 4 / pi is the
                // first-harmonic amplitude of a unit square. The expected value moves from the
                // plain sample by the fraction k towards 0.8 times it, so k = 1 gives the scaled
                // sine alone.
                const double f = 4.0 / std::numbers::pi * std::sin(2.0 * std::numbers::pi * double(before[l]));
                ASSERT_NEAR(out[l], plain[l] + (0.8 * f - plain[l]) * k, 2e-5) << l;
            }
        }
    }
}

}  // namespace
}  // namespace kelvo
