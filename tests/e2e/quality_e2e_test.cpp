// Aliasing of a held oscillator through the built plug-in at both quality settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "render_run.h"
#include "spectrum.h"

namespace kelvo::e2e {
namespace {

// Strongest line of the left channel away from every harmonic of f0, in dB relative to the
// fundamental, over 16384 samples from `from_s`.
double worst_non_harmonic_db(const Wav& w, double from_s, double f0) {
    const std::size_t n = 16384;
    const std::size_t a = at(w, from_s);
    const std::vector<float> x(w.left.begin() + static_cast<std::ptrdiff_t>(a), w.left.begin() + static_cast<std::ptrdiff_t>(a + n));
    const auto p = test::power_spectrum_bh(x);
    const double bin_hz = static_cast<double>(w.rate) / static_cast<double>(n);
    const auto f0_bin = static_cast<std::size_t>(std::lround(f0 / bin_hz));
    double fundamental = 0.0;
    for (std::size_t b = f0_bin - 4; b <= f0_bin + 4; ++b) fundamental = std::max(fundamental, p[b]);
    double worst = 0.0;
    for (std::size_t b = 1; b < p.size(); ++b) {
        const double f = static_cast<double>(b) * bin_hz;
        if (std::fabs(f - std::round(f / f0) * f0) <= 5.0 * bin_hz) continue;  // a harmonic's main lobe
        worst = std::max(worst, p[b]);
    }
    return test::db(worst / fundamental);
}

TEST(QualityEndToEnd, HighAliasesNoMoreThanStandard) {
    // Osc 1 alone into an open filter, no vibrato or drift, so every line that is not a harmonic is an
    // alias. Before the factor-8 decimator ran its stages in order, High measured -34 dB (saw, key 96)
    // and -28.6 dB (pulse, key 108) against -77 and -70 dB at Standard.
    const std::string patch =
        "--set 'L1 Osc 2 Level=0' --set 'L1 Slot 2 On=Off' --set 'L1 Cutoff=16000' --set 'L1 Resonance=0' "
        "--set 'L2 Osc 2 Level=0' --tail 0.2 ";
    const struct {
        const char* wave;
        int key;
    } cases[] = {{"Saw", 96}, {"Pulse", 108}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wave) + " key " + std::to_string(c.key));
        double worst[2] = {};
        for (int high = 0; high < 2; ++high) {
            const std::string quality = high ? "High" : "Standard";
            const Wav w = render(std::string("alias_") + c.wave + quality,
                                 "0 on " + std::to_string(c.key) + " 100\n0.8 off " + std::to_string(c.key) + "\n",
                                 patch + "--set 'L1 Osc 1 Wave=" + c.wave + "' --set Quality=" + quality);
            ASSERT_GT(w.left.size(), at(w, 0.75));
            const double f0 = 440.0 * std::pow(2.0, (c.key - 69) / 12.0);
            worst[high] = worst_non_harmonic_db(w, 0.35, f0);
        }
        std::printf("%s key %d: worst non-harmonic line %.1f dB at Standard, %.1f dB at High\n", c.wave, c.key, worst[0], worst[1]);
        EXPECT_LT(worst[1], -65.0);
        EXPECT_LT(worst[1], worst[0] + 1.0) << "eight times oversampling must not alias more than two";
    }
}

}  // namespace
}  // namespace kelvo::e2e
