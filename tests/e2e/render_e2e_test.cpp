// Renders through the built kelvo-2.clap with kelvo2-render and checks what a listener would notice:
// timing across block sizes, finite output under stress, pitch, and a clean silent tail.
#include <sndfile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "render_run.h"

namespace kelvo {
namespace {

using e2e::Wav;
using e2e::render;

// RMS in dB over consecutive 50 ms windows of the left channel.
std::vector<double> window_levels(const Wav& w) {
    const std::size_t window = static_cast<std::size_t>(w.rate / 20);
    std::vector<double> out;
    for (std::size_t start = 0; start + window <= w.left.size(); start += window) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i) sum += static_cast<double>(w.left[i]) * w.left[i];
        out.push_back(10.0 * std::log10(sum / static_cast<double>(window) + 1e-30));
    }
    return out;
}

// First sample from `from` whose magnitude rises above a small threshold.
std::size_t onset(const Wav& w, std::size_t from) {
    for (std::size_t i = from; i < w.left.size(); ++i) {
        if (std::fabs(w.left[i]) > 1e-4f) return i;
    }
    return w.left.size();
}

const std::string PHRASE =
    "0.00 on 60 100\n0.00 on 64 90\n0.40 off 60\n0.40 off 64\n"
    "0.50 on 67 110\n0.80 bend 0.3\n0.90 off 67\n0.95 bend 0\n"
    "1.00 on 72 80\n1.00 on 48 80\n1.60 off 72\n1.60 off 48\n";

TEST(RenderEndToEnd, BlockSizesAgreeOnTimingAndLoudness) {
    // Drift's slow pitch walk runs at control rate, so a pace that followed the block size would show in
    // the levels as well as the onsets.
    const std::string patch = " --tail 0.5 --set Drift=1";
    const Wav reference = render("blocks_32", PHRASE, "--block 32" + patch);
    ASSERT_GT(reference.left.size(), 0u);
    const auto ref_levels = window_levels(reference);
    for (const char* block : {"1", "48", "128", "512", "random"}) {
        SCOPED_TRACE(block);
        const Wav w = render(std::string("blocks_") + block, PHRASE, std::string("--block ") + block + patch + " --seed 7");
        ASSERT_EQ(w.left.size(), reference.left.size());
        // The silence between notes makes each onset a clean edge.
        for (double t : {0.0, 0.5, 1.0}) {
            const auto from = static_cast<std::size_t>(t * reference.rate);
            EXPECT_EQ(onset(w, from), onset(reference, from)) << "note at " << t << " s";
        }
        const auto levels = window_levels(w);
        for (std::size_t i = 0; i < levels.size(); ++i) {
            if (ref_levels[i] < -60.0 && levels[i] < -60.0) continue;  // both silent
            EXPECT_NEAR(levels[i], ref_levels[i], 0.5) << "window " << i;
        }
    }
}

TEST(RenderEndToEnd, StressInputNeverProducesNonFiniteSamples) {
    std::string notes;
    for (int i = 0; i < 200; ++i) {
        const double t = i * 0.01;
        const int key = (i * 37) % 128;
        notes += std::to_string(t) + " on " + std::to_string(key) + " 127 ch=" + std::to_string(i % 16) + "\n";
        notes += std::to_string(t + 0.005) + " bend " + std::to_string(std::sin(i * 0.7)) + " ch=" + std::to_string(i % 16) + "\n";
        notes += std::to_string(t + 0.007) + " pressure " + std::to_string(i % 128) + " ch=" + std::to_string(i % 16) + "\n";
        notes += std::to_string(t + 0.008) + " pressure " + std::to_string(key) + " 127 ch=" + std::to_string(i % 16) + "\n";
        notes += std::to_string(t + 0.009) + " cc 1 " + std::to_string((i * 13) % 128) + "\n";
        if (i % 3 == 0) notes += std::to_string(t + 0.03) + " off " + std::to_string(key) + " ch=" + std::to_string(i % 16) + "\n";
    }
    for (const char* extra : {"--automate random --block random --seed 3",
                              "--set \"L1 Resonance=1\" --set \"L1 Drive=4\" --set \"L1 Cutoff=16000\" --set \"Quality=High\" "
                              "--set \"L1 Cross Mod=FM\" --set \"L1 Cross Mod Amt=4\" --set \"Layer 2=On\" --set \"Dyn Drive=36\" "
                              "--set Dynamics=On --set Reverb=On --set \"Reverb Decay=10\" --set \"Reverb Damp=0\" --set Delay=On "
                              "--set \"Delay FB=0.95\" --set Phaser=On --set \"Phaser FB=0.9\" --set Chorus=On --set \"L1 Width=32\" "
                              "--block 1000"}) {
        SCOPED_TRACE(extra);
        const Wav w = render("stress", notes, std::string(extra) + " --tail 1");
        ASSERT_GT(w.left.size(), 0u);
        std::size_t bad = 0;
        for (std::size_t i = 0; i < w.left.size(); ++i) bad += (!std::isfinite(w.left[i]) || !std::isfinite(w.right[i])) ? 1 : 0;
        EXPECT_EQ(bad, 0u);
    }
}

