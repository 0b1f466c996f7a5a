#include "dsp/stereo_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <random>

#include "dsp/bypassable.h"

namespace kelvo {
namespace {

TEST(PeakWindow, MatchesABruteForceSlidingMaximum) {
    const std::size_t window = 7;
    PeakWindow w(window, 16);
    std::deque<float> last;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        // Runs of equal and falling values exercise the queue's back removal.
        const float v = i % 50 < 10 ? 0.5f : i % 50 < 20 ? 1.0f - 0.01f * static_cast<float>(i % 10) : dist(rng);
        last.push_back(v);
        if (last.size() > window) last.pop_front();
        const float expect = *std::max_element(last.begin(), last.end());
        ASSERT_EQ(w.push(v), expect) << i;
    }
}

float sine(int i, float amplitude) {
    return amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 48000.0f);
}

TEST(StereoLimiter, FullScaleSineSettlesNearTheCeilingAndNeverClipsPastOne) {
    StereoLimiter lim(48000.0f);
    float peak_late = 0.0f;
    for (int i = 0; i < 48000; ++i) {
        // Bursts far above full scale must still come out within ±1.
        const float a = i < 2000 ? 8.0f : 1.0f;
        const Stereo y = lim.process(sine(i, a), -sine(i, a));
        ASSERT_LE(std::abs(y.left), 1.0f);
        ASSERT_LE(std::abs(y.right), 1.0f);
        if (i > 40000) peak_late = std::max(peak_late, std::abs(y.left));
    }
    EXPECT_NEAR(peak_late, LimiterCore::CEILING, 0.003f);
}

TEST(StereoLimiter, QuietSignalPassesDelayedByTheLookahead) {
    StereoLimiter lim(48000.0f);
    ASSERT_EQ(lim.lookahead(), 96u);
    for (int i = 0; i < 1000; ++i) {
        const Stereo y = lim.process(sine(i, 0.5f), 0.25f);
        ASSERT_EQ(y.left, i < 96 ? 0.0f : sine(i - 96, 0.5f)) << i;
        ASSERT_EQ(y.right, i < 96 ? 0.0f : 0.25f) << i;
    }
}

TEST(Bypassable, FadesBetweenInputAndKernelAndClearsOnReturn) {
    Bypassable<StereoLimiter> wrapped(48000.0f, 48000.0f);
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    wrapped.process_block(l, r);  // off from the start: untouched
    EXPECT_EQ(l[63], 0.5f);

    wrapped.set_enabled(true);
    std::fill(l.begin(), l.end(), 0.5f);
    std::fill(r.begin(), r.end(), 0.5f);
    wrapped.process_block(l, r);
    // The limiter outputs its cleared look-ahead (0) for 96 samples; the blend is input × (1 − m).
    const float m1 = 1.0f - std::exp(-1.0f / 480.0f);
    EXPECT_NEAR(l[0], 0.5f * (1.0f - m1), 1e-6f);
    EXPECT_LT(l[63], l[0]);

    for (int b = 0; b < 300; ++b) {
        std::fill(l.begin(), l.end(), 0.5f);
        wrapped.process_block(l, r);
    }
    EXPECT_EQ(wrapped.mix(), 1.0f);
    EXPECT_EQ(l[10], 0.5f) << "settled: the kernel alone, below the ceiling";

    wrapped.set_enabled(false);
    for (int b = 0; b < 300; ++b) {
        std::fill(l.begin(), l.end(), 0.9f);
        wrapped.process_block(l, r);
    }
    EXPECT_EQ(wrapped.mix(), 0.0f);
    EXPECT_EQ(l[10], 0.9f);

    // Back on: the limiter restarts from an empty look-ahead, not from the stale 0.5 history.
    wrapped.set_enabled(true);
    std::fill(l.begin(), l.end(), 0.9f);
    wrapped.process_block(l, r);
    EXPECT_NEAR(l[0], 0.9f * (1.0f - m1), 1e-6f);
}

}  // namespace
}  // namespace kelvo
