/*
 * Checks StereoDelay against impulse and tone inputs: echo time and equal-power mix, clamping of
 * out-of-range settings, ping-pong routing, the fade-in after switching on, damping of repeats,
 * the tail cut on disable, and the glide of delay time. The helpers build the settings with echo,
 * make a delay that has been reset before its first settings with fresh, and record both channels
 * with run_impulse. All timings assume 48 kHz, where 10 ms is 480 samples, and every echo lands
 * one sample later than the set delay.
 */
#include "fx/stereo_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvo {
namespace {

constexpr float SR = 48000.0f;

// ping_pong defaults to off; damping keeps the value DelayParams gives it unless a test sets it.
DelayParams echo(float time_ms, float feedback, float mix, bool ping_pong = false) {
    DelayParams p;
    p.time_ms = time_ms;
    p.feedback = feedback;
    p.mix = mix;
    p.enabled = true;
    p.ping_pong = ping_pong;
    return p;
}

// Fresh delay after a reset, so the first settings place time and mix at once.
StereoDelay fresh(const DelayParams& p) {
    StereoDelay d(SR);
    d.reset();
    d.set_params(p);
    return d;
}

struct Out {
    std::vector<float> left, right;
};

// A unit impulse at sample 0 on the left, and on the right too unless left_only; element i of each
// vector is the output for input sample i.
Out run_impulse(StereoDelay& d, bool left_only, int n) {
    Out o;
    for (int i = 0; i < n; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        const Stereo y = d.process(x, left_only ? 0.0f : x);
        o.left.push_back(y.left);
        o.right.push_back(y.right);
    }
    return o;
}

TEST(StereoDelay, EchoArrivesAtTheSetTimeWithEqualPowerMix) {
    StereoDelay d = fresh(echo(10.0f, 0.0f, 0.5f));  // 480 samples
    const Out o = run_impulse(d, false, 1000);
    // At mix 0.5 the equal-power law gives the dry signal sqrt(0.5) ≈ 0.7071, and the echo checked
    // next gets the same gain.
    EXPECT_NEAR(o.left[0], std::sqrt(0.5f), 1e-6f) << "dry × 0.7071";
    // The read precedes the write, so the newest readable sample is one period old: 480 samples of
    // delay put the echo at 481. 10 ms is 480.00003 samples in float, hence the tolerance.
    EXPECT_NEAR(o.left[481], std::sqrt(0.5f), 1e-4f);
    // With feedback 0 there is one echo only, so every other sample after the first must be
    // silent.
    for (int i = 1; i < 1000; ++i) {
        if (i != 481) {
            ASSERT_NEAR(o.left[static_cast<std::size_t>(i)], 0.0f, 1e-4f) << i;
        }
    }
}

TEST(StereoDelay, SettingsAreClamped) {
    struct Case {
        const char* what;
        DelayParams given, same_as;
    };
    const Case cases[] = {
        {"feedback above 0.95", echo(5.0f, 1.5f, 1.0f), echo(5.0f, 0.95f, 1.0f)},
        {"negative feedback", echo(5.0f, -0.3f, 1.0f), echo(5.0f, 0.0f, 1.0f)},
        {"0 ms acts as 1 ms", echo(0.0f, 0.5f, 1.0f), echo(1.0f, 0.5f, 1.0f)},
        {"above 4 s acts as 4 s", echo(9000.0f, 0.5f, 1.0f), echo(4000.0f, 0.5f, 1.0f)},
        {"NaN time acts as 1 ms", echo(std::nanf(""), 0.5f, 1.0f), echo(1.0f, 0.5f, 1.0f)},
    };
    // Each setting is compared with its in-range equivalent by exact equality of 200000 left
    // samples, which is longer than the 4 s (192000-sample) maximum, so even the longest echo is
    // covered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoDelay a = fresh(c.given), b = fresh(c.same_as);
        const Out oa = run_impulse(a, true, 200000), ob = run_impulse(b, true, 200000);
        EXPECT_EQ(oa.left, ob.left);
    }
    // 4000 ms is 192000 samples, plus the one-sample read offset puts the echo at 192001, so
    // 192002 samples are run.
    StereoDelay four = fresh(echo(4000.0f, 0.0f, 1.0f));
    const Out o = run_impulse(four, true, 192002);
    EXPECT_NEAR(o.left[192001], 1.0f, 1e-3f) << "mix 1: the wet signal alone, 4 s late";
}

// Ping-pong bounces whatever the input's position: the sum enters the right line, the feedback crosses.
TEST(StereoDelay, PingPongBouncesLeftOnlyAndCentredInput) {
    for (bool left_only : {true, false}) {
        SCOPED_TRACE(left_only ? "left only" : "centred");
        StereoDelay d = fresh(echo(10.0f, 0.5f, 1.0f, true));
        const Out o = run_impulse(d, left_only, 2000);
        // The right line takes the input sum times sqrt(0.5): a left-only impulse gives 0.7071,
        // and a centred one gives 2 × 0.7071 = sqrt(2).
        const float first = left_only ? std::sqrt(0.5f) : std::sqrt(2.0f);
        // Echoes fall every 481 samples (481, 962, 1443), switching sides each time and halving
        // with feedback 0.5.
        EXPECT_NEAR(o.left[481], 0.0f, 1e-4f);
        EXPECT_NEAR(o.right[481], first, 1e-4f) << "first echo on the right";
        EXPECT_NEAR(o.left[962], 0.5f * first, 0.01f) << "its repeat on the left, fed back through the DC blocker";
        EXPECT_NEAR(o.right[962], 0.0f, 1e-4f);
        EXPECT_NEAR(o.right[1443], 0.25f * first, 0.01f) << "and back on the right";
        EXPECT_NEAR(o.left[1443], 0.0f, 1e-3f) << "only the DC blocker's slow tail";
    }
}

