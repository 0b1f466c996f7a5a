#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/denormals.h"
#include "fx/fx_chain.h"
#include "fx/local_2x.h"
#include "fx/stereo_phaser.h"

namespace kelvo {
namespace {

constexpr float SR = 48000.0f;

// Settings that move every block: effects switched on and off (so stages stop and restart inside blocks),
// every mix, size, decay and drive swept, the quality fixed per run.
FxParams random_params(std::mt19937& rng, bool high) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto on = [&] { return u(rng) < 0.85f; };
    FxParams p;
    p.high_quality = high;
    p.dynamics_on = on();
    p.chorus_on = on();
    p.phaser_on = on();
    p.delay_on = on();
    p.reverb_on = on();
    p.ping_pong = u(rng) < 0.5f;
    p.chorus_rate_hz = 0.01f + 12.0f * u(rng);
    p.chorus_depth = u(rng);
    p.chorus_mix = u(rng);
    p.phaser_rate_hz = 0.05f + 10.0f * u(rng);
    p.phaser_depth = u(rng);
    p.phaser_feedback = 1.8f * u(rng) - 0.9f;
    p.phaser_mix = u(rng);
    p.phaser_stereo = u(rng);
    p.delay_time_s = 0.001f + 1.5f * u(rng);
    p.delay_feedback = u(rng);
    p.delay_mix = u(rng);
    p.reverb_size = u(rng);
    p.reverb_decay_s = 0.05f + 20.0f * u(rng);
    p.reverb_damp = u(rng);
    p.reverb_mix = u(rng);
    p.dyn_threshold_db = -60.0f * u(rng);
    p.dyn_ratio = 1.0f + 19.0f * u(rng);
    p.dyn_attack_ms = 0.1f + 200.0f * u(rng);
    p.dyn_release_ms = 5.0f + 995.0f * u(rng);
    p.dyn_makeup_db = 24.0f * u(rng);
    p.dyn_drive_db = u(rng) < 0.3f ? 0.0f : 36.0f * u(rng);
    p.dyn_mix = u(rng);
    return p;
}

// Full-band noise at a level that steps through the float range, with now and then a burst of NaN,
// infinities, values near the largest float and denormals, or a stretch of silence.
void fill(std::mt19937& rng, std::vector<float>& left, std::vector<float>& right) {
    static constexpr float LEVELS[] = {0.5f, 1e-3f, 3e-39f, 8.0f, 1e4f, 1e30f};
    static constexpr float HOSTILE[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e-40f, -2e-45f};
    std::uniform_int_distribution<int> pick(0, 19);
    const int kind = pick(rng);
    const float level = LEVELS[pick(rng) % 6];
    std::uniform_real_distribution<float> noise(-level, level);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = kind == 0 ? 0.0f : noise(rng);
        right[i] = kind == 0 ? 0.0f : noise(rng);
        if (kind == 1 && pick(rng) < 3) (pick(rng) < 10 ? left : right)[i] = HOSTILE[pick(rng) % 7];
    }
}

// The AVX2 kernels do the baseline's operations in the same order, so the two chains must agree on
// every output bit, whatever the input, block size or automation.
TEST(FxChain, Avx2AndSse2KernelsGiveTheSameBits) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2";
    DenormalGuard guard;
    for (bool high : {false, true}) {
        SCOPED_TRACE(high ? "High" : "Normal");
        FxChain sse2(SR, SimdLevel::Sse2), avx2(SR, SimdLevel::Avx2);
        sse2.reset();
        avx2.reset();
        std::mt19937 rng(high ? 7 : 3);
        std::uniform_int_distribution<int> size(1, 4096);
        std::uniform_int_distribution<int> small(1, 64);
        std::vector<float> l, r, l2, r2;
        std::size_t at = 0;
        for (int b = 0; b < 160; ++b) {
            const FxParams p = random_params(rng, high);
            sse2.set_params(p);
            avx2.set_params(p);
            const auto n = static_cast<std::size_t>(b % 3 == 0 ? size(rng) : small(rng));
            l.resize(n);
            r.resize(n);
            fill(rng, l, r);
            l2 = l;
            r2 = r;
            sse2.process_block(l, r);
            avx2.process_block(l2, r2);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(l[i]), std::bit_cast<std::uint32_t>(l2[i])) << "left, sample " << at + i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(r[i]), std::bit_cast<std::uint32_t>(r2[i])) << "right, sample " << at + i;
            }
            at += n;
        }
        EXPECT_EQ(sse2.healed(), avx2.healed());
        EXPECT_GT(sse2.healed(), 0u) << "the hostile bursts reached the effects";
    }
}

// The block form defers the decimation and its clears on hand-over; switching quality and the effect on
// and off inside and across blocks must still give the sample-by-sample bits.
TEST(Local2x, BlockGivesTheBitsOfSampleBySample) {
    DenormalGuard guard;
    Local2x<StereoPhaser> single(SR), block(SR);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> size(1, 300);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> l, r;
    int handed_over = 0;
    for (int b = 0; b < 400; ++b) {
        const bool requested = u(rng) < 0.6f, on = u(rng) < 0.7f;
        const float rate = 0.05f + 10.0f * u(rng), depth = u(rng), feedback = 1.8f * u(rng) - 0.9f, mix = u(rng);
        for (Local2x<StereoPhaser>* w : {&single, &block}) {
            w->set_requested(requested);
            w->base().set(rate, depth, feedback, 1.0f, mix, on);
            w->twice().set(rate, depth, feedback, 1.0f, mix, on);
        }
        const auto n = static_cast<std::size_t>(size(rng));
        l.resize(n);
        r.resize(n);
        fill(rng, l, r);
        std::vector<float> l2 = l, r2 = r;
        const bool was_2x = single.active2x();
        for (std::size_t i = 0; i < n; ++i) {
            const Stereo y = single.process(l[i], r[i]);
            l[i] = y.left;
            r[i] = y.right;
        }
        handed_over += !was_2x && single.active2x();
        block.process_block(l2.data(), r2.data(), n);
        // A NaN's sign may differ between the decimator's single and block forms; the chain replaces it.
        auto same = [](float x, float y) {
            return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y) || (std::isnan(x) && std::isnan(y));
        };
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(same(l[i], l2[i])) << "block " << b << ", sample " << i << ": " << l[i] << " " << l2[i];
            ASSERT_TRUE(same(r[i], r2[i])) << "block " << b << ", sample " << i << ": " << r[i] << " " << r2[i];
        }
    }
    EXPECT_GT(handed_over, 10) << "the 2x copy took over again and again";
}

}  // namespace
}  // namespace kelvo
