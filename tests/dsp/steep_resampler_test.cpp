#include "dsp/steep_resampler.h"

#include "dsp/denormals.h"
#include "dsp/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

namespace kelvo {
namespace {

TEST(SteepPrototype, TapsSumToOne) {
    const double sum = std::accumulate(STEEP_PROTOTYPE.begin(), STEEP_PROTOTYPE.end(), 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-6);
}

// An impulse at the newer input meets c(0) at once; at the older input it meets the odd taps in turn.
TEST(SteepDecimator, ImpulseWalksThroughThePrototype) {
    SteepDecimatorF32 newer;
    EXPECT_FLOAT_EQ(newer.process(0.0f, 1.0f), STEEP_PROTOTYPE[0]);
    for (int k = 1; k < 42; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(newer.process(0.0f, 0.0f), STEEP_PROTOTYPE[static_cast<std::size_t>(2 * k)]);
    }

    SteepDecimatorF32 older;
    EXPECT_FLOAT_EQ(older.process(1.0f, 0.0f), STEEP_PROTOTYPE[1]);
    for (int k = 1; k < 42; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(older.process(0.0f, 0.0f), STEEP_PROTOTYPE[static_cast<std::size_t>(2 * k + 1)]);
    }
    for (int k = 0; k < 100; ++k) EXPECT_EQ(older.process(0.0f, 0.0f), 0.0f) << "ring wrap leaves no echo";
}

TEST(SteepInterpolator, ImpulseGivesEvenAndOddPhases) {
    SteepInterpolatorF32 up;
    for (int j = 0; j < 43; ++j) {
        SCOPED_TRACE(j);
        const auto [y0, y1] = up.process(j == 0 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(y0, 2.0f * STEEP_PROTOTYPE[static_cast<std::size_t>(2 * j)]);
        EXPECT_FLOAT_EQ(y1, j < 42 ? 2.0f * STEEP_PROTOTYPE[static_cast<std::size_t>(2 * j + 1)] : 0.0f);
    }
    for (int k = 0; k < 100; ++k) {
        const auto [y0, y1] = up.process(0.0f);
        EXPECT_EQ(y0, 0.0f);
        EXPECT_EQ(y1, 0.0f);
    }
}

TEST(SteepResamplers, DcSettlesToOneAndClearRestarts) {
    SteepDecimatorF32 down;
    SteepInterpolatorF32 up;
    for (int k = 0; k < 300; ++k) {
        down.process(1.0f, 1.0f);
        up.process(1.0f);
    }
    EXPECT_NEAR(down.process(1.0f, 1.0f), 1.0f, 1e-5f);
    const auto [y0, y1] = up.process(1.0f);
    EXPECT_NEAR(y0, 1.0f, 1e-5f);
    EXPECT_NEAR(y1, 1.0f, 1e-5f);

    down.clear();
    EXPECT_FLOAT_EQ(down.process(0.0f, 1.0f), STEEP_PROTOTYPE[0]) << "clear forgets the DC history";
}

// Same bits, except that any NaN matches any NaN: where an inf - inf sum meets a NaN input, which of the
// two NaNs an add passes on depends on the operand order the compiler picks for it, and nothing reads a
// NaN's sign (the output replaces non-finite samples).
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Both resamplers per sample, as the effects run them, on noise whose level steps through normal,
// denormal-range, zero, huge and non-finite values.
TEST(SteepResamplers, Avx2AndSse2BuildsGiveTheSameBits) {
    if (!cpu_has_avx2()) GTEST_SKIP() << "this CPU has no AVX2; only the SSE2 build runs here";
    constexpr float LEVELS[] = {1.0f, 3e-39f, 2e-45f, 0.0f, 8.0f, 1e30f, 3e38f, INFINITY, NAN, 1.0f};
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "no flush");
        std::optional<DenormalGuard> guard;
        if (flush) guard.emplace();
        SteepDecimatorF32 down_a(SimdLevel::Sse2), down_b(SimdLevel::Avx2);
        SteepInterpolatorF32 up_a(SimdLevel::Sse2), up_b(SimdLevel::Avx2);
        std::uint64_t rng = 3;
        int at = 0;
        for (float scale : LEVELS) {
            for (int k = 0; k < 150; ++k, ++at) {
                const float x0 = scale * xorshift64_bipolar(rng = xorshift64(rng));
                const float x1 = scale * xorshift64_bipolar(rng = xorshift64(rng));
                const float da = down_a.process(x0, x1);
                const float db = down_b.process(x0, x1);
                const auto ua = up_a.process(x0);
                const auto ub = up_b.process(x0);
                ASSERT_TRUE(same_bits(da, db)) << "decimator, sample " << at << ": " << da << " vs " << db;
                ASSERT_TRUE(same_bits(ua.y0, ub.y0) && same_bits(ua.y1, ub.y1)) << "interpolator, sample " << at;
            }
        }
    }
}

// The block loops take the newest ring entries from their inputs, and the zero padding taps meet copies of
// them or the ring's zero tail depending on where the ring stands. One inf or NaN in quiet noise, at every
// input position across a whole ring turn, must come out exactly as from the per-sample decimator (a zero
// tap turns an inf it meets into NaN, so the padding shows).
TEST(SteepDecimator, BlocksGiveTheBitsOfPerSampleRuns) {
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (supported_simd_level(level) != level) continue;  // covered by the SSE2 rows
        SCOPED_TRACE(simd_level_name(level));
        for (float bad : {INFINITY, NAN}) {
            for (int at = 0; at < 2 * STEEP_TAPS + 4; ++at) {
                SteepDecimatorF32 a(level), b(level), alone(level), ra(SimdLevel::Sse2), rb(SimdLevel::Sse2);
                std::uint64_t rng = 5 + std::uint64_t(at);
                std::vector<float> in_a(2 * 300), in_b(in_a.size());
                for (std::size_t k = 0; k < in_a.size(); ++k) {
                    in_a[k] = xorshift64_bipolar(rng = xorshift64(rng));
                    in_b[k] = xorshift64_bipolar(rng = xorshift64(rng));
                }
                in_a[std::size_t(120 + at)] = bad;
                in_b[std::size_t(121 + at)] = -bad;
                std::vector<float> out_a(300), out_b(300), out_alone(300);
                for (int k = 0; k < 300;) {
                    const int n = std::min(300 - k, 1 + int((rng = xorshift64(rng)) % 40));
                    SteepDecimatorF32::process_block_pair(a, in_a.data() + 2 * k, out_a.data() + k, b,
                                                          in_b.data() + 2 * k, out_b.data() + k, n);
                    alone.process_block(in_a.data() + 2 * k, out_alone.data() + k, n);
                    k += n;
                }
                for (int k = 0; k < 300; ++k) {
                    const float wa = ra.process(in_a[std::size_t(2 * k)], in_a[std::size_t(2 * k + 1)]);
                    const float wb = rb.process(in_b[std::size_t(2 * k)], in_b[std::size_t(2 * k + 1)]);
                    ASSERT_TRUE(same_bits(out_a[std::size_t(k)], wa) && same_bits(out_b[std::size_t(k)], wb) &&
                                same_bits(out_alone[std::size_t(k)], wa))
                        << bad << " at input " << 120 + at << ", output " << k << ": " << out_a[std::size_t(k)]
                        << " vs " << wa << ", " << out_b[std::size_t(k)] << " vs " << wb << ", alone "
                        << out_alone[std::size_t(k)];
                }
            }
        }
    }
}

