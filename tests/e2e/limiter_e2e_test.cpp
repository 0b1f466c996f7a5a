// The output limiter through the built plug-in: switched on while the output is far over full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "render_run.h"

namespace kelvo::e2e {
namespace {

constexpr float CEILING = 0.931f;  // the limiter's ceiling, about -0.62 dBFS

TEST(LimiterEndToEnd, HoldsItsCeilingFromTheSampleItIsSwitchedOn) {
    // Two wide, driven, resonant layers at full volume peak near +8 dBFS. Switch-on moments fall on and
    // off block and control-block boundaries, during the attack and in the sustain.
    const std::string patch =
        "--set 'Layer 2=On' --set 'L1 Width=32' --set 'L2 Width=32' --set 'L1 Drive=4' --set 'L2 Drive=4' "
        "--set 'L1 Resonance=1' --set 'L2 Resonance=1' --set Volume=1 --tail 0.3 ";
    for (const int rate : {44100, 48000, 96000}) {
        for (const double on_s : {0.05, 0.3, 0.4173, 0.8}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, on at " + std::to_string(on_s) + " s");
            const Wav w = render("limiter_on", "0 on 48 127\n0 on 55 127\n0 on 60 127\n0 on 64 127\n" +
                                                   std::to_string(on_s) + " set Limiter=On\n",
                                 patch + "--rate " + std::to_string(rate));
            const std::size_t on = at(w, on_s);
            EXPECT_GT(peak(w, 0.0, on_s), 1.5f) << "overloaded before the switch";
            EXPECT_LE(peak(w, on_s, 2.0), CEILING);
            // The peaks are held down by the gain, not cut: after the switch the waveform moves by no more
            // per sample than it does once the limiter has settled.
            float settled = 0.0f, fading = 0.0f;
            for (std::size_t i = at(w, on_s + 0.1); i < w.left.size(); ++i) {
                settled = std::max(settled, std::fabs(w.left[i] - w.left[i - 1]));
            }
            for (std::size_t i = on + 1; i < at(w, on_s + 0.05); ++i) fading = std::max(fading, std::fabs(w.left[i] - w.left[i - 1]));
            EXPECT_LT(fading, 1.5f * settled);
        }
    }
}

}  // namespace
}  // namespace kelvo::e2e
