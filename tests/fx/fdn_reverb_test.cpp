#include "fx/fdn_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kelvo {
namespace {

constexpr float SR = 48000.0f;

ReverbParams room(float size, float decay, float damp, float mix) {
    ReverbParams p;
    p.size = size;
    p.decay_s = decay;
    p.damp = damp;
    p.mix = mix;
    p.enabled = true;
    return p;
}

FdnReverb fresh(const ReverbParams& p) {
    FdnReverb r(SR);
    r.reset();
    r.set_params(p);
    return r;
}

// Energy per 0.25 s window of the tail after a noise burst.
std::vector<double> tail_energy(FdnReverb& r, int windows) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 4800; ++i) r.process(dist(rng), dist(rng));
    std::vector<double> e;
    for (int w = 0; w < windows; ++w) {
        double sum = 0.0;
        for (int i = 0; i < 12000; ++i) {
            const Stereo y = r.process(0.0f, 0.0f);
            sum += static_cast<double>(y.left) * y.left + static_cast<double>(y.right) * y.right;
        }
        e.push_back(sum);
    }
    return e;
}

TEST(FdnReverb, LongUndampedTailDecaysWithoutGrowth) {
    FdnReverb r = fresh(room(1.0f, 10.0f, 0.0f, 1.0f));
    EXPECT_LT(r.loop_gain(), 1.0f);
    const auto e = tail_energy(r, 40);
    // 60 dB per 10 s is 1.5 dB per window; allow the modulation a little wobble, never growth overall.
    for (std::size_t w = 4; w < e.size(); ++w) ASSERT_LT(e[w], e[w - 4]) << w;
    const double db_per_second = 10.0 * std::log10(e.back() / e[3]) / (0.25 * 36.0);
    EXPECT_NEAR(db_per_second, -6.0, 1.5) << "about 60 dB in 10 s";
}

TEST(FdnReverb, DecayBelowATenthActsAsATenth) {
    FdnReverb a = fresh(room(0.5f, 0.01f, 0.4f, 1.0f)), b = fresh(room(0.5f, 0.1f, 0.4f, 1.0f));
    EXPECT_EQ(a.loop_gain(), b.loop_gain());
    EXPECT_EQ(tail_energy(a, 4), tail_energy(b, 4));
}

TEST(FdnReverb, FirstReflectionFollowsTheSizeAndMixOneIsWetOnly) {
    struct Case {
        float size;
        int first;  // shortest line 0.0297 s × (0.2 + 1.8 × size), ±2 samples of modulation
    };
    for (const Case& c : {Case{0.0f, 285}, Case{0.5f, 1568}, Case{1.0f, 2851}}) {
        SCOPED_TRACE(c.size);
        FdnReverb r = fresh(room(c.size, 2.0f, 0.0f, 1.0f));
        int first = -1;
        for (int i = 0; i < 4000 && first < 0; ++i) {
            const Stereo y = r.process(i == 0 ? 1.0f : 0.0f, 0.0f);
            if (std::abs(y.left) > 1e-6f) first = i;
            ASSERT_EQ(y.right, 0.0f) << "left input only reaches lines 0-3";
        }
        EXPECT_NEAR(first, c.first, 3);
    }
}

TEST(FdnReverb, DampingDarkensTheTail) {
    FdnReverb bright = fresh(room(0.5f, 3.0f, 0.0f, 1.0f)), dark = fresh(room(0.5f, 3.0f, 1.0f, 1.0f));
    // Sample-to-sample differences measure high-frequency content.
    auto hf_ratio = [](FdnReverb& r) {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        double diff = 0.0, level = 0.0;
        float prev = 0.0f;
        for (int i = 0; i < 48000; ++i) {
            const float y = r.process(i < 4800 ? dist(rng) : 0.0f, 0.0f).left;
            if (i > 9600) {
                diff += static_cast<double>(y - prev) * (y - prev);
                level += static_cast<double>(y) * y;
            }
            prev = y;
        }
        return diff / level;
    };
    EXPECT_LT(hf_ratio(dark), 0.1 * hf_ratio(bright));
}

}  // namespace
}  // namespace kelvo
