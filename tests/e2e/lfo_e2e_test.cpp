// LFO rates through the built plug-in under any host block size and event density.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render_run.h"

namespace kelvo::e2e {
namespace {

// Frequency of a square LFO panning the voice hard left and right: the balance of 2 ms windows flips
// twice per cycle.
double pan_flip_hz(const Wav& w, double from_s, double to_s) {
    const std::size_t window = static_cast<std::size_t>(w.rate / 500);
    std::vector<double> flips;
    int side = 0;
    for (std::size_t i = at(w, from_s); i + window <= at(w, to_s); i += window) {
        double l = 0.0, r = 0.0;
        for (std::size_t k = i; k < i + window; ++k) {
            l += double(w.left[k]) * w.left[k];
            r += double(w.right[k]) * w.right[k];
        }
        const int now = l > r ? 1 : -1;
        if (side != 0 && now != side) flips.push_back(static_cast<double>(i) / w.rate);
        side = now;
    }
    if (flips.size() < 3) return 0.0;
    return static_cast<double>(flips.size() - 1) / (2.0 * (flips.back() - flips.front()));
}

TEST(LfoEndToEnd, RateHoldsForEveryBlockSizeAndEventDensity) {
    // A CC every 3 ms splits every host block at the events; at 2 Hz this once ran at 2.23 Hz, and at
    // 17-frame blocks at 3.75 Hz.
    std::string notes = "0 on 60 100\n4.2 off 60\n";
    std::string dense = notes;
    for (int i = 1; i < 1400; ++i) dense += std::to_string(i * 0.003) + " cc 1 " + std::to_string(i % 128) + "\n";
    const std::string voice = "--set 'L1 Osc 2 Level=0' --set 'L1 Slot 2 On=Off' --set 'L1 Env 2 Sustain=1' "
                              "--set 'L1 Slot 4 On=On' --set 'L1 Slot 4 Dest=Pan' --set 'L1 Slot 4 Depth=1' --tail 0.1 ";
    const struct {
        const char* lfo;
        const char* settings;
    } lfos[] = {
        {"LFO 1", "--set 'L1 Slot 4 Source=LFO 1' --set 'L1 LFO 1 Shape=Square' --set 'L1 LFO 1 Rate=2'"},
        {"LFO 2", "--set 'L1 Slot 4 Source=LFO 2' --set 'L1 LFO 2 Shape=Square' --set 'L1 LFO 2 Rate=2'"},
    };
    const struct {
        const char* name;
        const char* blocks;
        bool dense;
    } hosts[] = {{"512", "--block 512", false}, {"17", "--block 17", false},
                 {"random", "--block random --seed 5", false}, {"512_cc", "--block 512", true}};
    for (const auto& l : lfos) {
        for (const auto& h : hosts) {
            SCOPED_TRACE(std::string(l.lfo) + ", blocks " + h.name);
            const Wav w = render(std::string("lfo_") + l.lfo[4] + "_" + h.name, h.dense ? dense : notes,
                                 voice + l.settings + " " + h.blocks);
            EXPECT_NEAR(pan_flip_hz(w, 0.1, 4.1), 2.0, 0.02);
        }
    }
}

}  // namespace
}  // namespace kelvo::e2e
