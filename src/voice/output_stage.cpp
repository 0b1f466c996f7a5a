// Output stage: decimation, the alignment delay that gives every factor one latency, switch cross-fade and silence skipping.
#include "voice/output_stage.h"

#include "base/check.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace kelvo {

// The fade is five milliseconds, floored to whole samples: 48000 Hz gives 240 and 44100 Hz gives
// 220. A negative rate gives 0, which disables the cross-fade.
OutputStage::OutputStage(float sample_rate, SimdLevel level) noexcept
    : left_(level), right_(level), fade_length_(static_cast<std::uint64_t>(std::max(0.0, std::floor(0.005 * static_cast<double>(sample_rate))))) {}

// last_out_, held_, the fade and the silence count survive this call, so restart can still read
// the last output afterwards.
void OutputStage::clear_filters() noexcept {
    left_.clear();
    right_.clear();
    for (auto& ch : delay_) std::fill(std::begin(ch), std::end(ch), 0.0f);
}

// An unchanged factor does nothing, so calling this every block costs nothing.
void OutputStage::set_factor(std::uint32_t factor) noexcept {
    if (!factor_known_) {
        factor_ = factor;
        factor_known_ = true;
        return;
    }
    if (factor == factor_) return;
    factor_ = factor;
    restart();
}

void OutputStage::restart() noexcept {
    clear_filters();
    // held_ takes the last output before the filters restart, and decimate_block blends from it
    // over fade_length_ samples.
    held_[0] = last_out_[0];
    held_[1] = last_out_[1];
    fade_remaining_ = fade_length_;
}

void OutputStage::set_alignment(std::uint32_t factor, std::uint32_t samples) noexcept {
    KELVO_CHECK(factor < std::size(align_) && samples <= MAX_ALIGN, "output stage alignment out of range");
    align_[factor] = samples;
    // Held samples laid out for another length would come out misplaced, so both lines restart at
    // zero.
    for (auto& ch : delay_) std::fill(std::begin(ch), std::end(ch), 0.0f);
}

// No fade follows, and factor_known_ set to false makes the next set_factor only record its
// factor; align_ is kept.
void OutputStage::reset() noexcept {
    clear_filters();
    fade_remaining_ = 0;
    last_out_[0] = last_out_[1] = 0.0f;
    silent_count_ = 0;
    factor_known_ = false;
}

bool OutputStage::at_rest() const noexcept {
    if (silent_count_ <= 127 || fade_remaining_ != 0) return false;
    // The bit tests make -0.0f count as non-zero.
    if (std::bit_cast<std::uint32_t>(last_out_[0]) != 0 || std::bit_cast<std::uint32_t>(last_out_[1]) != 0) return false;
    for (const auto& ch : delay_) {
        for (float x : ch) {
            if (std::bit_cast<std::uint32_t>(x) != 0) return false;
        }
    }
    return true;
}

// Silence is flushed through the filters for 128 samples, after which a silent layer costs nothing;
// the fade runs on top of whatever the filters (or the skip) produced.
void OutputStage::decimate_block(std::span<const float> left_in, std::span<const float> right_in,
                                 std::span<float> left_out, std::span<float> right_out, std::uint32_t factor,
                                 bool silent) noexcept {
    const std::size_t n = std::min(left_out.size(), right_out.size());
    if (n == 0) return;
    float* out[2] = {left_out.data(), right_out.data()};
    // Factors other than 2, 4 and 8 copy one input per output, so they need only n inputs.
    const std::size_t need = factor == 2 || factor == 4 || factor == 8 ? n * factor : n;
    KELVO_CHECK(left_in.size() >= need && right_in.size() >= need, "output stage input shorter than n x factor");

    // The skip reads the count from before this block. With 64-sample silent blocks, the first two
    // are filtered (before = 0, then 64) and the third is skipped (before = 128). The add
    // saturates so the count never wraps.
    const std::uint64_t before = silent_count_;
    if (silent) {
        silent_count_ = before > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max()
                                                                              : before + n;
    } else {
        silent_count_ = 0;
    }

    if (silent && before > 127) {
        std::fill_n(out[0], n, 0.0f);
        std::fill_n(out[1], n, 0.0f);
        for (auto& ch : delay_) std::fill(std::begin(ch), std::end(ch), 0.0f);
    } else {
        const int f = static_cast<int>(factor);
        Oversampler::decimate_pair(left_, left_in, left_out.first(n), right_, right_in, right_out.first(n), f);
        const std::size_t D = factor < std::size(align_) ? align_[factor] : 0;
        if (D > 0) {
            // The block shifts D samples later: the held D come first, its last D are held.
            for (int c = 0; c < 2; ++c) {
                float* const y = out[c];
                float* const held = delay_[c];
                float tail[MAX_ALIGN];
                // tail keeps the D samples to carry into the next block, taken before the move
                // overwrites them. With D = 4 and n = 3, tail is held[3], y[0], y[1], y[2]; no
                // move runs, y gets held[0..2], and held becomes tail.
                for (std::size_t k = 0; k < D; ++k) tail[k] = n + k < D ? held[n + k] : y[n + k - D];
                if (n > D) std::memmove(y + D, y, (n - D) * sizeof(float));
                std::copy_n(held, std::min(n, D), y);
                std::copy_n(tail, D, held);
            }
        }
    }

    if (fade_remaining_ > 0) {
        const std::uint64_t len = fade_length_;
        const float denom = static_cast<float>(len > 1 ? len - 1 : 1);
        for (std::size_t i = 0; i < n; ++i) {
            // t counts across blocks from the start of the fade. With len 240 and 64-sample
            // blocks, the second block starts at t = 64 / 239, and fade sample 239 reaches w = 1;
            // w = 0 gives held_ alone.
            const float t = std::min(static_cast<float>(i + len - fade_remaining_) / denom, 1.0f);
            const float w = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * t);
            for (int c = 0; c < 2; ++c) out[c][i] = out[c][i] * w + held_[c] * (1.0f - w);
        }
        fade_remaining_ = fade_remaining_ > n ? fade_remaining_ - n : 0;
    }

    // This is recorded after the delay and the fade, so a restart during a fade blends from what
    // was last output.
    last_out_[0] = out[0][n - 1];
    last_out_[1] = out[1][n - 1];
}

}  // namespace kelvo