// A long block leaves the ring, copies included, exactly as sample-by-sample pushes would: the next short
// blocks read the copies through the zero padding taps. Long blocks end at every ring position, an inf among
// their last inputs.
TEST(SteepDecimator, ShortBlocksAfterALongOneSeeTheRingAsPushed) {
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
        if (supported_simd_level(level) != level) continue;
        SCOPED_TRACE(simd_level_name(level));
        for (int end = 100; end < 100 + STEEP_TAPS; ++end) {
            for (int back = 0; back < 4; ++back) {
                SteepDecimatorF32 blocks(level), samples(SimdLevel::Sse2);
                std::uint64_t rng = 11 + std::uint64_t(end);
                std::vector<float> in(2 * (end + 60));
                for (float& x : in) x = xorshift64_bipolar(rng = xorshift64(rng));
                in[std::size_t(2 * end - 1 - back)] = INFINITY;
                std::vector<float> out(in.size() / 2);
                blocks.process_block(in.data(), out.data(), end - 9);
                blocks.process_block(in.data() + 2 * (end - 9), out.data() + end - 9, 9);
                for (std::size_t k = std::size_t(end); k < out.size(); ++k)
                    blocks.process_block(in.data() + 2 * k, out.data() + k, 1);
                for (std::size_t k = 0; k < out.size(); ++k) {
                    const float want = samples.process(in[2 * k], in[2 * k + 1]);
                    ASSERT_TRUE(same_bits(out[k], want))
                        << "long block ending at " << end << ", inf " << back << " before its end, output " << k
                        << ": " << out[k] << " vs " << want;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kelvo