// Frequency from rising zero crossings, interpolated, over the steady part of a held note.
double measured_hz(const Wav& w, double from_s, double to_s) {
    const auto from = static_cast<std::size_t>(from_s * w.rate);
    const auto to = static_cast<std::size_t>(to_s * w.rate);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        const float a = w.left[i - 1], b = w.left[i];
        if (a < 0.0f && b >= 0.0f) {
            const double at = static_cast<double>(i - 1) + static_cast<double>(a / (a - b));
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * w.rate / (last - first) : 0.0;
}

TEST(RenderEndToEnd, KeySixtyNineIsConcertA) {
    const std::string held = "0 on 69 100\n2 off 69\n";
    const Wav pure = render("pitch_a", held, "--set \"L1 Osc 2 Level=0\" --set \"L1 Slot 2 On=Off\" --tail 0.1");
    EXPECT_NEAR(measured_hz(pure, 0.3, 1.8), 440.0, 440.0 * 0.0005);
}

TEST(RenderEndToEnd, TailBecomesExactZerosWithEffectsOff) {
    const Wav w = render("tail", "0 on 60 100\n0.3 off 60\n", "--tail 3");
    ASSERT_GT(w.left.size(), static_cast<std::size_t>(w.rate));
    const std::size_t last_second = w.left.size() - static_cast<std::size_t>(w.rate);
    for (std::size_t i = last_second; i < w.left.size(); ++i) {
        ASSERT_EQ(w.left[i], 0.0f) << i;
        ASSERT_EQ(w.right[i], 0.0f) << i;
    }
    float peak = 0.0f;
    for (float v : w.left) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
}

TEST(RenderEndToEnd, BaselineAndWideVectorBuildsRenderTheSameBits) {
    // Same phrase, random automation and block sizes, once with the kernels the CPU picks and once forced to
    // the SSE2 baseline: any difference in operation order between the builds shows up as a changed bit.
    std::string notes = PHRASE;
    for (int i = 0; i < 24; ++i) notes += std::to_string(0.05 * i) + " on " + std::to_string(36 + (i * 7) % 48) + " 120\n";
    const std::string options =
        "--automate random --block random --seed 11 --tail 0.3 --set Quality=High --set \"L1 Resonance=0.95\" "
        "--set \"L1 Drive=3\"";
    const Wav native = render("simd_native", notes, options);
    const Wav baseline = render("simd_sse2", notes, options, "KELVO_SIMD=sse2 ");
    ASSERT_GT(native.left.size(), 0u);
    ASSERT_EQ(native.left.size(), baseline.left.size());
    for (std::size_t i = 0; i < native.left.size(); ++i) {
        ASSERT_EQ(std::memcmp(&native.left[i], &baseline.left[i], sizeof(float)), 0) << "left sample " << i;
        ASSERT_EQ(std::memcmp(&native.right[i], &baseline.right[i], sizeof(float)), 0) << "right sample " << i;
    }
    float peak = 0.0f;
    for (float v : native.left) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f) << "a silent render would compare equal whatever the kernels do";
}

}  // namespace
}  // namespace kelvo
