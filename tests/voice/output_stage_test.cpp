/*
 * Tests the decimating output stage and its half-band FIR. HalfbandFir::process takes two input
 * samples per call and returns one. OutputStage::decimate_block turns factor input samples per
 * channel into one output sample for factors 2, 4 and 8 and copies other factors through. The
 * stage keeps state across calls: after the first factor, set_factor starts a fade of fade_length
 * samples from the last output; reset clears history and forgets the factor; restart clears the
 * filters and fades; and silent blocks stop being filtered from the fifth on.
 */
#include "voice/output_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/steep_resampler.h"
#include "voice/halfband_fir.h"

namespace kelvo {
namespace {

TEST(HalfbandFir, ImpulseResponseIsTheSymmetricKernelCentredSixteenInputsBack) {
    HalfbandFir hb;
    std::vector<float> response;
    // Impulse at input 0 (x0 of the first call); outputs at centres 16 − 2k inputs before the newest pair.
    response.push_back(hb.process(1.0f, 0.0f));
    for (int k = 0; k < 20; ++k) response.push_back(hb.process(0.0f, 0.0f));
    // Call k has its centre at input 2k − 16 (relative to the impulse), so the tap hit is 16 − 2k.
    for (int k = 0; k < 21; ++k) {
        SCOPED_TRACE(k);
        // For k = 8 the offset is 0, which selects the centre tap. For k = 7 it is 2, an even
        // offset, which expects zero. For k = 0 it is 16, beyond the 15-input reach, which also
        // expects zero.
        const int offset = 16 - 2 * k;
        float expect = 0.0f;
        if (offset == 0) expect = HalfbandFir::CENTRE;
        else if (std::abs(offset) <= 15 && std::abs(offset) % 2 == 1)
            expect = HalfbandFir::TAPS[static_cast<std::size_t>((std::abs(offset) - 1) / 2)];
        EXPECT_FLOAT_EQ(response[static_cast<std::size_t>(k)], expect);
    }
}

// Runs `blocks` blocks of 32 output samples of a constant input through the stage.
std::vector<float> run_constant(OutputStage& stage, float value, std::uint32_t factor, int blocks, bool silent = false) {
    // The input is sized for the largest factor, 32 × 8 = 256 samples. The 32-sample output spans
    // set how many outputs each call produces.
    std::vector<float> in(32 * 8, value), l(32), r(32), out;
    for (int b = 0; b < blocks; ++b) {
        stage.decimate_block(in, in, l, r, factor, silent);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

TEST(OutputStage, DcSettlesToOneAtEveryFactor) {
    for (std::uint32_t factor : {2u, 4u, 8u}) {
        SCOPED_TRACE(factor);
        OutputStage stage(48000.0f);
        stage.set_factor(factor);
        // Eight blocks, 256 output samples, give every factor's filters time to settle to DC gain
        // 1 within 1e-5.
        const auto out = run_constant(stage, 1.0f, factor, 8);
        EXPECT_NEAR(out.back(), 1.0f, 1e-5f);
        if (factor == 2) {
            // At factor 2 the stage starts with a cleared delay, so the first four outputs are
            // exactly zero.
            for (int i = 0; i < 4; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << "cleared factor-2 delay";
        }
    }
}

// Host blocks split the control blocks anywhere, shorter than the factor-2 delay too: the output must not
// depend on where.
TEST(OutputStage, BlockLengthsDoNotChangeTheOutput) {
    for (std::uint32_t factor : {2u, 4u, 8u}) {
        SCOPED_TRACE(factor);
        constexpr std::size_t N = 600;
        std::vector<float> left(N * factor), right(N * factor);
        std::uint32_t s = 12345;
        for (std::size_t i = 0; i < left.size(); ++i) {
            // This is a 32-bit linear congruential generator. Its top 24 bits, scaled by 2^-23 and
            // shifted down by 1, lie in [−1, 1).
            s = s * 1664525u + 1013904223u;
            left[i] = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
            right[i] = std::sin(0.05f * static_cast<float>(i));
        }
        std::vector<float> whole_l(N), whole_r(N), split_l(N), split_r(N);
        OutputStage one(48000.0f), many(48000.0f);
        one.set_factor(factor);
        many.set_factor(factor);
        for (std::size_t i = 0; i < N; ++i) {
            // The reference stage produces exactly one output sample per call.
            one.decimate_block(std::span(left).subspan(i * factor, factor), std::span(right).subspan(i * factor, factor),
                               std::span(whole_l).subspan(i, 1), std::span(whole_r).subspan(i, 1), factor, false);
        }
        // len % 37 + 1 cycles the lengths through 1, 2, ..., 37 and back to 1, clipped to what
        // remains, so the splits fall at many points relative to the 32-sample control blocks.
        for (std::size_t i = 0, len = 1; i < N; i += len, len = len % 37 + 1) {
            len = std::min(len, N - i);
            // The inputs run from i·factor to the end of the buffer; the output span's length
            // decides how much of them is consumed.
            many.decimate_block(std::span(left).subspan(i * factor), std::span(right).subspan(i * factor),
                                std::span(split_l).subspan(i, len), std::span(split_r).subspan(i, len), factor, false);
        }
        // Equality of the float vectors demands identical values, not a tolerance.
        EXPECT_EQ(whole_l, split_l);
        EXPECT_EQ(whole_r, split_r);
    }
}

TEST(OutputStage, OtherFactorsCopyThrough) {
    OutputStage stage(48000.0f);
    std::vector<float> in = {0.1f, 0.2f, 0.3f, 0.4f}, l(4), r(4);
    // Factor 3 is not one of 2, 4 or 8, so each channel's input must come out unchanged.
    stage.decimate_block(in, in, l, r, 3, false);
    EXPECT_EQ(l, in);
    EXPECT_EQ(r, in);
}

TEST(OutputStage, FactorSwitchFadesFromTheLastOutputWithoutAStep) {
    OutputStage stage(48000.0f);
    // Both lengths are 5 ms of samples: 0.005 × 48000 = 240, and 0.005 × 44100 = 220.5, truncated
    // to 220.
    EXPECT_EQ(stage.fade_length(), 240u);
    EXPECT_EQ(OutputStage(44100.0f).fade_length(), 220u);

    // A 440 Hz sine rendered at the layer's rate, switched from factor 2 to 8 mid-note.
    const float sr = 48000.0f;
    double phase = 0.0;
    auto render = [&](std::uint32_t factor, std::vector<float>& out) {
        std::vector<float> in(32 * factor), l(32), r(32);
        for (auto& x : in) {
            x = 0.5f * static_cast<float>(std::sin(phase));
            // The phase advances at the oversampled rate sr × factor, so the pitch stays 440 Hz
            // across the factor switch.
            phase += 2.0 * std::numbers::pi * 440.0 / (sr * factor);
        }
        stage.decimate_block(in, in, l, r, factor, false);
        out.insert(out.end(), l.begin(), l.end());
    };
    std::vector<float> out;
    stage.set_factor(2);
    for (int b = 0; b < 20; ++b) render(2, out);
    const float last = out.back();
    const std::size_t switch_at = out.size();
    stage.set_factor(8);
    // Switching from factor 2 to factor 8 starts a full 240-sample fade.
    EXPECT_EQ(stage.fade_remaining(), 240u);
    for (int b = 0; b < 12; ++b) render(8, out);
    // Twelve blocks of 32 give 384 output samples, more than the 240-sample fade.
    EXPECT_EQ(stage.fade_remaining(), 0u);

    EXPECT_FLOAT_EQ(out[switch_at], last) << "the fade starts on the held sample";
    // A 0.5 sine at 440 Hz moves at most 0.029 per sample; the fade may add a little, never a jump.
    float max_step = 0.0f;
    // The window starts 8 samples before the switch, so the step into the fade is measured too.
    for (std::size_t i = switch_at - 8; i < out.size(); ++i) max_step = std::max(max_step, std::abs(out[i] - out[i - 1]));
    EXPECT_LT(max_step, 0.05f);
}

TEST(OutputStage, FifthSilentBlockIsSkipped) {
    OutputStage stage(48000.0f);
    stage.set_factor(4);
    // A non-zero input flagged silent shows which blocks still run the filters.
    const auto out = run_constant(stage, 1.0f, 4, 6, /*silent=*/true);
    // Blocks 0 to 3 are still filtered despite the silent flag, so their last samples carry the
    // constant's filtered value.
    for (int b = 0; b < 4; ++b) EXPECT_NE(out[static_cast<std::size_t>(32 * b + 31)], 0.0f) << "block " << b << " still filtered";
    // From the fifth block on, filtering is skipped and the output is exactly zero.
    for (std::size_t i = 4 * 32; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;

}

TEST(OutputStage, ResetClearsHistoryAndForgetsTheFactor) {
    OutputStage stage(48000.0f);
    stage.set_factor(2);
    run_constant(stage, 1.0f, 2, 4);
    stage.reset();
    stage.set_factor(8);
    EXPECT_EQ(stage.fade_remaining(), 0u) << "first factor after reset is only recorded";
    const auto out = run_constant(stage, 0.0f, 8, 2);
    // Zero input after reset gives exactly zero output, so nothing from the factor-2 run reaches
    // the factor-8 output.
    for (float x : out) EXPECT_EQ(x, 0.0f);
}

TEST(OutputStage, RestartFadesFromTheLastOutputIntoClearedFilters) {
    OutputStage stage(48000.0f);
    stage.set_factor(4);
    run_constant(stage, 1.0f, 4, 8);
    stage.restart();
    EXPECT_EQ(stage.fade_remaining(), 240u);
    const auto out = run_constant(stage, 0.0f, 4, 8);
    // Eight blocks of DC left the last output at 1.0, and the fade begins there.
    EXPECT_FLOAT_EQ(out[0], 1.0f) << "starts on the held sample";
    // Past the 240-sample fade only the cleared filters' response to zero input remains, and that
    // is exactly zero.
    for (std::size_t i = 240; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "no history survives: " << i;
}

}  // namespace
}  // namespace kelvo
