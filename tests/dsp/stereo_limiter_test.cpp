#include "dsp/stereo_limiter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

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

// The block forms against the same brute force, mixed with single pushes: after push_quiet the queue must
// come back exactly as pushing would have left it, or the maxima after it go wrong.
TEST(PeakWindow, BlockFormsMatchABruteForceSlidingMaximum) {
    const std::size_t window = 97;
    PeakWindow w(window, 2401, 0.8f);
    std::deque<float> last;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::uniform_int_distribution<int> length(1, 150);
    std::vector<float> block;
    int t = 0;
    for (int b = 0; b < 600; ++b) {
        block.resize(static_cast<std::size_t>(length(rng)));
        for (float& v : block) {
            // Falling ramps, repeats and bursts over the limit of 0.8.
            const int phase = t++ / 300 % 3;
            v = phase == 0 ? 0.7f * dist(rng) : phase == 1 ? 0.5f - 0.001f * static_cast<float>(t % 300) : (t % 40 == 0 ? 0.95f : 0.2f);
        }
        std::vector<float> expect(block.size());
        for (std::size_t i = 0; i < block.size(); ++i) {
            last.push_back(block[i]);
            if (last.size() > window) last.pop_front();
            expect[i] = *std::max_element(last.begin(), last.end());
        }
        const bool below = *std::max_element(expect.begin(), expect.end()) <= 0.8f;
        // Runs of quiet pushes before the queue is needed again.
        const int mode = b % 5;
        if (mode < 3) {
            ASSERT_EQ(w.push_quiet(block.data(), block.size()), below) << b;
            if (below) continue;
        }
        if (mode == 4) {
            for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(w.push(block[i]), expect[i]) << b << " " << i;
        } else {
            w.push_block(block.data(), block.size());
            for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], expect[i]) << b << " " << i;
        }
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

// Signals that a look-ahead limiter must hold under its ceiling from the first sample on: sudden hot
// onsets, a low sine whose cycle is far longer than the look-ahead, and a dense hot chord.
TEST(StereoLimiter, NoSampleExceedsTheCeiling) {
    struct Case {
        const char* what;
        float (*signal)(int);
    };
    const Case cases[] = {
        {"step from quiet to 4x full scale", [](int i) { return i < 3000 ? 0.1f : (i % 2 ? 4.0f : -4.0f); }},
        {"50 Hz sine at 1.4", [](int i) { return 1.4f * std::sin(2.0f * std::numbers::pi_v<float> * 50.0f * float(i) / 48000.0f); }},
        {"isolated clicks of 3", [](int i) { return i % 4801 == 1000 ? 3.0f : 0.05f; }},
        {"hot eight-note chord", [](int i) {
             float x = 0.0f;
             for (int k = 0; k < 8; ++k) x += 0.4f * std::sin(2.0f * std::numbers::pi_v<float> * (110.0f * float(k + 2) * 1.01f) * float(i) / 48000.0f + float(k));
             return x;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoLimiter lim(48000.0f);
        float peak = 0.0f;
        for (int i = 0; i < 96000; ++i) {
            const Stereo y = lim.process(c.signal(i), -0.5f * c.signal(i));
            peak = std::max({peak, std::abs(y.left), std::abs(y.right)});
        }
        EXPECT_LE(peak, LimiterCore::CEILING);
        EXPECT_GT(peak, 0.9f * LimiterCore::CEILING) << "limited, not just attenuated";
    }
}

// The gain must reach its level by the time the peak leaves the delay, yet get there as a ramp: a gain
// that jumped would itself click.
TEST(StereoLimiter, GainRampsDownOverTheLookAhead) {
    StereoLimiter lim(48000.0f);
    float previous = 1.0f, largest_step = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        lim.process(i < 1000 ? 0.2f : 2.0f, 0.0f);
        largest_step = std::max(largest_step, std::abs(lim.gain() - previous));
        previous = lim.gain();
    }
    EXPECT_NEAR(previous, LimiterCore::CEILING / 2.0f, 1e-3f);
    // Half the range spread over the 97-sample window.
    EXPECT_LT(largest_step, 0.54f / 90.0f);
}

// A sustained tone above the ceiling: the gain holds still once settled instead of pumping each cycle.
TEST(StereoLimiter, SteadyToneDoesNotPump) {
    StereoLimiter lim(48000.0f);
    float lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 96000; ++i) {
        lim.process(sine(i, 1.5f), 0.0f);
        if (i > 72000) {
            lo = std::min(lo, lim.gain());
            hi = std::max(hi, lim.gain());
        }
    }
    EXPECT_LT(hi - lo, 0.002f * lo) << "under 0.02 dB of gain ripple";
}