// An effect switched on during a sustained tone: its lines start empty, so without fading in what enters
// them the first echo would arrive as a step.
TEST(StereoDelay, SwitchedOnDuringAToneTheFirstEchoDoesNotStep) {
    for (bool ping_pong : {false, true}) {
        SCOPED_TRACE(ping_pong);
        // Starts with the same settings but disabled, so enabling at sample 2000 is the only
        // change.
        DelayParams off = echo(50.0f, 0.4f, 0.5f, ping_pong);
        off.enabled = false;
        StereoDelay d = fresh(off);
        const auto tone = [](int i) { return 0.3f * std::sin(0.0576f * static_cast<float>(i)); };
        // own is the largest sample-to-sample step of the dry tone itself, about 0.3 × 0.0576 ≈
        // 0.017, and it is the yardstick for a click.
        float own = 0.0f, prev = 0.0f;
        for (int i = 0; i < 2000; ++i) {
            own = std::max(own, std::abs(tone(i) - prev));
            prev = tone(i);
        }
        d.set_params(echo(50.0f, 0.4f, 0.5f, ping_pong));
        float worst = 0.0f, prev_l = tone(1999), prev_r = tone(1999);
        // 9600 samples is 200 ms, covering the first 50 ms echo and several repeats.
        for (int i = 2000; i < 2000 + 9600; ++i) {
            const Stereo y = d.process(tone(i), tone(i));
            worst = std::max({worst, std::abs(y.left - prev_l), std::abs(y.right - prev_r)});
            prev_l = y.left;
            prev_r = y.right;
        }
        // 3 × own ≈ 0.052, well below the jump that a half-level echo of a 0.3 tone starting
        // abruptly could make.
        EXPECT_LT(worst, 3.0f * own);
    }
}

TEST(StereoDelay, FeedbackRepeatsDecayAndDarken) {
    DelayParams p = echo(10.0f, 0.8f, 1.0f);
    p.damping = 0.3f;
    StereoDelay d = fresh(p);
    // Six repeat periods plus one sample.
    const Out o = run_impulse(d, true, 480 * 6 + 1);
    float prev = 1.0f;
    for (int k = 2; k <= 6; ++k) {
        float peak = 0.0f;
        // The window runs from 5 samples before to 40 after each 480·k, covering the echo at 481·k
        // (2886 for k = 6) and the spread that the damping filter adds.
        for (int i = 480 * k - 5; i <= 480 * k + 40; ++i) peak = std::max(peak, std::abs(o.left[static_cast<std::size_t>(i)]));
        // Feedback alone would keep each peak at 0.8 of the one before; the damping low-pass must
        // take it lower still.
        EXPECT_LT(peak, 0.8f * prev) << "repeat " << k << ": feedback times the damping low-pass";
        prev = peak;
    }
}

TEST(StereoDelay, DisablingCutsTheTailAndReenablingStartsEmpty) {
    // A long 100 ms, 0.9-feedback tail is built up first, so a cut is easy to see.
    StereoDelay d = fresh(echo(100.0f, 0.9f, 1.0f));
    run_impulse(d, false, 2000);
    DelayParams off = echo(100.0f, 0.9f, 1.0f);
    off.enabled = false;
    d.set_params(off);
    int samples = 0;
    // The 100000-sample cap stops the loop even if running never turns false.
    while (d.running() && samples < 100000) {
        d.process(0.0f, 0.0f);
        ++samples;
    }
    EXPECT_FALSE(d.running());
    // 30 × 48 = 1440 samples: the mix must fade, not drop at once.
    EXPECT_GT(samples, 30 * 48) << "mix falls with the 30 ms smoother";
    d.set_params(echo(100.0f, 0.9f, 1.0f));
    // The smoother starts from 0 again; any echo heard now would be the old tail.
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(d.process(0.0f, 0.0f).left, 0.0f) << i;
}

TEST(StereoDelay, TimeGlidesAfterTheFirstSettings) {
    StereoDelay d = fresh(echo(100.0f, 0.0f, 1.0f));
    // The first settings after a reset take effect at once: 100 ms is exactly 4800 samples.
    EXPECT_EQ(d.time_samples(), 4800.0f);
    d.set_params(echo(200.0f, 0.0f, 1.0f));
    for (int i = 0; i < 4800; ++i) d.process(0.0f, 0.0f);
    // After 4800 samples of glide toward 9600, one time constant has passed: 9600 − 4800·e⁻¹ ≈
    // 7834 samples.
    EXPECT_NEAR(d.time_samples(), 9600.0f - 4800.0f * std::exp(-1.0f), 5.0f) << "one 100 ms time constant";
    for (int i = 0; i < 200000; ++i) d.process(0.0f, 0.0f);
    // Exact equality: the glide must end exactly on the target and not creep toward it forever.
    EXPECT_EQ(d.time_samples(), 9600.0f) << "lands exactly";
}

}  // namespace
}  // namespace kelvo