// The block form must be the per-sample limiter exactly, limited or bypassed, across ring turns and odd
// block lengths, on hot bursts, silence and non-finite input.
TEST(StereoLimiter, BlockFormGivesTheBitsOfProcess) {
    StereoLimiter by_sample(48000.0f), by_block(48000.0f);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> length(1, 300);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    std::vector<float> l, r;
    int t = 0;
    for (int block = 0; block < 400; ++block) {
        const auto n = static_cast<std::size_t>(length(rng));
        const bool limit = block % 3 != 1;
        l.resize(n);
        r.resize(n);
        for (std::size_t i = 0; i < n; ++i, ++t) {
            // Silent (at rest from the start), quiet, hot, then hot with the odd NaN and infinity.
            const int phase = t / 5000 % 4;
            const float a = phase >= 2 ? 3.0f : 0.3f;
            const float odd = t % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            l[i] = phase == 0 ? 0.0f : a * noise(rng);  // +0: a -0 would keep the limiter from resting
            r[i] = phase == 0 ? 0.0f : phase == 3 && t % 777 == 0 ? odd : a * sine(t, 1.0f);
        }
        std::vector<float> expect_l(n), expect_r(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Stereo y = by_sample.process(l[i], r[i]);
            const Stereo out = limit ? y : by_sample.delayed();
            expect_l[i] = out.left;
            expect_r[i] = out.right;
        }
        by_block.process_block(l.data(), r.data(), n, limit);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(bits(l[i]), bits(expect_l[i])) << "block " << block << " sample " << i;
            ASSERT_EQ(bits(r[i]), bits(expect_r[i])) << "block " << block << " sample " << i;
        }
        ASSERT_EQ(bits(by_block.gain()), bits(by_sample.gain())) << block;
        // Not every block: asking brings the peak window up to date, which quiet blocks leave for later.
        if (block % 4 == 3) {
            ASSERT_EQ(by_block.at_rest(), by_sample.at_rest()) << block;
        }
    }
}

// The bypassed path is the limiter's delayed input: the latency is the same on and off, and fading
// between the two never mixes two delays.
TEST(Bypassable, DelayingKernelKeepsItsLatencyOnAndOff) {
    Bypassable<StereoLimiter> wrapped(48000.0f, 48000.0f);
    ASSERT_EQ(wrapped.kernel().latency(), 96u);
    std::vector<float> l(64), r(64);
    int t = 0;
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = sine(t + static_cast<int>(i), 0.5f);
            wrapped.process_block(l, r);
            for (std::size_t i = 0; i < l.size(); ++i) {
                const int at = t + static_cast<int>(i);
                ASSERT_NEAR(l[i], at < 96 ? 0.0f : sine(at - 96, 0.5f), 1e-6f) << at << " mix " << wrapped.mix();
            }
            t += static_cast<int>(l.size());
        }
    };
    run(20);  // off from the start
    wrapped.set_enabled(true);
    run(150);  // fading in: below the ceiling both paths agree
    EXPECT_EQ(wrapped.mix(), 1.0f);
    wrapped.set_enabled(false);
    run(150);
    EXPECT_EQ(wrapped.mix(), 0.0f);
}

TEST(Bypassable, FadeInHoldsTheCeilingAndFadeOutBlendsDelayedInputAndLimitedOutput) {
    Bypassable<StereoLimiter> wrapped(48000.0f, 48000.0f);
    std::vector<float> l(256), r(256);
    auto hot = [&] {
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = 2.0f * sine(static_cast<int>(i), 1.0f);
            r[i] = 1.5f;
        }
    };
    hot();
    wrapped.process_block(l, r);  // off: the hot input passes, delayed
    EXPECT_EQ(r[200], 1.5f);
    wrapped.set_enabled(true);
    for (int b = 0; b < 10; ++b) {
        hot();
        wrapped.process_block(l, r);
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_LE(std::max(std::fabs(l[i]), std::fabs(r[i])), LimiterCore::CEILING) << "block " << b << " sample " << i;
        }
    }
    for (int b = 0; b < 100; ++b) {
        hot();
        wrapped.process_block(l, r);
    }
    ASSERT_EQ(wrapped.mix(), 1.0f);
    const float limited = r[255];
    EXPECT_LE(limited, LimiterCore::CEILING);
    wrapped.set_enabled(false);
    hot();
    wrapped.process_block(l, r);
    const float m1 = std::exp(-1.0f / 480.0f);
    EXPECT_NEAR(r[0], 1.5f + (limited - 1.5f) * m1, 1e-3f) << "switched off: input + (limited - input) x m";
}

}  // namespace
}  // namespace kelvo
